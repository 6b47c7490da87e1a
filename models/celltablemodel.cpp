/*
 * Serves a flat table of rows, each an item key plus one text per column, to Qt views. Subclasses
 * fill it through setRows and setColumnTexts, answer further roles through extraData and pin rows
 * to the end of a sort through sortsLast. sort() reorders the rows with a stable permutation and
 * moves persistent indexes with them, so selections follow their rows.
 */
#include "celltablemodel.h"

#include "places.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace kestrom::models {

CellTableModel::CellTableModel(QList<Column> columns, int sortColumn, Qt::SortOrder sortOrder,
                               QObject* parent)
    : QAbstractTableModel(parent)
    , m_columns(std::move(columns))
    , m_sortColumn(sortColumn)
    , m_sortOrder(sortOrder)
{}

int CellTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent never has children: the table is one level deep.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CellTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant CellTableModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Row& row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        // value() gives an empty text for a column beyond a row's cells.
        return m_columns[index.column()].names ? places::shownName(row.cells.value(index.column()))
                                               : row.cells.value(index.column());
    case Qt::ToolTipRole:
        // A name's column elides long names: the whole name is its tool tip.
        return m_columns[index.column()].names
                   ? QVariant(places::shownName(row.cells.value(index.column())))
                   : extraData(index, role);
    case KeyRole:
        return row.key;
    case Qt::TextAlignmentRole:
        // The column's horizontal alignment always comes vertically centred; headerData does the
        // same.
        return QVariant::fromValue(m_columns[index.column()].alignment | Qt::AlignVCenter);
    default:
        return extraData(index, role);
    }
}

QVariant CellTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size()) {
        // Vertical headers and out-of-range sections get the base class's answer.
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (role) {
    case Qt::DisplayRole:
        return m_columns[section].header;
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(m_columns[section].alignment | Qt::AlignVCenter);
    default:
        return {};
    }
}

void CellTableModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= m_columns.size()) {
        return;
    }
    m_sortColumn = column;
    m_sortOrder = order;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);

    std::vector<int> permutation(m_rows.size());
    std::iota(permutation.begin(), permutation.end(), 0);
    // Flags are worked out once per row, so the comparator does not call the virtual sortsLast for
    // each comparison.
    std::vector<char> last(m_rows.size());
    for (int r = 0; r < int(m_rows.size()); ++r) {
        last[r] = sortsLast(m_rows[r], column) ? 1 : 0;
    }
    std::stable_sort(permutation.begin(), permutation.end(), [&](int a, int b) {
        if (last[a] != last[b]) {
            // Differing flags: a goes first only when b is the pinned one, whatever the order.
            return last[b] != 0;
        }
        const int c = m_rows[a].cells[column].compare(m_rows[b].cells[column], Qt::CaseInsensitive);
        // Pinned rows always run A to Z; e.g. descending, texts "b" and "a" both pinned: c > 0, so
        // "a" stays ahead.
        return order == Qt::AscendingOrder || last[a] != 0 ? c < 0 : c > 0;
    });

    QList<Row> sorted;
    sorted.reserve(m_rows.size());
    std::vector<int> newRow(m_rows.size());
    for (int i = 0; i < int(permutation.size()); ++i) {
        sorted.append(std::move(m_rows[permutation[i]]));
        // newRow maps old row to new row; permutation {2,0,1} gives newRow {1,2,0}.
        newRow[permutation[i]] = i;
    }
    m_rows = std::move(sorted);

    // Persistent indexes must be moved before layoutChanged, or views keep selections and current
    // items at the old positions.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from) {
        to.append(this->index(newRow[index.row()], index.column()));
    }
    changePersistentIndexList(from, to);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QString CellTableModel::key(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row].key : QString();
}

QString CellTableModel::text(int row, int column) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row].cells.value(column) : QString();
}

// Linear search with an exact, case-sensitive match; with duplicate keys the first row wins.
int CellTableModel::rowOfKey(const QString& key) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row].key == key) {
            return row;
        }
    }
    return -1;
}

void CellTableModel::setRows(QList<Row> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    for (Row& row : m_rows) {
        // Padding or cutting every row to the column count keeps cells[column] in range for sort
        // and setColumnTexts.
        row.cells.resize(m_columns.size());
    }
    endResetModel();
}

void CellTableModel::setColumnTexts(int column, const std::function<QString(const Row&)>& text)
{
    // With no rows there is no valid range for dataChanged, so nothing is emitted.
    if (column < 0 || column >= m_columns.size() || m_rows.isEmpty()) {
        return;
    }
    for (Row& row : m_rows) {
        row.cells[column] = text(row);
    }
    Q_EMIT dataChanged(index(0, column), index(int(m_rows.size()) - 1, column),
                       {Qt::DisplayRole, Qt::ToolTipRole});
}

// Only records the state: rows are not reordered and views are not told.
void CellTableModel::setSortState(int column, Qt::SortOrder order)
{
    m_sortColumn = column;
    m_sortOrder = order;
}

QVariant CellTableModel::extraData(const QModelIndex&, int) const
{
    return {};
}

// By default no row is pinned, so sort orders purely by text.
bool CellTableModel::sortsLast(const Row&, int) const
{
    return false;
}

} // namespace kestrom::models
