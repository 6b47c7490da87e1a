#include "comparelistmodel.h"

#include "numbertexts.h"
#include "placekeys.h"
#include "places.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrom::models {

namespace {

const QString kHeadings[] = {u"Name"_s, u"Change MB"_s, u"Size MB (P1)"_s, u"Size MB (P2)"_s};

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
    m_rowByKey.clear();
    m_sorted = false;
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
    m_rowByKey.clear();
    m_columnKeys.clear();
    m_sorted = false;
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
    m_rowByKey.clear();
    m_sorted = false;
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
        row.key = places::itemKey(places::join(parentKey, child.dir));
        row.texts[NameColumn] = child.dir;
        if (same) {
            const std::optional<qint64> size = child.p1 ? child.p1 : child.p2;
            if (size) {
                row.texts[P1Column] = row.texts[P2Column] = sizeText(*size, m_locale);
                read();
            }
        } else {
            if (child.p1) {
                row.texts[P1Column] = sizeText(*child.p1, m_locale);
                read();
            }
            if (child.p2) {
                row.texts[P2Column] = sizeText(*child.p2, m_locale);
                read();
            }
        }
        m_rowByKey.insert(row.key, int(m_rows.size()));
        m_rows.append(std::move(row));
    }
    endInsertRows();
    return c;
}

void CompareListModel::calculateChange()
{
    for (Row& row : m_rows) {
        const double a = CurOrZero(row.texts[P1Column], m_locale);
        const double b = CurOrZero(row.texts[P2Column], m_locale);
        row.texts[ChangeColumn] = changeText(std::llround(a - b), m_locale);
    }
    if (!m_rows.isEmpty()) {
        Q_EMIT dataChanged(index(0, ChangeColumn), index(int(m_rows.size()) - 1, ChangeColumn),
                           {Qt::DisplayRole});
    }
}

void CompareListModel::sort(int column, Qt::SortOrder order)
{
    m_sortColumn = std::clamp(column, 0, 3);
    m_sortOrder = order;
    m_sorted = true;
    sortRows();
}

void CompareListModel::sortRows()
{
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QStringList keysBefore;
    keysBefore.reserve(before.size());
    for (const QModelIndex& index : before) {
        keysBefore.append(m_rows[index.row()].key);
    }

    // Text order, without regard to case; rows of equal text keep their order.
    const int column = m_sortColumn;
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    std::stable_sort(
        m_rows.begin(), m_rows.end(), [column, descending](const Row& a, const Row& b) {
            const int order = a.texts[column].compare(b.texts[column], Qt::CaseInsensitive);
            return descending ? order > 0 : order < 0;
        });
    m_rowByKey.clear();
    for (int r = 0; r < int(m_rows.size()); ++r) {
        m_rowByKey.insert(m_rows[r].key, r);
    }

    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        after.append(index(m_rowByKey.value(keysBefore[i]), before[i].column()));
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
    return m_rowByKey.value(places::itemKey(key), -1);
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
        return index.column() == NameColumn ? row.texts[NameColumn]
                                            : withoutLeadingBlanks(row.texts[index.column()]);
    case CellTextRole:
        return row.texts[index.column()];
    case Qt::ToolTipRole:
        return index.column() == NameColumn ? QVariant(row.texts[NameColumn]) : QVariant();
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
        return kHeadings[section];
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
