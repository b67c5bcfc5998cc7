#pragma once

#include "core/SourceServerCore.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The figures /metrics shows, gathered on the core's thread.
struct MetricsFigures
{
    QString version;
    StatusFigures status;
    // The session's counters, in the order of MetricsPage::sessionCounterNames().
    std::vector<std::int64_t> sessionCounters;
    std::vector<std::pair<int, quint64>> httpAnswers; // by status
    int httpConnections = 0;
};

// The metrics in Prometheus' text format 0.0.4: names with the zrim_ prefix, base units,
// "_total" on counters, and no label per torrent. Any thread.
class MetricsPage
{
public:
    static constexpr const char *contentType = "text/plain; version=0.0.4; charset=utf-8";

    // The library's names of the session counters the page shows.
    static const std::vector<std::string> &sessionCounterNames();
    // Gathers the figures; the core's thread only.
    static MetricsFigures gather(const SourceServerCore &core);
    static QByteArray render(const MetricsFigures &figures);
};
