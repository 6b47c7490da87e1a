#pragma once

#include "graphsettings.h"

#include <QChartView>
#include <QList>
#include <QLocale>
#include <QPen>
#include <QString>

class QAbstractItemModel;
class QBarSeries;
class QBarSet;
class QCategoryAxis;
class QLineSeries;
class QValueAxis;

namespace kestrom::charts {

// One point of the history chart: its value in megabytes and its label (the period's date;
// empty for a point that carries no label).
struct GraphPoint
{
    QString label;
    double value = 0;

    friend bool operator==(const GraphPoint&, const GraphPoint&) = default;
};

// The chart's points from a history list, one per row in the list's current order: the value
// is the text of `valueColumn` read as a number, the label the row's text (column 0) up to its
// first blank. Numbers are read in `locale`'s way, as the list wrote them. A list of fewer than
// two rows still gives two points; the missing ones are 0 and unlabelled.
[[nodiscard]] QList<GraphPoint> graphPoints(const QAbstractItemModel& list, int valueColumn,
                                            const QLocale& locale);

// The value axis around the points' range `low` to `high` (megabytes): whole steps of 1, 2 or 5
// times a power of ten (at least 1), about five ticks, the range widened to whole steps.
struct ValueScale
{
    double min = 0;
    double max = 1;
    int ticks = 2;

    friend bool operator==(const ValueScale&, const ValueScale&) = default;
};
[[nodiscard]] ValueScale niceScale(double low, double high);

// Every how many points a label is shown: points / 5 + 1, to the nearest whole number (2
// points: every one; 3 to 7: every 2nd; 8 to 12: every 3rd, ...). Labels stand on the first
// point and every n-th after it.
[[nodiscard]] int labelStep(qsizetype pointCount);

// The history chart of the graph window: a line or bar chart of the points of a history list,
// with a title one fifth larger than the window's font. It keeps the points it was given, so
// that switching between lines and bars redraws them without reading the list again. Date
// labels stand upright when the chart is too narrow for them side by side.
class HistoryGraph final : public QChartView
{
    Q_OBJECT

public:
    explicit HistoryGraph(QWidget* parent = nullptr);

    // Draws the chart afresh from `list` (its column `valueColumn`), titled `title`; the kind
    // of chart stays. The list's numbers are read in this widget's locale(), which must be the
    // list's (both are the system's unless told otherwise).
    void MakeG(const QAbstractItemModel& list, int valueColumn, const QString& title);

    [[nodiscard]] GraphKind kind() const noexcept { return m_kind; }
    // Redraws the points held as lines or bars.
    void setKind(GraphKind kind);

    // The title as given (the chart shows it as plain text: a name never reads as markup).
    [[nodiscard]] QString title() const;
    [[nodiscard]] const QList<GraphPoint>& points() const noexcept { return m_points; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void draw();
    // Turns the date labels upright when they would not fit side by side.
    void fitLabels();
    // Bars narrower than a few pixels lose their outline and the gaps between them, and are
    // drawn without smoothing, so that a long history shows as a filled area instead of
    // outlines over each other.
    void fitBars();

    GraphKind m_kind = GraphKind::Bar;
    QString m_title;
    QPen m_barPen; // the theme's outline of wide bars
    QList<GraphPoint> m_points;
    // Made once and kept: only their data change from one drawing to the next.
    QCategoryAxis* m_dates = nullptr; // owned by the chart
    QValueAxis* m_values = nullptr;   // owned by the chart
    QLineSeries* m_line = nullptr;    // owned by the chart while shown, else by this view
    QBarSeries* m_bars = nullptr;     // likewise
    QBarSet* m_set = nullptr;         // owned by m_bars
};

} // namespace kestrom::charts
