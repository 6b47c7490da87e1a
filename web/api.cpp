/*
 * Answers the web API's JSON routes from the database. A route name picks an entry of kRoutes,
 * which lists the parameters that route takes; Parameters rejects any other parameter, any repeat
 * and any malformed value with ApiError 400. Inside one read transaction, Periods reads the
 * recorded periods, newest first, and resolves the moments a request names. Each answer function
 * checks its place with storedOrNotFound or isRecorded (404 when not found) before querying and
 * handing the result to the json helpers. children, growers and growthmap take their pair of
 * moments from Periods::pair.
 */
#include "api.h"

#include "compare.h"
#include "database.h"
#include "disks.h"
#include "forecast.h"
#include "growers.h"
#include "growthmap.h"
#include "growthmapmodel.h"
#include "history.h"
#include "json.h"
#include "moments.h"
#include "periods.h"
#include "places.h"
#include "treemap.h"

#include <QJsonArray>
#include <QSet>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace kestrom::web {

namespace {

// HTTP status codes carried by ApiError.
constexpr int kBadRequest = 400;
constexpr int kNotFound = 404;

// Growers listed unless `top` says otherwise, and the most a request may ask for (the viewer's
// window lists as many).
constexpr int kDefaultTop = 20;
constexpr int kMostTop = 100;
// The growth map's size in pixels unless told, and the sizes a request may ask for.
constexpr int kDefaultMapWidth = 960;
constexpr int kDefaultMapHeight = 600;
constexpr int kLeastMapSide = 100;
constexpr int kMostMapSide = 4000;
// At the network the map reads the nodes and their drives, as the desktop map does; below it
// every level.
constexpr int kNetworkMapDepth = 2;
// Room a parent keeps around its children on the map (pixels): its frame, the heading strip
// for its name, and the least side a child is drawn with.
constexpr models::TreemapInsets kMapInsets{2, 16, 4};

struct Route
{
    QStringView name;
    // Six slots fit the longest list, that of children. Shorter lists leave empty views, which
    // Parameters never matches.
    std::array<QStringView, 6> parameters;
};

// Route names are matched exactly and case-sensitively. answer() dispatches by the same names,
// with growthmap as its last case, which it does not test by name.
constexpr Route kRoutes[] = {
    {u"periods", {u"lastLooked"}},
    {u"children", {u"place", u"from", u"to", u"units", u"sort", u"order"}},
    {u"history", {u"place", u"from", u"to"}},
    {u"growers", {u"from", u"to", u"top", u"under"}},
    {u"disks", {u"at"}},
    {u"disk", {u"path", u"at"}},
    {u"growthmap", {u"place", u"from", u"to", u"width", u"height"}},
};

const Route* findRoute(QStringView name)
{
    for (const Route& route : kRoutes) {
        if (route.name == name) {
            return &route;
        }
    }
    return nullptr;
}

// The parameters of one request, checked against those its route takes.
class Parameters
{
public:
    Parameters(const Route& route, const QUrlQuery& query)
    {
        QSet<QString> seen;
        // Values are fully decoded, so percent-encoded separators arrive as plain characters
        // before placePath checks them.
        for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
            const bool known =
                std::any_of(route.parameters.cbegin(), route.parameters.cend(),
                            [&key](QStringView name) { return !name.isEmpty() && name == key; });
            if (!known) {
                throw ApiError(kBadRequest, u"unknown parameter \"%1\""_s.arg(key));
            }
            // A repeat fails even when the values are equal: ?top=5&top=5 is rejected.
            if (seen.contains(key)) {
                throw ApiError(kBadRequest, u"parameter \"%1\" given twice"_s.arg(key));
            }
            seen.insert(key);
            m_values.insert(key, value);
        }
    }

    [[nodiscard]] bool has(const QString& name) const { return m_values.contains(name); }
    [[nodiscard]] QString value(const QString& name, const QString& fallback = {}) const
    {
        return m_values.value(name, fallback);
    }

    // A whole number from `least` to `most`, else `fallback` when absent.
    [[nodiscard]] int number(const QString& name, int least, int most, int fallback) const
    {
        if (!has(name)) {
            return fallback;
        }
        bool ok = false;
        // toInt rejects fractions and text, so top=2.5 and top=ten fail in the same way as the
        // out-of-range top=0 or top=101.
        const int n = value(name).toInt(&ok);
        if (!ok || n < least || n > most) {
            throw ApiError(kBadRequest,
                           u"%1 takes a whole number from %2 to %3, not \"%4\""_s.arg(
                               name, QString::number(least), QString::number(most), value(name)));
        }
        return n;
    }

    // One of `choices`, given as its index; `fallback` when absent.
    template <std::size_t N>
    [[nodiscard]] int choice(const QString& name, const std::array<QStringView, N>& choices,
                             int fallback) const
    {
        if (!has(name)) {
            return fallback;
        }
        const QString given = value(name);
        // Matching is exact, so sort=Name fails. The message lists every choice, joined by "or".
        for (std::size_t i = 0; i < N; ++i) {
            if (choices[i] == given) {
                return int(i);
            }
        }
        QStringList names;
        for (const QStringView c : choices) {
            names.append(c.toString());
        }
        throw ApiError(kBadRequest,
                       u"%1 takes %2, not \"%3\""_s.arg(name, names.join(u" or "_s), given));
    }

    // A stored path from the root: "R" or "R\...".
    [[nodiscard]] QString placePath(const QString& name) const
    {
        const QString path = value(name, places::kRoot.toString());
        const bool root = path.compare(places::kRoot, Qt::CaseInsensitive) == 0;
        const bool below = path.size() > 2 && path.front().toUpper() == places::kRoot.front()
                           && path[1] == places::kSeparator && !path.endsWith(places::kSeparator);
        if (!root && !below) {
            throw ApiError(kBadRequest,
                           u"%1 takes a stored path from the root, such as R or R\\node\\/home,"
                           " not \"%2\""_s.arg(name, path));
        }
        return root ? places::kRoot.toString() : path;
    }

private:
    QHash<QString, QString> m_values;
};

// The recorded periods, newest first, with the moments a request names resolved among them.
class Periods
{
public:
    explicit Periods(db::Database& db)
        : m_periods(queries::readPeriods(db))
    {}

    [[nodiscard]] const QList<QDateTime>& all() const noexcept { return m_periods; }

    // Fails the request when nothing is recorded yet: there is nothing to compare.
    void requireAny() const
    {
        if (m_periods.isEmpty()) {
            throw ApiError(kNotFound, u"No period is recorded yet."_s);
        }
    }

    [[nodiscard]] QDateTime resolve(const Parameters& parameters, const QString& name,
                                    const QDateTime& fallback) const
    {
        if (!parameters.has(name)) {
            return fallback;
        }
        try {
            // A usage error from resolveMoment becomes a 400, with the parameter's name put in
            // front of its description.
            return report::resolveMoment(parameters.value(name), m_periods);
        } catch (const report::UsageError& error) {
            throw ApiError(kBadRequest, u"%1: %2"_s.arg(name, error.description()));
        }
    }

    // The viewer's earlier period by its Options rule; `lastLooked` is when this reader last
    // looked (invalid: never, which takes the previous period rather than the latest again).
    [[nodiscard]] QDateTime byRule(int rule, const QDateTime& lastLooked) const
    {
        const int asked = rule == 0 && !lastLooked.isValid() ? 1 : rule;
        const qsizetype entry = queries::comparisonPeriod(m_periods, asked, lastLooked);
        // A negative entry from comparisonPeriod falls back to the second-newest period, or to the
        // only one when a single period is recorded. m_periods must not be empty here: pair()
        // calls requireAny first, and periodsAnswer returns before reaching this.
        return m_periods[entry < 0 ? (m_periods.size() > 1 ? 1 : 0) : entry];
    }

    // The pair a request compares: `to` (default the latest) and `from` (default by the rule).
    [[nodiscard]] std::pair<QDateTime, QDateTime> pair(const Parameters& parameters,
                                                       const ApiSettings& settings) const
    {
        requireAny();
        // `to` defaults to the newest period. The rule for `from` is always applied without a last
        // look, so byRule turns rule 0 into rule 1.
        const QDateTime to = resolve(parameters, u"to"_s, m_periods.constFirst());
        const QDateTime from = parameters.has(u"from"_s) ? resolve(parameters, u"from"_s, {})
                                                         : byRule(settings.compareWhen, {});
        return {from, to};
    }

private:
    QList<QDateTime> m_periods;
};

// The place as stored at either period; a place that no period records is not found.
QString storedOrNotFound(db::Database& db, const QString& path, const QDateTime& to,
                         const QDateTime& from)
{
    // storedPath gives the place's stored spelling at either of the two moments. When neither
    // moment has it, a place recorded at some other period still passes, under the path as given.
    if (const std::optional<QString> stored = queries::storedPath(db, path, to, from)) {
        return *stored;
    }
    if (!queries::isRecorded(db, path)) {
        throw ApiError(kNotFound, u"%1 is recorded at no period"_s.arg(places::shownName(path)));
    }
    return path;
}

QJsonObject periodsAnswer(const Periods& periods, const Parameters& parameters,
                          const ApiSettings& settings)
{
    QJsonArray all;
    for (const QDateTime& period : periods.all()) {
        all.append(json::moment(period));
    }
    QJsonObject answer{{u"periods"_s, all},
                       {u"compareWhen"_s, settings.compareWhen},
                       {u"from"_s, QJsonValue::Null},
                       {u"to"_s, QJsonValue::Null}};
    // With nothing recorded the answer still succeeds, with `from` and `to` null, and lastLooked
    // is not checked at all.
    if (periods.all().isEmpty()) {
        return answer;
    }
    QDateTime lastLooked;
    if (parameters.has(u"lastLooked"_s)) {
        const QString text = parameters.value(u"lastLooked"_s);
        // The format has no seconds and no zone, so a time with a T between date and time, or with
        // seconds added, fails to parse.
        lastLooked = QDateTime::fromString(text, u"yyyy-MM-dd HH:mm"_s);
        if (!lastLooked.isValid()) {
            throw ApiError(
                kBadRequest,
                u"lastLooked takes a time such as 2026-11-30 02:00, not \"%1\""_s.arg(text));
        }
    }
    answer[u"to"_s] = json::moment(periods.all().constFirst());
    // Unlike pair(), which passes an invalid last look, this passes the parsed lastLooked on to
    // the rule.
    answer[u"from"_s] = json::moment(periods.byRule(settings.compareWhen, lastLooked));
    return answer;
}

QJsonObject childrenAnswer(db::Database& db, const Periods& periods, const Parameters& parameters,
                           const ApiSettings& settings)
{
    const auto [from, to] = periods.pair(parameters, settings);
    json::ChildrenView view;
    // `to` goes into p1 and `from` into p2, the reverse of the pair's order.
    view.p1 = to;
    view.p2 = from;
    // The place is checked only after the pair is resolved, because storedOrNotFound needs both
    // moments.
    view.path = storedOrNotFound(db, parameters.placePath(u"place"_s), to, from);
    view.units = parameters.choice(u"units"_s, std::array<QStringView, 2>{u"auto", u"mb"}, 0) == 0
                     ? models::Units::Automatic
                     : models::Units::Megabytes;
    // sort defaults to index 1, change. order defaults to asc when sorting by name and to desc for
    // every other column, so sort=name alone sorts ascending.
    view.sortColumn = parameters.choice(
        u"sort"_s, std::array<QStringView, 4>{u"name", u"change", u"to", u"from"}, 1);
    view.order = parameters.choice(u"order"_s, std::array<QStringView, 2>{u"asc", u"desc"},
                                   view.sortColumn == 0 ? 0 : 1)
                         == 0
                     ? Qt::AscendingOrder
                     : Qt::DescendingOrder;
    return json::children(view, queries::childrenOfPair(db, view.path, to, from), settings.locale);
}

QJsonObject historyAnswer(db::Database& db, const Periods& periods, const Parameters& parameters)
{
    periods.requireAny();
    const QString path = parameters.placePath(u"place"_s);
    if (!queries::isRecorded(db, path)) {
        throw ApiError(kNotFound, u"%1 is recorded at no period"_s.arg(places::shownName(path)));
    }
    // Without from and to, the history spans every period, from the oldest to the newest.
    const QDateTime from = periods.resolve(parameters, u"from"_s, periods.all().constLast());
    const QDateTime to = periods.resolve(parameters, u"to"_s, periods.all().constFirst());
    // The history is keyed by the place's item key; the newest spelling names it.
    const QString stored =
        queries::storedPath(db, path, periods.all().constFirst(), periods.all().constFirst())
            .value_or(path);
    QJsonObject answer = json::history(stored, queries::placeHistory(db, path, from, to));
    answer[u"from"_s] = json::moment(from);
    answer[u"to"_s] = json::moment(to);
    return answer;
}

QJsonObject growersAnswer(db::Database& db, const Periods& periods, const Parameters& parameters,
                          const ApiSettings& settings)
{
    const auto [from, to] = periods.pair(parameters, settings);
    // top runs from 1 to 100 and is 20 when absent.
    const int top = parameters.number(u"top"_s, 1, kMostTop, kDefaultTop);
    QString under = parameters.placePath(u"under"_s);
    // placePath returns the root in kRoot's spelling, so this comparison also catches a lowercase
    // root. Only places other than the root are checked against the pair.
    if (under != places::kRoot) {
        under = storedOrNotFound(db, under, to, from);
    }
    return {{u"from"_s, json::moment(from)},
            {u"to"_s, json::moment(to)},
            {u"under"_s, json::place(under)},
            {u"growers"_s,
             json::growers(queries::topGrowers(db, from, to, top, under), settings.locale)}};
}

QJsonObject disksAnswer(db::Database& db, const Periods& periods, const Parameters& parameters,
                        const ApiSettings& settings)
{
    periods.requireAny();
    // disks uses no pair, only `at`, which defaults to the newest period. requireAny above makes
    // constFirst safe to call.
    const QDateTime at = periods.resolve(parameters, u"at"_s, periods.all().constFirst());
    return {{u"at"_s, json::moment(at)},
            {u"forecastDays"_s, queries::kForecastDays},
            {u"disks"_s, json::disks(queries::forecastDisks(db, at), settings.locale)}};
}

QJsonObject diskAnswer(db::Database& db, const Periods& periods, const Parameters& parameters)
{
    periods.requireAny();
    // path is required here, unlike `place` in other routes, whose absence means the root.
    if (!parameters.has(u"path"_s)) {
        throw ApiError(kBadRequest, u"path names the disk, such as R\\node\\/home"_s);
    }
    const QString path = parameters.placePath(u"path"_s);
    const QDateTime at = periods.resolve(parameters, u"at"_s, periods.all().constFirst());
    const QString key = places::itemKey(path);
    // The histories start at the oldest period, or at `at` if that is older still.
    const QDateTime oldest = std::min(periods.all().constLast(), at);
    for (const queries::DiskHistory& disk : queries::diskHistories(db, oldest, at)) {
        // Each history is compared by item key, built the same way from the request's path and
        // from the disk's parent joined to its name.
        if (places::itemKey(places::join(disk.parent, disk.disk)) != key) {
            continue;
        }
        // The readings the "Full in" column draws on: the forecast's days up to the moment.
        const QDateTime since = at.addDays(-queries::kForecastDays);
        // Points from `since` to `at`, both inclusive, make up the window.
        QList<queries::DiskPoint> window;
        for (const queries::DiskPoint& point : disk.points) {
            if (point.stamp >= since && point.stamp <= at) {
                window.append(point);
            }
        }
        queries::FullForecast full;
        std::optional<queries::ForecastLine> line;
        // A forecast is made only when the disk has a reading at `at` itself. Otherwise `full`
        // stays default-constructed and `line` stays empty, and the history is still returned.
        if (!window.isEmpty() && window.constLast().stamp == at) {
            full = queries::forecastFull(window);
            line = queries::forecastLine(window, full);
        }
        QJsonObject answer = json::diskHistory(disk, full, line);
        answer[u"at"_s] = json::moment(at);
        return answer;
    }
    // Reached when no disk history matches the key, including a path that names no disk.
    throw ApiError(kNotFound, u"no disk %1 is recorded up to %2"_s.arg(places::shownName(path),
                                                                       json::moment(at)));
}

QJsonObject growthMapAnswer(db::Database& db, const Periods& periods, const Parameters& parameters,
                            const ApiSettings& settings)
{
    const auto [from, to] = periods.pair(parameters, settings);
    // Each side runs from 100 to 4000 pixels; when absent, the map is 960 by 600.
    const int width = parameters.number(u"width"_s, kLeastMapSide, kMostMapSide, kDefaultMapWidth);
    const int height =
        parameters.number(u"height"_s, kLeastMapSide, kMostMapSide, kDefaultMapHeight);
    QString path = parameters.placePath(u"place"_s);
    // The same kRoot comparison as in growers. The root map reads kNetworkMapDepth levels, and any
    // other place passes depth 0 to placesBelow.
    const bool network = path == places::kRoot;
    if (!network) {
        path = storedOrNotFound(db, path, to, from);
    }
    models::GrowthMapModel model;
    model.setPlaces(path, queries::placesBelow(db, path, from, to, network ? kNetworkMapDepth : 0));
    // The layout fills a canvas of the requested size, leaving kMapInsets around each parent's
    // children.
    const std::vector<QRectF> rects =
        models::layoutTree(model.items(), QRectF(0, 0, width, height), kMapInsets);
    QJsonObject answer = json::growthMap(model, rects, settings.locale);
    answer[u"from"_s] = json::moment(from);
    answer[u"to"_s] = json::moment(to);
    // The size is sent back in the answer even when the defaults were used.
    answer[u"width"_s] = width;
    answer[u"height"_s] = height;
    return answer;
}

} // namespace

bool isApiRoute(QStringView route)
{
    // Unknown names give false. Only the route name is checked; no database is needed.
    return findRoute(route) != nullptr;
}

QJsonObject answer(db::Database& db, QStringView route, const QUrlQuery& query,
                   const ApiSettings& settings)
{
    const Route* known = findRoute(route);
    if (known == nullptr) {
        throw ApiError(kNotFound, u"no such API route: %1"_s.arg(route));
    }
    // Parameters are checked before the transaction starts, so a malformed request fails without
    // touching the database.
    const Parameters parameters(*known, query);
    // One state of the database for the whole answer, whatever monitors save meanwhile.
    const db::ReadTransaction read(db);
    // The periods are read inside the transaction, so they agree with every query the answer
    // makes.
    const Periods periods(db);
    if (route == u"periods") {
        return periodsAnswer(periods, parameters, settings);
    }
    if (route == u"children") {
        return childrenAnswer(db, periods, parameters, settings);
    }
    if (route == u"history") {
        return historyAnswer(db, periods, parameters);
    }
    if (route == u"growers") {
        return growersAnswer(db, periods, parameters, settings);
    }
    if (route == u"disks") {
        return disksAnswer(db, periods, parameters, settings);
    }
    if (route == u"disk") {
        return diskAnswer(db, periods, parameters);
    }
    // known is non-null here, and every route of kRoutes other than those above is growthmap, so
    // it needs no test.
    return growthMapAnswer(db, periods, parameters, settings);
}

} // namespace kestrom::web
