#pragma once

#include "compare.h"
#include "disks.h"
#include "forecast.h"
#include "growers.h"
#include "growthmapmodel.h"
#include "history.h"
#include "numbertexts.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QLocale>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

// The JSON the web view's API answers with, made from the read side's plain values. Bytes are
// whole numbers, moments are texts as `volmarkdb report` writes them ("2026-11-30 02:00"), a
// value not recorded is null. Every name is given twice: `name` or `path` exactly as stored,
// and `shown` as the viewer shows it (control characters and direction controls made visible),
// which is what the page sets as text.
namespace kestrom::web::json {

// A place in the breadcrumb and in links: its stored path and the text shown for it ("All" for
// the root).
[[nodiscard]] QJsonObject place(const QString& path);

// The root, each place above `path` and `path` itself, from the network down.
[[nodiscard]] QJsonArray trail(const QString& path);

// The entries directly below the place stored as `path`, compared between `p1` and `p2` as the
// viewer's list compares them: its columns, number texts, change (P1 less P2) and sort order, in
// `units`, sorted on `sortColumn` (0 to 3: name, change, P1, P2) in `order`. The JSON names P1
// "to" and P2 "from": the later period is P1 unless the reader chose otherwise.
struct ChildrenView
{
    QString path;
    QDateTime p1;
    QDateTime p2;
    models::Units units = models::Units::Automatic;
    int sortColumn = 1;
    Qt::SortOrder order = Qt::DescendingOrder;
};
[[nodiscard]] QJsonObject children(const ChildrenView& view, const QList<queries::ChildSizes>& rows,
                                   const QLocale& locale);

// A place's history, oldest first.
[[nodiscard]] QJsonObject history(const QString& path, const QList<queries::HistoryPoint>& points);

// The places that grew most, largest growth first.
[[nodiscard]] QJsonArray growers(const QList<queries::Growth>& growers, const QLocale& locale);

// Every disk at a moment with its forecast and blame, the soonest full first ("never" and
// "unknown" last), as the viewer's "Full in" column sorts.
[[nodiscard]] QJsonArray disks(const QList<queries::DiskForecast>& disks, const QLocale& locale);

// One disk's readings, its forecast from the readings of its last kForecastDays days, and the
// forecast's line.
[[nodiscard]] QJsonObject diskHistory(const queries::DiskHistory& disk,
                                      const queries::FullForecast& full,
                                      const std::optional<queries::ForecastLine>& line);

// The growth map of `model`'s root laid out in `rects` (one per place, layoutTree's order):
// each visible rectangle with its place, both sizes and its colour; the places gone since the
// earlier period; the legend.
[[nodiscard]] QJsonObject growthMap(const models::GrowthMapModel& model,
                                    const std::vector<QRectF>& rects, const QLocale& locale);

// The text of a period.
[[nodiscard]] QString moment(const QDateTime& period);

} // namespace kestrom::web::json
