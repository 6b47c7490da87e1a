/*
 * Fills a four-column table of growing places from topGrowers' results and keeps it sorted.
 * setGrowers() turns each growth into padded texts, hands the rows to CellTableModel and re-sorts
 * by the current column and order. headerClicked() then chooses each later sort.
 */
#include "topgrowersmodel.h"

#include "numbertexts.h"
#include "places.h"

using namespace Qt::StringLiterals;

namespace kestrom::models {

TopGrowersModel::TopGrowersModel(QLocale locale, QObject* parent)
    : CellTableModel({{u"Place"_s, Qt::AlignLeft, true},
                      {u"Size MB (P1)"_s, Qt::AlignRight},
                      {u"Size MB (P2)"_s, Qt::AlignRight},
                      {u"Growth MB"_s, Qt::AlignRight}},
                     GrowthColumn, Qt::DescendingOrder, parent)
    , m_locale(std::move(locale))
{}

void TopGrowersModel::setGrowers(const QList<queries::Growth>& growers, bool p1IsLater)
{
    QList<Row> rows;
    rows.reserve(growers.size());
    for (const queries::Growth& growth : growers) {
        // Growth is the difference of the two rounded sizes, so it agrees with the shown columns:
        // 1.5 MB to 2.4 MB shows 2, 2 and a growth of 0.
        const qint64 earlier = wholeMegabytes(growth.from);
        const qint64 later = wholeMegabytes(growth.to);
        // mid() drops the root and the separator after it, so the place text starts at the
        // computer.
        rows.append({places::itemKey(growth.path),
                     {growth.path.mid(places::kRoot.size() + 1),
                      sizeText(p1IsLater ? growth.to : growth.from, m_locale),
                      sizeText(p1IsLater ? growth.from : growth.to, m_locale),
                      changeText(later - earlier, m_locale)}});
    }
    setRows(std::move(rows));
    sort(sortColumn(), sortOrder());
}

void TopGrowersModel::headerClicked(int column)
{
    if (column < 0 || column >= columnCount()) {
        return;
    }
    if (column == sortColumn()) {
        sort(column, sortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
        return;
    }
    sort(column, column == PlaceColumn ? Qt::AscendingOrder : Qt::DescendingOrder);
}

} // namespace kestrom::models
