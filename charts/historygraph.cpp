#include "historygraph.h"

#include "numberformat.h"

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

QList<GraphPoint> graphPoints(const QAbstractItemModel& list, int valueColumn)
{
    const int rows = list.rowCount();
    QList<GraphPoint> points;
    points.reserve(std::max(rows, 2));
    for (int row = 0; row < rows; ++row) {
        const QString text = list.index(row, 0).data().toString();
        const QString value = list.index(row, valueColumn).data().toString();
        points.append({text.section(u' ', 0, 0), models::CurOrZero(value).toDouble()});
    }
    while (points.size() < 2) {
        points.append(GraphPoint{});
    }
    return points;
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
    m_points = {GraphPoint{}, GraphPoint{}};
    draw();
    connect(chart(), &QChart::plotAreaChanged, this, &HistoryGraph::fitLabels);
}

void HistoryGraph::MakeG(const QAbstractItemModel& list, int valueColumn, const QString& title)
{
    chart()->setTitleFont(titleFont(font()));
    chart()->setTitle(title);
    m_points = graphPoints(list, valueColumn);
    draw();
}

void HistoryGraph::setKind(GraphKind kind)
{
    m_kind = kind;
    draw();
}

QString HistoryGraph::title() const
{
    return chart()->title();
}

void HistoryGraph::changeEvent(QEvent* event)
{
    QChartView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        chart()->setTitleFont(titleFont(font()));
        draw();
    }
}

void HistoryGraph::draw()
{
    QChart* chart = this->chart();
    chart->removeAllSeries();
    const QList<QAbstractAxis*> oldAxes = chart->axes();
    for (QAbstractAxis* axis : oldAxes) {
        chart->removeAxis(axis);
        delete axis;
    }

    const qsizetype count = m_points.size();
    // The points stand at 0, 1, 2, ...; half a step of room on either side holds the first and
    // last bar whole.
    auto* x = new QCategoryAxis;
    m_dates = x;
    x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    x->setStartValue(-0.5);
    x->setRange(-0.5, double(count) - 0.5);
    x->setLabelsFont(font());
    x->setGridLineVisible(false);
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
        x->append(label, double(i));
    }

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
    if (high - low < 1) {
        high = low + 1;
    }
    auto* y = new QValueAxis;
    y->setLabelsFont(font());
    y->setLabelFormat(u"%.0f"_s);
    y->setRange(low, high);
    y->applyNiceNumbers();
    // Whole megabytes only: a narrow range gets fewer ticks, not repeated labels.
    const double span = y->max() - y->min();
    if (span / (y->tickCount() - 1) < 1) {
        y->setTickCount(std::max(2, int(std::lround(span)) + 1));
    }

    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    QAbstractSeries* series = nullptr;
    if (m_kind == GraphKind::Bar) {
        auto* set = new QBarSet(QString());
        for (const GraphPoint& point : m_points) {
            set->append(point.value);
        }
        auto* bars = new QBarSeries;
        bars->append(set);
        bars->setBarWidth(0.8);
        series = bars;
    } else {
        auto* line = new QLineSeries;
        for (qsizetype i = 0; i < count; ++i) {
            line->append(double(i), m_points[i].value);
        }
        line->setPointsVisible(count < 50);
        series = line;
    }
    chart->addSeries(series);
    series->attachAxis(x);
    series->attachAxis(y);
    fitLabels();
}

void HistoryGraph::fitLabels()
{
    if (!m_dates || m_points.isEmpty()) {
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
