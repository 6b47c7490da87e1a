#pragma once

#include <QString>

#include <stdexcept>

namespace kestrom {

// A failure that callers show or log: `description()` is the text that follows a message's
// fixed context ("Can't open database: " + description). The kind lets callers tell the cases
// they treat differently without knowing any engine's numeric codes.
class Error : public std::runtime_error
{
public:
    enum class Kind
    {
        Other,
        NotFound,        // the file (or the row asked for) is not there
        NotADatabase,    // the file is not a database, or is damaged
        VersionMismatch, // made by a newer program
        Busy,            // another program held the file past the wait
        ReadOnly,        // the file may not be written
        Constraint,      // a row refused for a unique key
    };

    explicit Error(const QString& description, Kind kind = Kind::Other)
        : std::runtime_error(description.toStdString())
        , m_kind(kind)
        , m_description(description)
    {}

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const QString& description() const noexcept { return m_description; }

private:
    Kind m_kind;
    QString m_description;
};

// The description of a failure as messages show it: the engine's or the file system's own words
// for a kestrom::Error, the standard library's for anything else.
[[nodiscard]] inline QString describe(const std::exception& error)
{
    if (const auto* known = dynamic_cast<const Error*>(&error)) {
        return known->description();
    }
    return QString::fromUtf8(error.what());
}

} // namespace kestrom
