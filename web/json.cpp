/*
 * Turns the read side's query rows and the viewer's models into the JSON objects the API returns,
 * giving each value twice: as raw numbers, with JSON null where a reading is absent, and as texts
 * already formatted in the caller's locale. Every page-level object names its place through
 * place() and trail(), so the browser can show a heading and a path of links without parsing
 * paths. children() runs its rows through the viewer's CompareListModel for texts, colour and
 * order, then matches each model row back to its raw row by key. disks() orders forecasts
 * soonest-full first, and growthMap() pairs the model's places with rectangles by index.
 */
#include "json.h"

#include "comparelistmodel.h"
#include "moments.h"
#include "places.h"
#include "treemap.h"

#include <QHash>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrom::web::json {

namespace {

// Days are whole numbers; a forecast beyond this is as good as never, but kept (as the report
// keeps it).
constexpr double kMaxDays = 1e15;

QJsonValue bytesOrNull(const std::optional<qint64>& bytes)
{
    // An absent reading becomes JSON null, not 0, so "not recorded" stays apart from zero bytes.
    return bytes ? QJsonValue(*bytes) : QJsonValue(QJsonValue::Null);
}

QString shown(QStringView text)
{
    return places::shownName(text);
}

// The relative change as the growth map's tool tip gives it: "+25 %".
QString percentText(double change, const QLocale& locale)
{
    // change is a fraction: 0.25 gives 25 and then "+25 %". Only a positive value gets "+", so 0
    // shows as "0 %".
    const double percent = change * 100;
    return (percent > 0 ? u"+"_s : QString()) + locale.toString(percent, 'f', 0) + u" %"_s;
}

QString signedSize(qint64 bytes, const QLocale& locale)
{
    // "+" only for growth; zero and negative sizes are left as readableSize writes them.
    return (bytes > 0 ? u"+"_s : QString()) + models::readableSize(bytes, locale);
}

// The forecast's days as the report writes them: whole days, or null with an outlook.
QJsonObject fullIn(const queries::FullForecast& full)
{
    switch (full.outlook) {
    case queries::FullForecast::Outlook::Days:
        // Days are clamped, then floored: 3.7 gives 3, and 1e20 gives 1e15, which fits a qint64.
        return {{u"outlook"_s, u"days"_s},
                {u"days"_s, qint64(std::floor(std::min(full.days, kMaxDays)))}};
    case queries::FullForecast::Outlook::Never:
        return {{u"outlook"_s, u"never"_s}, {u"days"_s, QJsonValue::Null}};
    case queries::FullForecast::Outlook::Unknown:
        break;
    }
    // Reached by Unknown and by any outlook value outside the switch's cases.
    return {{u"outlook"_s, u"unknown"_s}, {u"days"_s, QJsonValue::Null}};
}

// Sorting on "Full in": a forecast of days before "never", "never" before "unknown".
double fullInOrder(const queries::FullForecast& full)
{
    switch (full.outlook) {
    case queries::FullForecast::Outlook::Days:
        // The keys 2×kMaxDays and 4×kMaxDays put "never" and then "unknown" after forecasts of up
        // to kMaxDays days.
        return full.days;
    case queries::FullForecast::Outlook::Never:
        return kMaxDays * 2;
    case queries::FullForecast::Outlook::Unknown:
        break;
    }
    return kMaxDays * 4;
}

} // namespace

QString moment(const QDateTime& period)
{
    return report::momentText(period);
}

QJsonObject place(const QString& path)
{
    // The root is matched without regard to case and shown as "All"; any other place shows its
    // leaf name.
    const bool root = path.compare(places::kRoot, Qt::CaseInsensitive) == 0;
    return {{u"path"_s, path}, {u"shown"_s, root ? u"All"_s : shown(places::LeafName(path))}};
}

// One entry per ancestor, then the place itself: a path of three names gives the first name, the
// first two, and the whole path, while a path with no separator gives just one entry.
QJsonArray trail(const QString& path)
{
    QJsonArray steps;
    // Names never hold a backslash (a file's is recorded as "/"): every one ends a step.
    for (qsizetype at = path.indexOf(places::kSeparator); at >= 0;
         at = path.indexOf(places::kSeparator, at + 1)) {
        steps.append(place(path.left(at)));
    }
    steps.append(place(path));
    return steps;
}

QJsonObject children(const ChildrenView& view, const QList<queries::ChildSizes>& rows,
                     const QLocale& locale)
{
    // The viewer's own list makes the texts, the change and the order.
    const QString p1Text = moment(view.p1);
    // Both periods are turned into texts once and used for the column headings and the returned
    // "to" and "from".
    const QString p2Text = moment(view.p2);
    const bool same = view.p1 == view.p2;
    // The calls keep an order: columns, direction and units before rows are added, the change
    // computed after the rows, and the sort last, since the sort may use the change column.
    models::CompareListModel model({}, locale);
    model.setColumns(p1Text, p2Text, same);
    model.setP1Later(view.p1 >= view.p2);
    model.setUnits(view.units);
    const QString parentKey = places::itemKey(view.path);
    (void)model.addRows(parentKey, rows, same);
    model.calculateChange();
    model.sort(view.sortColumn, view.order);

    // Raw rows keyed as the model keys its rows, so each sorted model row finds its bytes; the
    // pointers stay valid because rows outlives this function. A model row with no match is
    // skipped.
    QHash<QString, const queries::ChildSizes*> byKey;
    byKey.reserve(rows.size());
    for (const queries::ChildSizes& row : rows) {
        byKey.insert(places::itemKey(places::join(parentKey, row.dir)), &row);
    }
    QJsonArray headings;
    for (int column = 0; column < model.columnCount(); ++column) {
        headings.append(model.headerData(column, Qt::Horizontal).toString());
    }
    QJsonArray list;
    for (int r = 0; r < model.rowCount(); ++r) {
        const queries::ChildSizes* row = byKey.value(model.rowKey(r));
        if (row == nullptr) {
            continue;
        }
        const auto cell = [&model, r](int column) {
            return model.data(model.index(r, column)).toString();
        };
        // The model colours the change cell only when it shows a change; with no colour, "trend"
        // is empty.
        const QVariant colour =
            model.data(model.index(r, models::CompareListModel::ChangeColumn), Qt::ForegroundRole);
        // Absent sizes count as 0. growth turns the sign when p1 is the earlier period: p1 earlier
        // at 100 and p2 at 150 give change -50, growth +50, so "grow".
        const qint64 change = row->p1.value_or(0) - row->p2.value_or(0);
        const qint64 growth = view.p1 >= view.p2 ? change : -change;
        list.append(QJsonObject{
            {u"name"_s, row->dir},
            {u"shown"_s, cell(models::CompareListModel::NameColumn)},
            {u"path"_s, places::join(view.path, row->dir)},
            {u"leaf"_s, row->dir == places::kDotLeaf},
            {u"to"_s, bytesOrNull(row->p1)},
            {u"from"_s, bytesOrNull(row->p2)},
            {u"change"_s, change},
            {u"texts"_s, QJsonArray{cell(models::CompareListModel::ChangeColumn),
                                    cell(models::CompareListModel::P1Column),
                                    cell(models::CompareListModel::P2Column)}},
            {u"trend"_s, !colour.isValid() ? u""_s
                         : growth > 0      ? u"grow"_s
                                           : u"shrink"_s},
        });
    }
    // Any unit setting other than Automatic is reported as "mb".
    return {
        {u"place"_s, place(view.path)},
        {u"trail"_s, trail(view.path)},
        {u"to"_s, p1Text},
        {u"from"_s, p2Text},
        {u"units"_s, view.units == models::Units::Automatic ? u"auto"_s : u"mb"_s},
        {u"sort"_s, view.sortColumn},
        {u"order"_s, view.order == Qt::AscendingOrder ? u"asc"_s : u"desc"_s},
        {u"headings"_s, headings},
        {u"children"_s, list},
    };
}

QJsonObject history(const QString& path, const QList<queries::HistoryPoint>& points)
{
    QJsonArray list;
    // Each point keeps its bytes and saturated flag, with its stamp as text from moment().
    for (const queries::HistoryPoint& point : points) {
        list.append(QJsonObject{{u"stamp"_s, moment(point.stamp)},
                                {u"bytes"_s, point.bytes},
                                {u"saturated"_s, point.saturated}});
    }
    return {{u"place"_s, place(path)}, {u"trail"_s, trail(path)}, {u"points"_s, list}};
}

QJsonArray growers(const QList<queries::Growth>& growers, const QLocale& locale)
{
    QJsonArray list;
    for (const queries::Growth& growth : growers) {
        list.append(QJsonObject{
            {u"path"_s, growth.path},
            {u"shown"_s, shown(growth.path.mid(2))},
            {u"from"_s, growth.from},
            {u"to"_s, growth.to},
            {u"change"_s, growth.change()},
            {u"texts"_s, QJsonArray{models::readableSize(growth.from, locale),
                                    models::readableSize(growth.to, locale),
                                    signedSize(growth.change(), locale)}},
        });
    }
    return list;
}

QJsonArray disks(const QList<queries::DiskForecast>& disks, const QLocale& locale)
{
    // Pointers are sorted rather than the forecasts themselves; stable_sort keeps the query's
    // order among equal keys, for example among all "never" disks.
    QList<const queries::DiskForecast*> order;
    order.reserve(disks.size());
    for (const queries::DiskForecast& disk : disks) {
        order.append(&disk);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
        return fullInOrder(a->full) < fullInOrder(b->full);
    });
    QJsonArray list;
    for (const queries::DiskForecast* disk : std::as_const(order)) {
        const QString path = places::join(disk->parent, disk->disk);
        // The blamed places are named below the disk, whose path the row gives already.
        const QString below = path + places::kSeparator;
        QJsonArray blame;
        for (const queries::Growth& growth : disk->blame) {
            // A blamed path under the disk (compared without regard to case) is shown relative to
            // it; any other path is shown whole.
            const QString under = growth.path.startsWith(below, Qt::CaseInsensitive)
                                      ? growth.path.mid(below.size())
                                      : growth.path;
            blame.append(QJsonObject{{u"path"_s, growth.path},
                                     {u"shown"_s, shown(under)},
                                     {u"change"_s, growth.change()},
                                     {u"changeText"_s, signedSize(growth.change(), locale)}});
        }
        // used 375 of size 500 gives 75 percent full; a size of 0 gives null instead of dividing
        // by zero.
        const qint64 used = disk->bytes.size - disk->bytes.free;
        list.append(QJsonObject{
            {u"node"_s, places::LeafName(disk->parent).toString()},
            {u"disk"_s, disk->disk},
            {u"path"_s, path},
            {u"shown"_s, shown(path.mid(2))},
            {u"size"_s, disk->bytes.size},
            {u"free"_s, disk->bytes.free},
            {u"percentFull"_s, disk->bytes.size > 0 ? QJsonValue(
                                   qRound64(100.0 * double(used) / double(disk->bytes.size)))
                                                    : QJsonValue(QJsonValue::Null)},
            {u"weekChange"_s, bytesOrNull(disk->weekChange)},
            {u"readings"_s, qint64(disk->readings)},
            {u"fullIn"_s, fullIn(disk->full)},
            {u"texts"_s,
             QJsonArray{models::readableSize(disk->bytes.size, locale),
                        models::readableSize(disk->bytes.free, locale),
                        disk->weekChange ? signedSize(*disk->weekChange, locale) : QString()}},
            {u"blame"_s, blame},
        });
    }
    return list;
}

QJsonObject diskHistory(const queries::DiskHistory& disk, const queries::FullForecast& full,
                        const std::optional<queries::ForecastLine>& line)
{
    QJsonArray points;
    for (const queries::DiskPoint& point : disk.points) {
        points.append(QJsonObject{{u"stamp"_s, moment(point.stamp)},
                                  {u"size"_s, point.bytes.size},
                                  {u"free"_s, point.bytes.free},
                                  {u"used"_s, point.bytes.size - point.bytes.free}});
    }
    // Stays null when no forecast line is drawn; the line's byte values are rounded to the nearest
    // whole byte.
    QJsonValue drawn(QJsonValue::Null);
    if (line) {
        drawn = QJsonObject{{u"from"_s, moment(line->from)},
                            {u"fromBytes"_s, qint64(std::llround(line->fromBytes))},
                            {u"crossing"_s, moment(line->crossing)},
                            {u"size"_s, qint64(std::llround(line->size))}};
    }
    const QString path = places::join(disk.parent, disk.disk);
    return {{u"path"_s, path},     {u"shown"_s, shown(path.mid(2))}, {u"trail"_s, trail(path)},
            {u"points"_s, points}, {u"fullIn"_s, fullIn(full)},      {u"line"_s, drawn}};
}

QJsonObject growthMap(const models::GrowthMapModel& model, const std::vector<QRectF>& rects,
                      const QLocale& locale)
{
    const auto& all = model.places();
    QJsonArray list;
    // Places and rectangles are paired by index, starting at 1; the bound on both sizes keeps a
    // shorter rects vector from being indexed past its end.
    for (std::size_t i = 1; i < all.size() && i < rects.size(); ++i) {
        const QRectF& r = rects[i];
        // Rectangles under a pixel draw nothing a reader can see or point at.
        if (r.width() < 1 || r.height() < 1) {
            continue;
        }
        const models::GrowthMapModel::Place& p = all[i];
        QString change;
        // A grown or shrunk place shows the size change and its percent of the earlier size:
        // earlier 400 and later 500 give the +100 size, then "(+25 %)".
        switch (models::growthOf(p.earlier, p.later)) {
        case models::Growth::New:
            change = u"new"_s;
            break;
        case models::Growth::None:
            change = u"unchanged"_s;
            break;
        case models::Growth::Shrink:
        case models::Growth::Grow: {
            const qint64 by = p.later - *p.earlier;
            change = signedSize(by, locale) + u" ("_s
                     + percentText(double(by) / double(*p.earlier), locale) + u')';
            break;
        }
        }
        list.append(QJsonObject{
            {u"x"_s, r.x()},
            {u"y"_s, r.y()},
            {u"w"_s, r.width()},
            {u"h"_s, r.height()},
            {u"path"_s, p.path},
            {u"shown"_s, shown(p.name)},
            {u"title"_s, shown(p.path.mid(2))},
            {u"earlier"_s, bytesOrNull(p.earlier)},
            {u"later"_s, p.later},
            {u"texts"_s,
             QJsonArray{p.earlier ? models::readableSize(*p.earlier, locale) : QString(),
                        models::readableSize(p.later, locale), change}},
            {u"colour"_s, models::growthColour(p.earlier, p.later).name()},
            {u"new"_s, models::growthOf(p.earlier, p.later) == models::Growth::New},
            {u"depth"_s, p.depth},
            {u"parent"_s, p.hasChildren},
        });
    }
    QJsonArray vanished;
    // Drops the root's path and the separator after it, so vanished places are named relative to
    // the root.
    const qsizetype skip = model.root().path.size() + 1;
    for (const models::GrowthMapModel::Place& p : model.vanished()) {
        vanished.append(
            QJsonObject{{u"path"_s, p.path},
                        {u"shown"_s, shown(p.path.mid(skip))},
                        {u"bytes"_s, p.earlier.value_or(0)},
                        {u"text"_s, models::readableSize(p.earlier.value_or(0), locale)}});
    }
    QJsonArray legend;
    for (const models::LegendStop& stop : models::growthLegend()) {
        legend.append(
            QJsonObject{{u"label"_s, stop.change == 0 ? u"0"_s : percentText(stop.change, locale)},
                        {u"colour"_s, models::growthColour(stop.strength).name()}});
    }
    return {{u"place"_s, place(model.root().path)},
            {u"trail"_s, trail(model.root().path)},
            {u"rects"_s, list},
            {u"vanished"_s, vanished},
            {u"legend"_s, legend},
            {u"newColour"_s, models::growthColour(1.0).name()}};
}

} // namespace kestrom::web::json
