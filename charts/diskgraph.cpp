/*
 * Draws a disk's history as a chart: used space and size as two lines over time, plus a dashed
 * forecast segment that ends in a labelled point where the disk is full. setDisk stores the
 * history and forecast line, picks a value unit from the largest reading, rescales each point into
 * it, replaces the points of the four series and fits both axes. The stored history also feeds the
 * hover handler, which finds the reading nearest the pointer and shows pointText for it;
 * crossingLabel reads the stored line, so both follow the last setDisk call.
 */
#include "diskgraph.h"

#include "numbertexts.h"

#include <QCursor>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QLocale>
#include <QScatterSeries>
#include <QToolTip>
#include <QValueAxis>

#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrom::charts {

namespace {

qint64 usedOf(const queries::DiskBytes& bytes)
{
    // Used space is not stored on a reading; it is derived as size minus free.
    return bytes.size - bytes.free;
}

QString dateText(const QDateTime& stamp)
{
    return QLocale().toString(stamp, u"dd-MMM-yyyy hh:mm"_s);
}

} // namespace

DiskGraph::DiskGraph(QWidget* parent)
    : QChartView(parent)
{
    setRenderHint(QPainter::Antialiasing);
    QChart* chart = this->chart();
    chart->legend()->setAlignment(Qt::AlignBottom);
    m_dates = new QDateTimeAxis;
    m_dates->setFormat(u"dd-MMM-yy"_s);
    m_values = new QValueAxis;
    m_values->setLabelFormat(u"%.3g"_s);
    chart->addAxis(m_dates, Qt::AlignBottom);
    chart->addAxis(m_values, Qt::AlignLeft);

    m_size = new QLineSeries;
    m_size->setName(u"Size"_s);
    m_used = new QLineSeries;
    m_used->setName(u"Used"_s);
    m_used->setPointsVisible(true);
    m_forecast = new QLineSeries;
    m_forecast->setName(u"Forecast"_s);
    m_crossing = new QScatterSeries;
    m_crossing->setName(u"Full"_s);
    m_crossing->setMarkerSize(9);
    m_crossing->setPointLabelsVisible(true);
    m_crossing->setPointLabelsClipping(false);
    for (QXYSeries* series : std::array<QXYSeries*, 4>{m_size, m_used, m_forecast, m_crossing}) {
        chart->addSeries(series);
        series->attachAxis(m_dates);
        series->attachAxis(m_values);
    }
    QPen dashed = m_forecast->pen();
    dashed.setStyle(Qt::DashLine);
    dashed.setWidthF(2);
    m_forecast->setPen(dashed);

    // A reading under the pointer shows its figures.
    const auto hover = [this](const QPointF& point, bool state) {
        // The series reports hovered with state false when the pointer leaves a point, and an
        // empty history has no reading to show.
        if (!state || m_history.isEmpty()) {
            QToolTip::hideText();
            return;
        }
        // A linear scan by time, in milliseconds since the epoch as setDisk plots x; the strict
        // comparison keeps the earlier reading on a tie.
        qsizetype nearest = 0;
        for (qsizetype i = 1; i < m_history.size(); ++i) {
            if (std::abs(double(m_history[i].stamp.toMSecsSinceEpoch()) - point.x())
                < std::abs(double(m_history[nearest].stamp.toMSecsSinceEpoch()) - point.x())) {
                nearest = i;
            }
        }
        QToolTip::showText(QCursor::pos(), pointText(nearest), this);
    };
    connect(m_used, &QXYSeries::hovered, this, hover);
    connect(m_size, &QXYSeries::hovered, this, hover);
}

QString DiskGraph::pointText(qsizetype index) const
{
    // An index outside the history gives empty text instead of reading past the list.
    if (index < 0 || index >= m_history.size()) {
        return {};
    }
    const queries::DiskPoint& point = m_history[index];
    const QLocale locale;
    return u"%1\nUsed: %2\nSize: %3\nFree: %4"_s.arg(
        dateText(point.stamp), models::readableSize(usedOf(point.bytes), locale),
        models::readableSize(point.bytes.size, locale),
        models::readableSize(point.bytes.free, locale));
}

QString DiskGraph::crossingLabel() const
{
    // Only the crossing's date is shown; with no forecast line the label is empty.
    return m_line
               ? u"Full on %1"_s.arg(QLocale().toString(m_line->crossing.date(), u"dd-MMM-yyyy"_s))
               : QString();
}

void DiskGraph::setDisk(const QString& title, const QList<queries::DiskPoint>& history,
                        const std::optional<ForecastLine>& line)
{
    m_history = history;
    m_line = line;
    chart()->setTitle(title);
    // The value axis in the unit that holds the largest size: B, KB, MB, GB or TB.
    static const std::array<QString, 5> units = {u"B"_s, u"KB"_s, u"MB"_s, u"GB"_s, u"TB"_s};
    double largest = 0;
    for (const queries::DiskPoint& point : history) {
        // Each reading contributes whichever of size and used is larger, so that neither line runs
        // above the axis.
        largest = std::max(largest, double(std::max(point.bytes.size, usedOf(point.bytes))));
    }
    std::size_t unit = 0;
    m_unit = 1;
    // For example, 2,500,000 bytes: 2.5e6 ≥ 1000 gives 1024, then 2441 ≥ 1000 gives 1048576, then
    // 2.38 stops, so the unit is MB; the loop never goes past TB.
    while (largest / m_unit >= 1000 && unit + 1 < units.size()) {
        m_unit *= 1024;
        ++unit;
    }
    m_values->setTitleText(units[unit]);

    QList<QPointF> used;
    QList<QPointF> size;
    for (const queries::DiskPoint& point : history) {
        const auto x = double(point.stamp.toMSecsSinceEpoch());
        used.append({x, double(usedOf(point.bytes)) / m_unit});
        size.append({x, double(point.bytes.size) / m_unit});
    }
    m_used->replace(used);
    m_size->replace(size);
    QList<QPointF> forecast;
    QList<QPointF> crossing;
    if (line) {
        // The forecast is one straight segment, from fromBytes at line->from to the size at the
        // crossing, both in the axis unit.
        forecast = {{double(line->from.toMSecsSinceEpoch()), line->fromBytes / m_unit},
                    {double(line->crossing.toMSecsSinceEpoch()), line->size / m_unit}};
        // The crossing marker is the segment's end.
        crossing = {forecast.constLast()};
        m_crossing->setPointLabelsFormat(crossingLabel());
    }
    // With no line, the empty lists clear the previous disk's forecast, and both series are
    // hidden.
    m_forecast->replace(forecast);
    m_crossing->replace(crossing);
    m_forecast->setVisible(line.has_value());
    m_crossing->setVisible(line.has_value());

    // An empty history leaves both axes on their previous ranges, even though the series were just
    // cleared.
    if (history.isEmpty()) {
        return;
    }
    QDateTime from = history.constFirst().stamp;
    QDateTime to = history.constLast().stamp;
    if (line) {
        from = std::min(from, line->from);
        to = std::max(to, line->crossing);
    }
    // A single reading with no forecast would give a zero-width range, so it is widened by a day
    // on each side.
    if (from == to) {
        from = from.addDays(-1);
        to = to.addDays(1);
    }
    // Room on the right for the crossing's label.
    to = to.addSecs(from.secsTo(to) / 8);
    m_dates->setRange(from, to);
    double top = largest / m_unit;
    if (line) {
        top = std::max(top, line->size / m_unit);
    }
    // Ten percent headroom, with a floor of 1 so that an all-zero history still has a non-empty
    // range.
    m_values->setRange(0, std::max(1.0, top * 1.1));
}

} // namespace kestrom::charts
