#include "historygraph.h"

#include "numbertexts.h"

#include <QAbstractItemModel>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QEvent>
#include <QFontMetrics>
#include <QLineSeries>
#include <QSet>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrom::charts {

namespace {

// The title's font: the widget's, one fifth larger.
QFont titleFont(QFont font)
{
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * 1.2);
    } else {
        font.setPixelSize(qRound(font.pixelSize() * 1.2));
    }
    return font;
}

} // namespace

QList<GraphPoint> graphPoints(const QAbstractItemModel& list, int valueColumn,
                              const QLocale& locale)
{
    const int rows = list.rowCount();
    QList<GraphPoint> points;
    points.reserve(std::max(rows, 2));
    for (int row = 0; row < rows; ++row) {
        const QString text = list.index(row, 0).data().toString();
        points.append({text.section(u' ', 0, 0),
                       models::CurOrZero(list.index(row, valueColumn).data(), locale)});
    }
    while (points.size() < 2) {
        points.append(GraphPoint{});
    }
    return points;
}

ValueScale niceScale(double low, double high)
{
    if (!std::isfinite(low) || !std::isfinite(high)) {
        return {0, 1, 2};
    }
    if (!(high > low)) {
        high = low + 1;
    }
    // About four steps, each 1, 2 or 5 times a power of ten, never below one megabyte.
    const double raw = (high - low) / 4;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double fraction = raw / power;
    const double step = std::max(1.0, (fraction <= 1   ? 1
                                       : fraction <= 2 ? 2
                                       : fraction <= 5 ? 5
                                                       : 10)
                                          * power);
    const double min = std::floor(low / step) * step;
    double max = std::ceil(high / step) * step;
    if (max <= min) {
        max = min + step;
    }
    return {min, max, int(std::lround((max - min) / step)) + 1};
}

int labelStep(qsizetype pointCount)
{
    return std::max(1, int(std::lround(double(pointCount) / 5 + 1)));
}

HistoryGraph::HistoryGraph(QWidget* parent)
    : QChartView(parent)
{
    setRenderHint(QPainter::Antialiasing);
    chart()->legend()->hide();
    chart()->setAnimationOptions(QChart::NoAnimation);
    // Value labels with thousands separators, as the list shows the numbers.
    chart()->setLocalizeNumbers(true);
    chart()->setTitleFont(titleFont(font()));

    m_dates = new QCategoryAxis;
    m_dates->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_dates->setStartValue(-0.5);
    m_dates->setLabelsFont(font());
    m_dates->setGridLineVisible(false);
    m_values = new QValueAxis;
    m_values->setLabelsFont(font());
    m_values->setLabelFormat(u"%.0f"_s);
    // The history list's sizes are whole megabytes in every units setting of the main list.
    m_values->setTitleText(u"MB"_s);
    m_values->setTitleFont(font());
    chart()->addAxis(m_dates, Qt::AlignBottom);
    chart()->addAxis(m_values, Qt::AlignLeft);
    m_line = new QLineSeries(this);
    m_bars = new QBarSeries(this);
    m_bars->setBarWidth(0.8);
    m_set = new QBarSet(QString());
    m_bars->append(m_set);
    // The theme gives the set its colours when the series first joins the chart.
    chart()->addSeries(m_bars);
    m_barPen = m_set->pen();
    chart()->removeSeries(m_bars);
    m_bars->setParent(this);

    m_points = {GraphPoint{}, GraphPoint{}};
    draw();
    connect(chart(), &QChart::plotAreaChanged, this, [this] {
        fitLabels();
        fitBars();
    });
}

void HistoryGraph::MakeG(const QAbstractItemModel& list, int valueColumn, const QString& title)
{
    chart()->setTitleFont(titleFont(font()));
    // The chart reads its title as rich text.
    m_title = title;
    chart()->setTitle(title.toHtmlEscaped());
    m_points = graphPoints(list, valueColumn, locale());
    draw();
}

void HistoryGraph::setKind(GraphKind kind)
{
    m_kind = kind;
    draw();
}

QString HistoryGraph::title() const
{
    return m_title;
}

void HistoryGraph::changeEvent(QEvent* event)
{
    QChartView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        chart()->setTitleFont(titleFont(font()));
        m_dates->setLabelsFont(font());
        m_values->setLabelsFont(font());
        m_values->setTitleFont(font());
        fitLabels();
    }
}

void HistoryGraph::draw()
{
    const qsizetype count = m_points.size();
    // The points stand at 0, 1, 2, ...; half a step of room on either side holds the first and
    // last bar whole. Every change of an axis lays its labels out again at once, so the axes
    // are only touched where their labels or range change.
    QList<std::pair<QString, double>> labels;
    const int step = labelStep(count);
    QSet<QString> used;
    for (qsizetype i = 0; i < count; i += step) {
        QString label = m_points[i].label;
        if (label.isEmpty()) {
            continue;
        }
        // The axis takes each label once; a date repeated (two periods on one day) gets an
        // invisible mark to stay distinct.
        while (used.contains(label)) {
            label += QChar(0x200B);
        }
        used.insert(label);
        labels.append({label, double(i)});
    }
    QList<std::pair<QString, double>> shownLabels;
    for (const QString& label : m_dates->categoriesLabels()) {
        shownLabels.append({label, m_dates->endValue(label)});
    }
    if (labels != shownLabels) {
        for (const auto& [label, position] : shownLabels) {
            m_dates->remove(label);
        }
        for (const auto& [label, position] : labels) {
            m_dates->append(label, position);
        }
    }
    m_dates->setRange(-0.5, double(count) - 0.5);

    double low = 0;
    double high = 0;
    for (const GraphPoint& point : m_points) {
        low = std::min(low, point.value);
        high = std::max(high, point.value);
    }
    if (m_kind == GraphKind::Line) {
        // Lines use the points' own range, so that a slow growth of a large size shows.
        const auto [least, most] = std::minmax_element(
            m_points.cbegin(), m_points.cend(),
            [](const GraphPoint& a, const GraphPoint& b) { return a.value < b.value; });
        low = least->value;
        high = most->value;
    }
    const ValueScale scale = niceScale(low, high);
    m_values->setRange(scale.min, scale.max);
    m_values->setTickCount(scale.ticks);

    // Only the series of the chosen kind is in the chart; the other waits, owned by this view.
    QAbstractSeries* shown = m_kind == GraphKind::Bar ? static_cast<QAbstractSeries*>(m_bars)
                                                      : static_cast<QAbstractSeries*>(m_line);
    QAbstractSeries* hidden = shown == m_bars ? static_cast<QAbstractSeries*>(m_line)
                                              : static_cast<QAbstractSeries*>(m_bars);
    if (hidden->chart()) {
        chart()->removeSeries(hidden);
        hidden->setParent(this);
    }
    if (m_kind == GraphKind::Bar) {
        QList<qreal> values;
        values.reserve(count);
        for (const GraphPoint& point : m_points) {
            values.append(point.value);
        }
        m_set->remove(0, m_set->count());
        m_set->append(values);
    } else {
        QList<QPointF> points;
        points.reserve(count);
        for (qsizetype i = 0; i < count; ++i) {
            points.append({double(i), m_points[i].value});
        }
        m_line->replace(points);
        m_line->setPointsVisible(count < 50);
    }
    if (!shown->chart()) {
        chart()->addSeries(shown);
        shown->attachAxis(m_dates);
        shown->attachAxis(m_values);
    }
    fitLabels();
    fitBars();
}

void HistoryGraph::fitBars()
{
    if (m_points.isEmpty()) {
        return;
    }
    // Below this width (pixels) an outline covers the bar it surrounds and its neighbours.
    constexpr double kOutlinedBar = 4;
    const double slot = chart()->plotArea().width() / double(m_points.size());
    const bool narrow = slot * 0.8 < kOutlinedBar;
    const double width = narrow ? 1.0 : 0.8;
    if (m_bars->barWidth() != width) {
        m_bars->setBarWidth(width);
    }
    const QPen pen = narrow ? QPen(Qt::NoPen) : m_barPen;
    if (m_set->pen() != pen) {
        m_set->setPen(pen);
    }
    // Bars narrower than a pixel, smoothed, each lighten the colour of the column they share:
    // drawn sharp, every pixel column is one bar's whole colour.
    const bool smooth = m_kind == GraphKind::Line || !narrow;
    if (renderHints().testFlag(QPainter::Antialiasing) != smooth) {
        setRenderHint(QPainter::Antialiasing, smooth);
    }
}

void HistoryGraph::fitLabels()
{
    if (m_points.isEmpty()) {
        return;
    }
    const QFontMetrics metrics(m_dates->labelsFont());
    int widest = 0;
    for (const QString& label : m_dates->categoriesLabels()) {
        widest = std::max(widest, metrics.horizontalAdvance(label));
    }
    // The room of one label: the points between two labels, and a blank's width between them.
    const double room =
        chart()->plotArea().width() / double(m_points.size()) * labelStep(m_points.size());
    const int angle = widest + metrics.averageCharWidth() > room ? -90 : 0;
    if (m_dates->labelsAngle() != angle) {
        m_dates->setLabelsAngle(angle);
    }
}

} // namespace kestrom::charts
