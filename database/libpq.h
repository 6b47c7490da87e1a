#pragma once

// The PostgreSQL client library, loaded when the first server location is opened rather than
// linked: it brings TLS, Kerberos and LDAP libraries that set themselves up at load, costing
// every program start time and resident memory, while most nodes only ever use a file.
//
// Each libpq function the server engine calls is a function pointer of this namespace with the
// function's own name and type, so that the engine's unqualified calls (made inside
// kestrom::db) reach these pointers rather than the library's own symbols, which no program
// links. The pointers are null until loadLibpq() has succeeded: call it before any of them.

#include <libpq-fe.h>

// Every libpq function called through this layer; a function missing here is an unresolved
// symbol at link time, not a silent static dependency.
#define KESTROM_LIBPQ_FUNCTIONS(X)                                                                 \
    X(PQclear)                                                                                     \
    X(PQcmdTuples)                                                                                 \
    X(PQconnectdbParams)                                                                           \
    X(PQenterPipelineMode)                                                                         \
    X(PQerrorMessage)                                                                              \
    X(PQescapeIdentifier)                                                                          \
    X(PQexec)                                                                                      \
    X(PQexecParams)                                                                                \
    X(PQexecPrepared)                                                                              \
    X(PQexitPipelineMode)                                                                          \
    X(PQfinish)                                                                                    \
    X(PQfname)                                                                                     \
    X(PQfreemem)                                                                                   \
    X(PQftype)                                                                                     \
    X(PQgetisnull)                                                                                 \
    X(PQgetlength)                                                                                 \
    X(PQgetResult)                                                                                 \
    X(PQgetvalue)                                                                                  \
    X(PQnfields)                                                                                   \
    X(PQntuples)                                                                                   \
    X(PQpipelineSync)                                                                              \
    X(PQputCopyData)                                                                               \
    X(PQputCopyEnd)                                                                                \
    X(PQresultErrorField)                                                                          \
    X(PQresultStatus)                                                                              \
    X(PQsendPrepare)                                                                               \
    X(PQsendQueryParams)                                                                           \
    X(PQsendQueryPrepared)                                                                         \
    X(PQsetNoticeProcessor)                                                                        \
    X(PQstatus)                                                                                    \
    X(PQtransactionStatus)                                                                         \
    X(PQuser)

namespace kestrom::db {

#define KESTROM_LIBPQ_DECLARE(name) extern decltype(&::name) name;
KESTROM_LIBPQ_FUNCTIONS(KESTROM_LIBPQ_DECLARE)
#undef KESTROM_LIBPQ_DECLARE

// The file name the library is loaded by, and the Debian package that holds it.
inline constexpr char kLibpqFile[] = "libpq.so.5";
inline constexpr char kLibpqPackage[] = "libpq5";

// Loads the library and resolves every pointer above, once per process (any thread may call
// it; later calls return at once). Raises DbError, naming the library file, its package and the
// loader's own words (or the missing function), when the library or one of its functions is
// not there; every later call raises the same error.
void loadLibpq();

} // namespace kestrom::db
