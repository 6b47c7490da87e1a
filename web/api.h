#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QLocale>
#include <QString>
#include <QStringView>
#include <QUrlQuery>

#include <stdexcept>

namespace kestrom::db {
class Database;
}

// The web view's JSON API: one answer per route of /api/v1/, each a thin handler over the read
// side (queries/) whose values json.h encodes. Only reads: no route writes, and none holds SQL.
namespace kestrom::web {

// A request the API cannot answer as asked: an HTTP status of 4xx and a short text for the
// reader, naming the value at fault. Never carries an engine's words or a query.
class ApiError : public std::runtime_error
{
public:
    ApiError(int status, const QString& message)
        : std::runtime_error(message.toStdString())
        , m_status(status)
        , m_message(message)
    {}

    [[nodiscard]] int status() const noexcept { return m_status; }
    [[nodiscard]] const QString& message() const noexcept { return m_message; }

private:
    int m_status;
    QString m_message;
};

// What the answers depend on besides the request.
struct ApiSettings
{
    // The viewer's rule for the earlier of its two periods ("Options/CompareWhen": 0 the period
    // before the last look, 1 the previous period, 2 a week back, 3 a month back, 4 a year
    // back, 5 the oldest).
    int compareWhen = 0;
    // Number texts (digit grouping, decimal point) as the viewer shows them.
    QLocale locale = QLocale::system();
};

// The routes below /api/v1/ that answer from the database.
[[nodiscard]] bool isApiRoute(QStringView route);

// The answer to GET /api/v1/`route` with `query` (its values percent-decoded), read from `db`
// in one read transaction. Raises ApiError for a request that names an unknown route or
// parameter, a malformed value or a place that no period records; kestrom::Error when the
// database fails.
[[nodiscard]] QJsonObject answer(db::Database& db, QStringView route, const QUrlQuery& query,
                                 const ApiSettings& settings);

} // namespace kestrom::web
