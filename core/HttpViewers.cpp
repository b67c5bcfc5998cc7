#include "core/HttpViewers.h"

#include "engine/TorrentManager.h"
#include "httpserver/TcpServerThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>

HttpViewers::HttpViewers(TcpServerThread &server, const TorrentManager &engine, QObject *parent)
    : QObject(parent)
    , server(server)
    , engine(engine)
    , timer(new QTimer(this))
{
    connect(timer, &QTimer::timeout, this, &HttpViewers::refresh);
    timer->start(reportIntervalMs);
}

HttpViewers::~HttpViewers() = default;

void HttpViewers::refresh()
{
    if (awaiting)
        return;
    awaiting = true;
    // The report comes on the server thread and is handed to this one through the
    // application object, which outlives the server; this object is looked for there, on its
    // own thread, and may be gone by then.
    const QPointer<HttpViewers> self(this);
    server.reportViewers([self](HttpViewerReport &&report) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, report = std::move(report)]() mutable {
                if (self)
                    self->take(report);
            },
            Qt::QueuedConnection);
    });
}

HttpFileTraffic HttpViewers::traffic(const lt::sha1_hash &hash) const
{
    const auto found = files.find(hash);
    return found == files.end() ? HttpFileTraffic() : found->second.traffic;
}

QList<lt::sha1_hash> HttpViewers::changedSince(quint64 &mark) const
{
    QList<lt::sha1_hash> changed;
    for (const auto &[hash, figures] : files) {
        if (figures.changedAt > mark)
            changed.append(hash);
    }
    mark = version;
    return changed;
}

QList<lt::sha1_hash> HttpViewers::sendingFiles() const
{
    QList<lt::sha1_hash> sending;
    for (const lt::sha1_hash &hash : liveFiles) {
        if (traffic(hash).rate > 0)
            sending.append(hash);
    }
    return sending;
}

void HttpViewers::take(HttpViewerReport &report)
{
    awaiting = false;
    std::unordered_map<quint64, const HttpViewerStatus *> known;
    known.reserve(current.size());
    for (const HttpViewerStatus &viewer : current)
        known.emplace(viewer.id, &viewer);
    std::vector<HttpViewerStatus> next;
    next.reserve(report.viewers.size());
    for (const HttpViewer &viewer : report.viewers) {
        const auto seen = known.find(viewer.id);
        HttpViewerStatus status = seen != known.end() ? *seen->second : firstSight(viewer);
        status.bytesSent = viewer.bytesSent;
        status.rate = viewer.rate;
        next.push_back(std::move(status));
    }
    const bool viewersChanged = next != current;
    current = std::move(next);
    if (updateTraffic(report) || viewersChanged)
        emit changed();
}

HttpViewerStatus HttpViewers::firstSight(const HttpViewer &viewer) const
{
    using namespace std::chrono;
    HttpViewerStatus status;
    status.id = viewer.id;
    status.address = QString::fromStdString(viewer.client.to_string());
    status.country = engine.addressCountry(viewer.client);
    status.hash = viewer.hash;
    status.moviePath = QDir::toNativeSeparators(viewer.movie);
    status.since = QDateTime::fromMSecsSinceEpoch(duration_cast<milliseconds>(viewer.since.time_since_epoch()).count(),
                                                  Qt::UTC);
    return status;
}

bool HttpViewers::updateTraffic(const HttpViewerReport &report)
{
    // Each file's figures anew: the answers that ended add to it for good, the live ones
    // with what they have sent so far.
    std::unordered_map<lt::sha1_hash, HttpFileTraffic> live;
    for (const HttpViewerStatus &viewer : current) {
        HttpFileTraffic &file = live[viewer.hash];
        file.bytesSent += viewer.bytesSent;
        ++file.viewers;
    }
    // Only the files that had viewers or a rate at the last report, and those with viewers
    // or ended answers now, can change.
    std::unordered_set<lt::sha1_hash> touched = std::move(liveFiles);
    liveFiles.clear();
    for (const auto &[hash, bytes] : report.endedBytes) {
        files[hash].ended += bytes;
        touched.insert(hash);
    }
    for (const auto &file : live)
        touched.insert(file.first);
    rateSum = 0;
    bool changed = false;
    for (const lt::sha1_hash &hash : touched) {
        FileFigures &figures = files[hash];
        const auto now = live.find(hash);
        HttpFileTraffic traffic = now != live.end() ? now->second : HttpFileTraffic();
        traffic.bytesSent += figures.ended;
        // What the file was sent since the last report, by every answer: one that began and
        // ended in between (a web seed's range, a player's probe) counts too.
        const std::int64_t bytes = std::max<std::int64_t>(traffic.bytesSent - figures.traffic.bytesSent, 0);
        const auto interval = report.interval.count();
        traffic.rate = interval > 0 ? std::int64_t(double(bytes) * 1e6 / double(interval)) : 0;
        rateSum += traffic.rate;
        if (traffic.viewers > 0 || traffic.rate > 0)
            liveFiles.insert(hash);
        if (traffic == figures.traffic)
            continue;
        figures.traffic = traffic;
        figures.changedAt = ++version;
        changed = true;
    }
    return changed;
}
