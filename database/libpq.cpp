// Loading the PostgreSQL client library at run time and resolving the engine's functions.

#include "libpq.h"

#include "dberror.h"

#include <dlfcn.h>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace kestrom::db {

#define KESTROM_LIBPQ_DEFINE(name) decltype(&::name) name = nullptr;
KESTROM_LIBPQ_FUNCTIONS(KESTROM_LIBPQ_DEFINE)
#undef KESTROM_LIBPQ_DEFINE

namespace {

// The outcome of the one load: empty when every function was found, else the error's text.
QString loadOnce()
{
    const QString library = u"the PostgreSQL client library %1 (Debian package %2)"_s.arg(
        QLatin1StringView(kLibpqFile), QLatin1StringView(kLibpqPackage));
    // Never closed: the library and its TLS dependencies keep process-wide state (exit
    // handlers among it) for the rest of the process.
    void* handle = dlopen(kLibpqFile, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return u"cannot load %1: %2"_s.arg(library, QString::fromLocal8Bit(dlerror()));
    }
    QString missing;
    const auto resolve = [&](auto& pointer, const char* name) {
        void* symbol = dlsym(handle, name);
        if (symbol == nullptr && missing.isEmpty()) {
            missing = QString::fromLatin1(name);
        }
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(symbol);
    };
#define KESTROM_LIBPQ_RESOLVE(name) resolve(name, #name);
    KESTROM_LIBPQ_FUNCTIONS(KESTROM_LIBPQ_RESOLVE)
#undef KESTROM_LIBPQ_RESOLVE
    if (!missing.isEmpty()) {
        // Most likely an older library: pipeline mode came with version 14.
        return u"%1 has no function %2 (the server engine needs version 14 or later)"_s.arg(
            library, missing);
    }
    return {};
}

} // namespace

void loadLibpq()
{
    // Initialised once, by the first caller, while any other waits for it.
    static const QString failure = loadOnce();
    if (!failure.isEmpty()) {
        throw DbError(-1, failure);
    }
}

} // namespace kestrom::db
