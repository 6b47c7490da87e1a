/*
 * Builds a six-column table of disks from readings at two periods, then fills its Full in column
 * on its own from forecasts. setDisks makes the rows and drops the previous tool tips.
 * setForecastsPending, clearForecasts and setForecasts then rewrite only the Full in cells through
 * setFullIn, which re-sorts only when that column leads the sort. Full in tool tips and name icons
 * live in hashes by item key and are served through extraData. sortsLast keeps Full in texts that
 * are no number at the end of that column in either direction.
 */
#include "diskusagemodel.h"

#include "numbertexts.h"
#include "places.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrom::models {

namespace {

// "#,##0%": a fraction (0.734) as whole percent, half away from zero ("73%"). Free space far
// above a disk's size gives a hugely negative fraction, held to one the number can carry.
QString percentText(double fraction, const QLocale& locale)
{
    // The clamp keeps the product within what llround can return: at most -1e14. Without it, free
    // space of 1e15 bytes on a 100-byte disk gives a fraction near -1e13, and multiplying by 100
    // would leave that range. For example, 0.7345 times 100 is 73.45, which rounds to 73 and shows
    // as "73%".
    return locale.toString(qint64(std::llround(std::max(fraction, -1e12) * 100))) + u'%';
}

// Whole days, rounded down (a disk full in half a day is full "in 0 days", as one already
// full); a forecast beyond this many days is as good as never but still a number.
constexpr double kMaxDays = 1e15;

QString fullInText(const queries::FullForecast& full, const QLocale& locale)
{
    switch (full.outlook) {
    case queries::FullForecast::Outlook::Days:
        // The value is capped before it is converted so the whole-day count fits in qint64, then
        // floored: 2.9 days shows as "2".
        return countText(qint64(std::floor(std::min(full.days, kMaxDays))), locale);
    case queries::FullForecast::Outlook::Never:
        return DiskUsageModel::kNever.toString();
    // The Unknown case falls through to the final return, which also catches any outlook value not
    // listed.
    case queries::FullForecast::Outlook::Unknown:
        break;
    }
    return DiskUsageModel::kUnknown.toString();
}

// The Full in cell's tool tip: why the forecast says what it says, then the places that grew
// most on the disk over the forecast's days, with their growth in megabytes.
QString blameText(const queries::DiskForecast& disk, const QLocale& locale)
{
    QStringList lines;
    switch (disk.full.outlook) {
    case queries::FullForecast::Outlook::Days:
        // A Days outlook with no free space left is explained as a disk that is full now, not as a
        // forecast.
        if (disk.bytes.free <= 0) {
            lines.append(u"The disk is full."_s);
        } else {
            lines.append(
                u"Forecast from the growth of its used space over the %1 days before."_s.arg(
                    queries::kForecastDays));
        }
        break;
    case queries::FullForecast::Outlook::Never:
        lines.append(
            u"Its used space did not grow over the %1 days before."_s.arg(queries::kForecastDays));
        break;
    case queries::FullForecast::Outlook::Unknown:
        // Without a positive recorded size, the missing size is the reason given. Otherwise the
        // text reports how many readings there were against the number a forecast needs.
        lines.append(disk.bytes.size <= 0
                         ? u"The disk has no recorded size."_s
                         : u"%1 of the %2 readings a forecast needs in the %3 days before."_s
                               .arg(disk.readings)
                               .arg(queries::kForecastMinReadings)
                               .arg(queries::kForecastDays));
        break;
    }
    if (!disk.blame.isEmpty()) {
        lines.append(u"Grew most in those days:"_s);
        for (const queries::Growth& growth : disk.blame) {
            // Growth is rounded to whole megabytes, half away from zero. Growth under half a
            // megabyte, or a shrink, is 0 or less and shows as "under 1 MB".
            const qint64 megabytes = wholeMegabytes(growth.change());
            lines.append(u"    %1   %2"_s.arg(
                places::shownName(QStringView(growth.path).mid(2)),
                megabytes > 0 ? u"+%1 MB"_s.arg(locale.toString(megabytes)) : u"under 1 MB"_s));
        }
    }
    return lines.join(u'\n');
}

} // namespace

DiskUsageModel::DiskUsageModel(QLocale locale, QObject* parent)
    : CellTableModel({{u"Name"_s, Qt::AlignLeft, true},
                      {u"Change MB"_s, Qt::AlignRight},
                      {u"%Full"_s, Qt::AlignRight},
                      {u"Free MB"_s, Qt::AlignRight},
                      {u"Size MB"_s, Qt::AlignRight},
                      {u"Full in"_s, Qt::AlignRight}},
                     NameColumn, Qt::AscendingOrder, parent)
    , m_locale(std::move(locale))
{}

// Only the rows, icons, fallback icon and tool tips are reset; no sort call is made, so the sort
// column and order stay.
void DiskUsageModel::MakeLColumns()
{
    m_icons.clear();
    m_fallback = QIcon();
    m_blame.clear();
    setRows({});
}

void DiskUsageModel::setDisks(const QList<queries::DiskPair>& disks, const QDateTime& p1,
                              const QDateTime& p2)
{
    // Equal stamps count as p1 being later, so later and earlier are always picked. samePeriod
    // then keeps the Change cell empty.
    const bool p1IsLater = p1 >= p2;
    const bool samePeriod = p1 == p2;
    QList<Row> rows;
    rows.reserve(disks.size());
    for (const queries::DiskPair& disk : disks) {
        const std::optional<queries::DiskBytes>& later = p1IsLater ? disk.p1 : disk.p2;
        const std::optional<queries::DiskBytes>& earlier = p1IsLater ? disk.p2 : disk.p1;
        // A disk recorded only at the earlier period shows that period's bytes.
        const std::optional<queries::DiskBytes>& shown = later ? later : earlier;
        if (!shown) {
            continue;
        }
        const QString path = places::join(disk.parent, disk.disk);
        QString change;
        // Change is the earlier free space minus the later free space. For example, 500 MB free
        // before and 300 MB free now gives "200": the used space grew by the free space it took.
        if (later && earlier && !samePeriod) {
            // Growth of the used space: the free space it took.
            change = sizeText(earlier->free - shown->free, m_locale);
        }
        // A size of 0 has no fullness; free space above the size gives a negative one.
        const QString full =
            shown->size > 0 ? percentText(1.0 - double(shown->free) / double(shown->size), m_locale)
                                  .rightJustified(kNumberTextWidth, u' ')
                            : QString();
        // Each row is keyed by the disk's item key and carries five texts, one fewer than the
        // columns; the Full in text is set later through setFullIn.
        rows.append({places::itemKey(path),
                     {path.mid(2), change, full, sizeText(shown->free, m_locale),
                      sizeText(shown->size, m_locale)}});
    }
    // Tool tips belong to the forecasts of the previous rows, so they are dropped together with
    // them.
    m_blame.clear();
    setRows(std::move(rows));
    sort(sortColumn(), sortOrder());
}

void DiskUsageModel::setForecastsPending()
{
    m_blame.clear();
    setFullIn({}, kPending.toString());
}

void DiskUsageModel::clearForecasts()
{
    m_blame.clear();
    setFullIn({}, QString());
}

void DiskUsageModel::setForecasts(const QList<queries::DiskForecast>& forecasts)
{
    QHash<QString, QString> texts;
    m_blame.clear();
    for (const queries::DiskForecast& disk : forecasts) {
        const QString key = places::itemKey(places::join(disk.parent, disk.disk));
        texts.insert(key, fullInText(disk.full, m_locale));
        m_blame.insert(key, blameText(disk, m_locale));
    }
    // A row whose key has no forecast gets "unknown".
    setFullIn(texts, kUnknown.toString());
}

void DiskUsageModel::setFullIn(const QHash<QString, QString>& texts, const QString& missing)
{
    // Each row's Full in text is looked up by its key, with `missing` as the default.
    setColumnTexts(FullInColumn, [&](const Row& row) { return texts.value(row.key, missing); });
    // Only the Full in column changed, so the list needs re-sorting only when that column is the
    // sort column.
    if (sortColumn() == FullInColumn) {
        sort(sortColumn(), sortOrder());
    }
}

void DiskUsageModel::headerClicked(int column)
{
    // A column outside the table is ignored, leaving the sort as it was.
    if (column < 0 || column >= columnCount()) {
        return;
    }
    if (column == sortColumn()) {
        sort(column, sortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
        return;
    }
    // A newly clicked column starts ascending for Name and Full in, and descending for every other
    // column.
    sort(column,
         column == NameColumn || column == FullInColumn ? Qt::AscendingOrder : Qt::DescendingOrder);
}

double DiskUsageModel::sizeMB(int row) const
{
    // The value is parsed back from the shown text, so it is in whole megabytes as rounded for
    // display; an empty cell gives 0.
    return CurOrZero(text(row, SizeColumn), m_locale);
}

double DiskUsageModel::freeMB(int row) const
{
    return CurOrZero(text(row, FreeColumn), m_locale);
}

double DiskUsageModel::changeMB(int row) const
{
    return CurOrZero(text(row, ChangeColumn), m_locale);
}

void DiskUsageModel::setIcons(QHash<QString, QIcon> icons, QIcon fallback)
{
    m_icons = std::move(icons);
    m_fallback = std::move(fallback);
    // The change signal is sent only when rows exist, because index(rowCount() - 1, …) would be
    // invalid on an empty list.
    if (rowCount() > 0) {
        Q_EMIT dataChanged(index(0, NameColumn), index(rowCount() - 1, NameColumn),
                           {Qt::DecorationRole});
    }
}

QVariant DiskUsageModel::extraData(const QModelIndex& index, int role) const
{
    if (role == Qt::ToolTipRole && index.column() == FullInColumn) {
        // A tool tip is given only in the Full in column. A row with no entry, for example while
        // forecasts are pending or cleared, gets a null variant.
        const auto blame = m_blame.constFind(key(index.row()));
        return blame == m_blame.cend() ? QVariant() : QVariant(*blame);
    }
    if (role != Qt::DecorationRole || index.column() != NameColumn) {
        return {};
    }
    // A row with no icon of its own shows the fallback icon. A null icon gives no decoration at
    // all.
    const QIcon icon = m_icons.value(key(index.row()), m_fallback);
    return icon.isNull() ? QVariant() : QVariant(icon);
}

bool DiskUsageModel::sortsLast(const Row& row, int column) const
{
    if (column != FullInColumn) {
        return false;
    }
    const QString& text = row.cells.at(FullInColumn);
    // The empty text, the pending text, "never" and "unknown" all sort after the day counts.
    return text == kNever || text == kUnknown || text == kPending || text.isEmpty();
}

} // namespace kestrom::models
