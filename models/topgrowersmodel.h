#pragma once

#include "celltablemodel.h"
#include "growers.h"

#include <QLocale>

namespace kestrom::models {

// The places that grew most between two periods (topGrowers' rows), one row per place: its path
// as the viewer shows it (the stored path without the root, N1\C:\Docs\.), its size in
// megabytes at P1 and at P2, and its growth from the earlier period to the later one, the
// difference of the two sizes shown, as the main list works out its change. Item keys are the
// places' item keys. Numbers are padded texts, so that they sort as text by value.
class TopGrowersModel final : public CellTableModel
{
    Q_OBJECT

public:
    enum Columns
    {
        PlaceColumn,
        P1Column,     // "#,##0" MB at P1, padded
        P2Column,     // "#,##0" MB at P2, padded
        GrowthColumn, // later minus earlier, "#,##0 " MB, padded
    };

    // Sorted by growth, largest first, until a header is clicked; numbers in `locale`'s way.
    explicit TopGrowersModel(QLocale locale = QLocale::system(), QObject* parent = nullptr);

    // Replaces the rows by `growers`, as topGrowers gives them from the earlier of P1 and P2 to
    // the later; `p1IsLater` tells which of the two size columns each moment fills. Sorted as
    // the list is (equal texts keep topGrowers' order).
    void setGrowers(const QList<queries::Growth>& growers, bool p1IsLater);

    // A click on the header of `column`: the same column again reverses the order; another
    // sorts places A to Z and numbers largest first.
    void headerClicked(int column);

private:
    QLocale m_locale;
};

} // namespace kestrom::models
