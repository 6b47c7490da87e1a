#pragma once

#include "disks.h"
#include "forecast.h"

#include <QChartView>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace kestrom::charts {

// The forecast line is the read side's; the graph draws it.
using queries::ForecastLine;
using queries::forecastLine;

// The disk graph: a disk's used space and its size over time (two lines, in the unit that holds
// the size), and its forecast line on to the day it is full, labelled with that date. Hovering
// over a reading shows its date, used space, size and free space.
class DiskGraph final : public QChartView
{
    Q_OBJECT

public:
    explicit DiskGraph(QWidget* parent = nullptr);

    // Draws `history` (oldest first) titled `title`, with the forecast line when there is one.
    void setDisk(const QString& title, const QList<queries::DiskPoint>& history,
                 const std::optional<ForecastLine>& line);

    // The text hovering over reading `index` of the history shows.
    [[nodiscard]] QString pointText(qsizetype index) const;
    // The crossing's label ("Full on 05-Mar-2026"); empty without a crossing.
    [[nodiscard]] QString crossingLabel() const;
    [[nodiscard]] QLineSeries* usedSeries() const noexcept { return m_used; }
    [[nodiscard]] QLineSeries* sizeSeries() const noexcept { return m_size; }
    [[nodiscard]] QLineSeries* forecastSeries() const noexcept { return m_forecast; }

private:
    QList<queries::DiskPoint> m_history;
    std::optional<ForecastLine> m_line;
    double m_unit = 1; // bytes per unit of the value axis
    QDateTimeAxis* m_dates = nullptr;
    QValueAxis* m_values = nullptr;
    QLineSeries* m_used = nullptr;
    QLineSeries* m_size = nullptr;
    QLineSeries* m_forecast = nullptr;
    QScatterSeries* m_crossing = nullptr;
};

} // namespace kestrom::charts
