// SPDX-License-Identifier: Apache-2.0
#include "views/summary/summary_charts.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QGraphicsScene>
#include <QPainter>
#include <QStackedBarSeries>
#include <QSvgGenerator>
#include <QThread>
#include <QValueAxis>
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>

#include "velk_config.h"

namespace velk {

// Builds the three charts in a fixed order: events per day stacked by category, failed logons per
// day, then activity by hour. Both day charts share one label per entry of `s.days`, each the
// formatted date without its first five characters.
std::vector<SummaryChartData> summary_chart_data(const ScopeSummary& s) {
    std::vector<SummaryChartData> out;
    QStringList days;
    for (const SummaryDay& d : s.days) days << QString::fromStdString(format_date(d.date)).mid(5);

    SummaryChartData per_day{QStringLiteral("chart_events_per_day"),
                             QStringLiteral("Events per day by category"),
                             days,
                             {},
                             true};
    // Each category row becomes one series with a value per day, read at index i of `by_category`,
    // so every day's `by_category` must hold one entry per row of `summary_categories()`. A row
    // whose days add up to zero is left out, so a series' position, and with it its colour, can
    // differ from its category's index.
    const auto& cats = summary_categories();
    for (std::size_t i = 0; i < cats.size(); ++i) {
        ChartSeries series{QString::fromUtf8(cats[i].label), {}};
        double total = 0;
        for (const SummaryDay& d : s.days) {
            series.values.push_back(static_cast<double>(d.by_category[i]));
            total += series.values.back();
        }
        if (total > 0) per_day.series.push_back(std::move(series));
    }
    // Events that matched no row go in "Other", added after every category and also dropped when
    // it is zero on every day.
    ChartSeries other{QStringLiteral("Other"), {}};
    double other_total = 0;
    for (const SummaryDay& d : s.days) {
        other.values.push_back(static_cast<double>(d.other));
        other_total += other.values.back();
    }
    if (other_total > 0) per_day.series.push_back(std::move(other));
    out.push_back(std::move(per_day));

    // The failed-logon chart always keeps its one series, even when every day is zero, so the
    // chart is drawn in every case.
    SummaryChartData failed{QStringLiteral("chart_failed_logons"),
                            QStringLiteral("Failed logons per day"),
                            days,
                            {},
                            false};
    ChartSeries f{QStringLiteral("Failed logons"), {}};
    for (const SummaryDay& d : s.days) f.values.push_back(static_cast<double>(d.failed_logons));
    failed.series.push_back(std::move(f));
    out.push_back(std::move(failed));

    QStringList hours;
    ChartSeries h{QStringLiteral("Events"), {}};
    // Hour labels are zero-padded to two digits, so 7 becomes "07".
    for (int i = 0; i < 24; ++i) {
        hours << QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
        h.values.push_back(static_cast<double>(s.by_hour[static_cast<std::size_t>(i)]));
    }
    out.push_back({QStringLiteral("chart_by_hour"),
                   QStringLiteral("Activity by hour of the day"),
                   hours,
                   {std::move(h)},
                   false});
    return out;
}

QString series_color(std::size_t n) {
    // Alternating dark and light, each a different grey once printed.
    static const char* const colors[] = {
        COLOR_ACCENT, "#f2c94c", "#8e3b46", "#9be3a6", "#3d2c8d", "#f7a072",
        "#1b5e20",    "#c6dbef", "#6d4c41", "#ffd6e0", "#263238", "#b2dfdb",
        "#e65100",    "#e0e0e0", "#4a148c", "#fff59d", "#004d40",
    };
    // The index wraps over the 17 colours, so series 17 takes colour 0 again, the accent.
    return QString::fromLatin1(colors[n % (sizeof colors / sizeof colors[0])]);
}

// Returns a new chart with no parent. The caller must hand it to an owner, such as a QChartView or
// a scene.
QChart* make_summary_chart(const SummaryChartData& data, bool for_print) {
    auto* chart = new QChart();
    chart->setTitle(data.title);
    chart->setAnimationOptions(QChart::NoAnimation);
    QAbstractBarSeries* series =
        data.stacked ? static_cast<QAbstractBarSeries*>(new QStackedBarSeries) : new QBarSeries;
    // `top` becomes the tallest bar. For a stacked chart this is a label's sum, otherwise its
    // largest value: 3 and 4 on one day give 7 stacked and 4 side by side. Values past the label
    // count still go into the set but not into `stack`.
    double top = 0;
    std::vector<double> stack(static_cast<std::size_t>(data.labels.size()), 0.0);
    for (std::size_t i = 0; i < data.series.size(); ++i) {
        auto* set = new QBarSet(data.series[i].name);
        for (std::size_t j = 0; j < data.series[i].values.size(); ++j) {
            const double v = data.series[i].values[j];
            *set << v;
            if (j < stack.size()) stack[j] = data.stacked ? stack[j] + v : std::max(stack[j], v);
        }
        set->setColor(QColor(series_color(i)));
        set->setBorderColor(QColor(for_print ? "#333333" : COLOR_BG));
        series->append(set);
    }
    for (double v : stack) top = std::max(top, v);
    chart->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(data.labels);
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    auto* y = new QValueAxis;
    // Adds 5% headroom, so a top of 100 asks for 105 before the steps are rounded. An empty or
    // all-zero chart gets 0..1, which keeps the axis from collapsing to a single point.
    y->setRange(0, top > 0 ? top * 1.05 : 1);
    y->applyNiceNumbers();  // round steps: 0, 50, 100 rather than 0, 51, 101
    y->setLabelFormat(QStringLiteral("%.0f"));
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    // The legend shows only when there is more than one series to tell apart.
    chart->legend()->setVisible(data.series.size() > 1);
    // On paper the legend goes below, where its names have the page's width.
    chart->legend()->setAlignment(for_print ? Qt::AlignBottom : Qt::AlignRight);

    const QColor fg(for_print ? "#333333" : COLOR_FG);
    const QColor bg(for_print ? "#ffffff" : COLOR_PANEL);
    chart->setBackgroundBrush(bg);
    chart->setTitleBrush(fg);
    chart->legend()->setLabelColor(fg);
    for (QAbstractAxis* axis : {static_cast<QAbstractAxis*>(x), static_cast<QAbstractAxis*>(y)}) {
        axis->setLabelsColor(fg);
        axis->setLinePenColor(fg);
        axis->setGridLineColor(QColor(for_print ? "#dddddd" : COLOR_BORDER));
    }
    return chart;
}

namespace {

// Must run on the application's thread. The chart dies with the scene when this returns.
std::string render_svg(const SummaryChartData& data, int width, int height) {
    QChart* chart = make_summary_chart(data, true);
    QGraphicsScene scene;
    scene.addItem(chart);  // the scene owns it now
    chart->resize(width, height);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(QSize(width, height));
    svg.setViewBox(QRect(0, 0, width, height));
    svg.setTitle(data.title);
    {
        QPainter painter(&svg);
        scene.render(&painter, QRectF(0, 0, width, height), QRectF(0, 0, width, height));
    }
    const QByteArray bytes = buffer.data();
    std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // The document goes inside the report's HTML: its XML declaration stays out.
    if (const auto at = text.find("<svg"); at != std::string::npos) text.erase(0, at);
    return text;
}

}  // namespace

// Returns empty unless the instance is a widgets QApplication. On the application's thread it
// draws directly; from any other thread it queues the drawing there.
std::string summary_chart_svg(const SummaryChartData& data, int width, int height) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return {};
    if (QThread::currentThread() == app->thread()) return render_svg(data, width, height);
    // The chart's scene lives on the application's thread. The worker waits a bounded time: an
    // application that is ending runs no more events, and its pool waits for this thread.
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = done->get_future();
    QMetaObject::invokeMethod(
        app,
        [done, data, width, height] {
            // An exception while drawing still fulfils the promise, with an empty text, so the
            // worker is not left waiting until the timeout.
            try {
                done->set_value(render_svg(data, width, height));
            } catch (...) {
                done->set_value({});
            }
        },
        Qt::QueuedConnection);
    // After 20 seconds without a result the worker goes on with an empty SVG. A late result is
    // then discarded.
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {};
    return result.get();
}

}  // namespace velk
