/*
 * Builds the metrics text in two steps: gather copies the figures out of the core, and render
 * turns them into text without touching the core again. The table of session metrics drives both
 * steps, since its order decides which counters are asked for and which value belongs to which
 * metric. Within render, the helpers append to one Writer, family by family.
 */
#include "webapi/MetricsPage.h"

#include <QCoreApplication>

#include <array>

namespace {

// A session counter and the metric that shows it.
struct SessionMetric
{
    // The name the core is asked for; the remaining fields only shape the output.
    const char *counter;
    const char *name;
    const char *type;
    // Used only from the first entry of a family, so the later peer entries leave it empty.
    const char *help;
    const char *labels; // a fixed label set, or empty
};

// Metrics that share a name (the peers by transport) follow each other, so that each family
// has one HELP and TYPE.
const std::array<SessionMetric, 8> sessionMetrics{{
    {"ses.num_seeding_torrents", "zrim_seeding_torrents", "gauge", "Torrents the session seeds.", ""},
    {"net.sent_payload_bytes", "zrim_bittorrent_sent_payload_bytes_total", "counter",
     "Payload bytes sent to BitTorrent peers.", ""},
    {"peer.num_peers_connected", "zrim_bittorrent_peers", "gauge", "Connected BitTorrent peers, by transport.",
     "transport=\"all\""},
    {"peer.num_tcp_peers", "zrim_bittorrent_peers", "gauge", "", "transport=\"tcp\""},
    {"peer.num_utp_peers", "zrim_bittorrent_peers", "gauge", "", "transport=\"utp\""},
    {"disk.queued_disk_jobs", "zrim_disk_queued_jobs", "gauge", "Disk jobs waiting in the session.", ""},
    {"dht.dht_nodes", "zrim_dht_nodes", "gauge", "Nodes in the DHT routing table.", ""},
    {"tracker.num_queued_tracker_announces", "zrim_tracker_queued_announces", "gauge",
     "Tracker announces waiting to be sent.", ""},
}};

// Writes families of samples; a family's HELP and TYPE come before its first sample.
class Writer
{
public:
    // The help text is written as given, without escaping, so it must hold no line break or
    // backslash.
    void family(const char *name, const char *type, const char *help)
    {
        text += "# HELP ";
        text += name;
        text += ' ';
        text += help;
        text += "\n# TYPE ";
        text += name;
        text += ' ';
        text += type;
        text += '\n';
    }
    void sample(const char *name, const QByteArray &labels, qint64 value)
    {
        text += name;
        // A sample without labels gets no braces: "zrim_media_files 12", against
        // "zrim_bittorrent_peers{transport="tcp"} 3".
        if (!labels.isEmpty())
            text += '{' + labels + '}';
        text += ' ';
        text += QByteArray::number(value);
        text += '\n';
    }
    // For a family of exactly one sample without labels; families with several samples call family
    // once and then sample for each.
    void one(const char *name, const char *type, const char *help, qint64 value)
    {
        family(name, type, help);
        sample(name, {}, value);
    }
    QByteArray text;
};

// A label value with backslash, double quote and line feed escaped.
QByteArray labelValue(const QString &value)
{
    QByteArray escaped = value.toUtf8();
    // Backslashes must be doubled first, or those added for quotes and line feeds would be doubled
    // as well. The value a"b comes out as "a\"b", with the enclosing quotes included.
    escaped.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return '"' + escaped + '"';
}

void writeSession(Writer &out, const MetricsFigures &figures)
{
    const char *previous = "";
    for (std::size_t i = 0; i < sessionMetrics.size(); ++i) {
        const SessionMetric &metric = sessionMetrics[i];
        // Compares with the previous entry only: the three zrim_bittorrent_peers entries get one
        // header because they are adjacent. Moving one elsewhere in the table would write the
        // header twice.
        if (qstrcmp(metric.name, previous) != 0)
            out.family(metric.name, metric.type, metric.help);
        previous = metric.name;
        // Values are matched to metrics by position alone. A list shorter than the table, even an
        // empty one, gives 0 for the rest, and negative values are shown as 0 too.
        const std::int64_t value = i < figures.sessionCounters.size() ? figures.sessionCounters[i] : 0;
        out.sample(metric.name, metric.labels, std::max<std::int64_t>(value, 0));
    }
}

void writeHttp(Writer &out, const MetricsFigures &figures)
{
    // Written even when no answer has been counted yet, in which case the family has no samples.
    out.family("zrim_http_responses_total", "counter", "Answers the players' HTTP server began, by status code.");
    for (const auto &[status, count] : figures.httpAnswers)
        out.sample("zrim_http_responses_total", "code=\"" + QByteArray::number(status) + '"', qint64(count));
    out.one("zrim_http_sent_bytes_total", "counter", "Media-file bytes the players' HTTP server sent.",
            qint64(figures.status.httpBytesSent));
    out.one("zrim_http_connections", "gauge", "Open connections of the players' HTTP server.",
            figures.httpConnections);
    out.one("zrim_http_serving", "gauge", "1 while the players' HTTP server serves.", figures.status.httpServing);
    out.one("zrim_http_viewers", "gauge", "HTTP answers sending a published file now.", figures.status.httpViewers);
    out.one("zrim_http_viewers_rate_bytes", "gauge", "Bytes per second the HTTP viewers are sent, added up.",
            qint64(figures.status.httpRate));
}

void writeCatalogue(Writer &out, const StatusFigures &status)
{
    out.one("zrim_public_directories", "gauge", "Public directories.", status.publicDirectories);
    out.one("zrim_media_files", "gauge", "Media files the public directories list.", status.mediaFiles);
    out.one("zrim_published_files", "gauge", "Media files published.", status.publishedFiles);
    out.one("zrim_waiting_files", "gauge", "Media files waiting to be hashed.", status.waitingFiles);
    out.one("zrim_failed_files", "gauge", "Media files whose hashing failed.", status.failedFiles);
}

} // namespace

const std::vector<std::string> &MetricsPage::sessionCounterNames()
{
    // Built once, on the first call, and in the table's order, which writeSession relies on when
    // it pairs values with metrics by index.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const SessionMetric &metric : sessionMetrics)
            all.emplace_back(metric.counter);
        return all;
    }();
    return names;
}

MetricsFigures MetricsPage::gather(const SourceServerCore &core)
{
    MetricsFigures figures;
    figures.version = QCoreApplication::applicationVersion();
    // Each figure is read by a separate call to the core and stored in the result, so render can
    // work from it on another thread.
    figures.status = core.status();
    figures.sessionCounters = core.sessionCounters(sessionCounterNames());
    figures.httpAnswers = core.httpAnswersByStatus();
    figures.httpConnections = core.httpConnections();
    return figures;
}

QByteArray MetricsPage::render(const MetricsFigures &figures)
{
    Writer out;
    out.family("zrim_build_info", "gauge", "The program's version; always 1.");
    // Sample values are whole numbers here, so the version text travels as a label on a constant
    // 1. It is the one label value escaped through labelValue; the others are fixed texts or
    // status numbers.
    out.sample("zrim_build_info", "version=" + labelValue(figures.version), 1);
    out.one("zrim_uptime_seconds", "gauge", "Seconds since the program started.", figures.status.uptimeSeconds);
    writeSession(out, figures);
    writeHttp(out, figures);
    writeCatalogue(out, figures.status);
    return out.text;
}
