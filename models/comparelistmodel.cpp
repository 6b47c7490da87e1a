#include "comparelistmodel.h"

#include "numbertexts.h"
#include "placekeys.h"
#include "places.h"

#include <QColor>

#include <algorithm>
#include <numeric>
#include <vector>

using namespace Qt::StringLiterals;

namespace kestrom::models {

namespace {

const QString kHeadings[] = {u"Name"_s, u"Change MB"_s, u"Size MB (P1)"_s, u"Size MB (P2)"_s};
// In Units::Automatic each cell names its unit; the copy's plain numbers are bytes.
const QString kAutomaticHeadings[] = {u"Name"_s, u"Change"_s, u"Size (P1)"_s, u"Size (P2)"_s};
const QString kBytesHeadings[] = {u"Name"_s, u"Change bytes"_s, u"Size bytes (P1)"_s,
                                  u"Size bytes (P2)"_s};
// Text colours of the change column in Units::Automatic, dark enough to read on a light list.
const QColor kGrowthText(176, 32, 24);
const QColor kShrinkText(24, 72, 192);

// A number text without its padding; the trailing blank of a growth stays, so that its digits
// stand in line with those of a shrinkage ("5-").
QString withoutLeadingBlanks(const QString& text)
{
    qsizetype first = 0;
    while (first < text.size() && text[first] == u' ') {
        ++first;
    }
    return text.mid(first);
}

} // namespace

CompareListModel::CompareListModel(IconProvider icons, QLocale locale, QObject* parent)
    : QAbstractTableModel(parent)
    , m_icons(std::move(icons))
    , m_locale(std::move(locale))
{}

void CompareListModel::setColumns(const QString& p1Text, const QString& p2Text, bool same)
{
    beginResetModel();
    m_rows.clear();
    // The period columns' keys carry their periods, so that a row of either period finds its
    // column; the same entry twice gets a second key of its own.
    m_columnKeys = {u"name"_s, u"change"_s, u"p"_s + p1Text,
                    u"p"_s + p2Text + (same ? u"2"_s : QString())};
    endResetModel();
}

void CompareListModel::clearColumns()
{
    beginResetModel();
    m_rows.clear();
    m_columnKeys.clear();
    endResetModel();
}

QString CompareListModel::columnKey(int column) const
{
    return m_columnKeys.value(column);
}

void CompareListModel::clearRows()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

qint64 CompareListModel::addRows(const QString& parentKey,
                                 const QList<queries::ChildSizes>& children, bool same,
                                 const Progress& progress)
{
    if (!hasColumns() || children.isEmpty()) {
        return 0;
    }
    // c counts the query rows read, from 1, two at a time when both columns take each row.
    qint64 c = 1;
    const auto read = [&] {
        if (progress && (c + 1) % 100 == 0) {
            progress((c + 1) / 2);
        }
        c += same ? 2 : 1;
    };

    const int first = int(m_rows.size());
    beginInsertRows({}, first, first + int(children.size()) - 1);
    m_rows.reserve(m_rows.size() + children.size());
    for (const queries::ChildSizes& child : children) {
        Row row;
        // The item key of parentKey + "\" + dir, made in one string.
        QString key;
        key.reserve(parentKey.size() + 1 + child.dir.size());
        key.append(parentKey).append(places::kSeparator).append(child.dir);
        row.key = places::itemKey(std::move(key));
        row.texts[NameColumn] = child.dir;
        const auto setSize = [&](int column, qint64 bytes) {
            row.bytes[column - P1Column] = bytes;
            row.megabytes[column - P1Column] = wholeMegabytes(bytes);
            row.texts[column] = sizeText(bytes, m_locale);
        };
        if (same) {
            const std::optional<qint64> size = child.p1 ? child.p1 : child.p2;
            if (size) {
                setSize(P1Column, *size);
                row.megabytes[1] = row.megabytes[0];
                row.bytes[1] = row.bytes[0];
                row.texts[P2Column] = row.texts[P1Column];
                read();
            }
        } else {
            if (child.p1) {
                setSize(P1Column, *child.p1);
                read();
            }
            if (child.p2) {
                setSize(P2Column, *child.p2);
                read();
            }
        }
        m_rows.append(std::move(row));
    }
    endInsertRows();
    return c;
}

void CompareListModel::calculateChange()
{
    // The whole megabytes kept beside each size text are the numbers the texts show (an
    // empty text counts as 0), so the change needs no text read back.
    for (Row& row : m_rows) {
        row.texts[ChangeColumn] = changeText(row.megabytes[0] - row.megabytes[1], m_locale);
    }
    if (!m_rows.isEmpty()) {
        Q_EMIT dataChanged(index(0, ChangeColumn), index(int(m_rows.size()) - 1, ChangeColumn),
                           {Qt::DisplayRole});
    }
}

void CompareListModel::setUnits(Units units)
{
    if (units == m_units) {
        return;
    }
    m_units = units;
    if (!m_columnKeys.isEmpty()) {
        Q_EMIT headerDataChanged(Qt::Horizontal, 0, int(m_columnKeys.size()) - 1);
    }
    if (!m_rows.isEmpty()) {
        Q_EMIT dataChanged(index(0, ChangeColumn), index(int(m_rows.size()) - 1, P2Column));
        sortRows();
    }
}

void CompareListModel::setP1Later(bool later)
{
    m_p1Later = later;
}

std::optional<qint64> CompareListModel::bytesOf(const Row& row, int column) const
{
    switch (column) {
    case ChangeColumn:
        if (!row.bytes[0] && !row.bytes[1]) {
            return std::nullopt;
        }
        return row.bytes[0].value_or(0) - row.bytes[1].value_or(0);
    case P1Column:
    case P2Column:
        return row.bytes[column - P1Column];
    default:
        return std::nullopt;
    }
}

void CompareListModel::sort(int column, Qt::SortOrder order)
{
    m_sortColumn = std::clamp(column, 0, 3);
    m_sortOrder = order;
    sortRows();
}

void CompareListModel::sortRows()
{
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);

    // Text order, without regard to case; rows of equal text keep their order. The number
    // columns hold blanks, digits, separators and signs only, which have no case: compared as
    // they are, they fall in the same order, sooner.
    const int column = m_sortColumn;
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    const Qt::CaseSensitivity cs = column == NameColumn ? Qt::CaseInsensitive : Qt::CaseSensitive;
    std::vector<int> order(std::size_t(m_rows.size()));
    std::iota(order.begin(), order.end(), 0);
    // The readable texts of Units::Automatic do not sort as their sizes: their numbers sort on
    // the exact bytes, an empty cell first (as an empty text does).
    const bool byBytes = m_units == Units::Automatic && column != NameColumn;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        int compared = 0;
        if (byBytes) {
            const std::optional<qint64> x = bytesOf(m_rows[a], column);
            const std::optional<qint64> y = bytesOf(m_rows[b], column);
            compared = x == y ? 0 : (x < y ? -1 : 1); // none is less than any size
        } else {
            compared = m_rows[a].texts[column].compare(m_rows[b].texts[column], cs);
        }
        return descending ? compared > 0 : compared < 0;
    });
    QList<Row> sorted;
    sorted.reserve(m_rows.size());
    std::vector<int> newRowOf(order.size());
    for (std::size_t r = 0; r < order.size(); ++r) {
        newRowOf[std::size_t(order[r])] = int(r);
        sorted.append(std::move(m_rows[order[r]]));
    }
    m_rows = std::move(sorted);

    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        after.append(index.row() < int(newRowOf.size())
                         ? this->index(newRowOf[std::size_t(index.row())], index.column())
                         : QModelIndex());
    }
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QString CompareListModel::rowKey(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[row].key : QString();
}

int CompareListModel::rowOfKey(const QString& key) const
{
    const QString wanted = places::itemKey(key);
    for (int r = 0; r < int(m_rows.size()); ++r) {
        if (m_rows[r].key == wanted) {
            return r;
        }
    }
    return -1;
}

int CompareListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CompareListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columnKeys.size());
}

QVariant CompareListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()) || index.column() >= 4) {
        return {};
    }
    const Row& row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == NameColumn) {
            return places::shownName(row.texts[NameColumn]);
        }
        if (m_units == Units::Automatic) {
            const std::optional<qint64> bytes = bytesOf(row, index.column());
            return bytes ? readableSize(*bytes, m_locale) : QString();
        }
        return withoutLeadingBlanks(row.texts[index.column()]);
    case kCopyTextRole:
        if (index.column() == NameColumn) {
            return places::shownName(row.texts[NameColumn]);
        }
        if (m_units == Units::Automatic) {
            const std::optional<qint64> bytes = bytesOf(row, index.column());
            return bytes ? plainNumber(*bytes) : QString();
        }
        if (row.texts[index.column()].trimmed().isEmpty()) {
            return QString();
        }
        return plainNumber(index.column() == ChangeColumn
                               ? row.megabytes[0] - row.megabytes[1]
                               : row.megabytes[index.column() - P1Column]);
    case Qt::ForegroundRole: {
        if (m_units != Units::Automatic || index.column() != ChangeColumn) {
            return {};
        }
        const qint64 change = bytesOf(row, ChangeColumn).value_or(0);
        const qint64 growth = m_p1Later ? change : -change;
        return growth > 0 ? QVariant(kGrowthText) : growth < 0 ? QVariant(kShrinkText) : QVariant();
    }
    case CellTextRole:
        return row.texts[index.column()];
    case Qt::ToolTipRole:
        return index.column() == NameColumn ? QVariant(places::shownName(row.texts[NameColumn]))
                                            : QVariant();
    case Qt::TextAlignmentRole:
        return index.column() == NameColumn ? int(Qt::AlignLeft | Qt::AlignVCenter)
                                            : int(Qt::AlignRight | Qt::AlignVCenter);
    case KeyRole:
        return row.key;
    case ImageKeyRole:
        return IconKey(row.key, u"closed");
    case Qt::DecorationRole:
        if (index.column() != NameColumn || !m_icons) {
            return {};
        }
        return m_icons(IconKey(row.key, u"closed"), IconKey(row.key, u"closed"));
    default:
        return {};
    }
}

QVariant CompareListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= int(m_columnKeys.size())) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return m_units == Units::Automatic ? kAutomaticHeadings[section] : kHeadings[section];
    case kCopyTextRole:
        return m_units == Units::Automatic ? kBytesHeadings[section] : kHeadings[section];
    case Qt::TextAlignmentRole:
        return section == NameColumn ? int(Qt::AlignLeft | Qt::AlignVCenter)
                                     : int(Qt::AlignRight | Qt::AlignVCenter);
    case KeyRole:
        return m_columnKeys[section];
    default:
        return {};
    }
}

} // namespace kestrom::models
