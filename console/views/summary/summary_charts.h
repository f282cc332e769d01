// SPDX-License-Identifier: Apache-2.0
// The summary's three charts: their data series (plain values, tested without pixels), the
// Qt Charts chart drawn from them for the tab, and the same chart as SVG for the report.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "views/summary/summary_builder.h"

class QChart;

namespace velk {

struct ChartSeries {
    QString name;
    std::vector<double> values;  // one per label
};

struct SummaryChartData {
    QString object_name;  // "chart_events_per_day"
    QString title;        // "Events per day by category"
    QStringList labels;   // the x axis: days, or hours "00" .. "23"
    std::vector<ChartSeries> series;
    bool stacked = false;
};

// Events per day by category (stacked, categories without events left out), failed logons per
// day, and activity by hour of the day.
std::vector<SummaryChartData> summary_chart_data(const ScopeSummary& summary);

// The fill of the n-th series: the theme's accent first, then colours whose lightness steps
// apart, so the stack stays readable in grey print.
QString series_color(std::size_t n);

// The chart of `data`; `for_print` draws it dark on white for the report.
QChart* make_summary_chart(const SummaryChartData& data, bool for_print);

// The chart as an SVG document of `width` x `height` pixels. Needs the widgets' application; on
// another thread it is drawn on the application's thread. Empty without an application of the
// widgets (the unattended report).
std::string summary_chart_svg(const SummaryChartData& data, int width, int height);

}  // namespace velk
