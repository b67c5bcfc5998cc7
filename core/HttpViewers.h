#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <libtorrent/sha1_hash.hpp>

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QTimer;
class TcpServerThread;
class TorrentManager;
struct HttpViewer;
struct HttpViewerReport;

// An HTTP viewer: one answer of the HTTP server that is sending a published file right now
// (a player streaming it, a browser, a download tool, a web seed's request).
struct HttpViewerStatus
{
    quint64 id = 0;     // the answer's number: it keeps it while it lasts, no other gets it
    QString address;    // the client's IP address as text
    QString country;    // lower-case two-letter code ("de"); empty when unknown
    lt::sha1_hash hash; // the file's info-hash
    QString moviePath;  // the published file's path, native separators
    std::int64_t bytesSent = 0; // body bytes so far
    std::int64_t rate = 0;      // body bytes per second over the last second
    QDateTime since;            // when the viewer connected (UTC)

    bool operator==(const HttpViewerStatus &) const = default;
};

// What HTTP has sent of one published file.
struct HttpFileTraffic
{
    std::int64_t bytesSent = 0; // body bytes since the program started, every answer's
    // Bytes per second over the last report's interval (about a second), by every answer,
    // ended ones included.
    std::int64_t rate = 0;
    int viewers = 0;

    bool operator==(const HttpFileTraffic &) const = default;
};

// The HTTP server's viewers as the core keeps them: once a second it asks the server for
// its live answers (the server thread answers by posting its report back) and keeps them, with
// their countries, and what HTTP sent of each file. GUI thread only.
class HttpViewers : public QObject
{
    Q_OBJECT

public:
    static constexpr int reportIntervalMs = 1000;

    // server and engine (for the clients' countries) outlive this object.
    HttpViewers(TcpServerThread &server, const TorrentManager &engine, QObject *parent = nullptr);
    ~HttpViewers() override;

    // The viewers as of the last report, in the server's order.
    const std::vector<HttpViewerStatus> &viewers() const { return current; }
    int count() const { return int(current.size()); }
    // The files' rates added up: what HTTP sends of published files, per second.
    std::int64_t totalRate() const { return rateSum; }
    // What HTTP sent of the file of hash; nothing for a file it never sent.
    HttpFileTraffic traffic(const lt::sha1_hash &hash) const;
    // The files whose traffic changed after mark (0: every file HTTP has sent); mark becomes
    // the newest change.
    QList<lt::sha1_hash> changedSince(quint64 &mark) const;
    // The files that viewers are being sent now.
    QList<lt::sha1_hash> sendingFiles() const;

    // Asks for a report now, unless one is awaited; changed follows when it changed anything.
    void refresh();

signals:
    // A report changed the viewers or the traffic of a file.
    void changed();

private:
    void take(HttpViewerReport &report);
    // A viewer that the last report did not have: its address, country, file and start.
    HttpViewerStatus firstSight(const HttpViewer &viewer) const;
    bool updateTraffic(const HttpViewerReport &report);

    TcpServerThread &server;
    const TorrentManager &engine;
    QTimer *timer;
    bool awaiting = false;
    std::vector<HttpViewerStatus> current;
    std::int64_t rateSum = 0;
    struct FileFigures
    {
        HttpFileTraffic traffic;
        std::int64_t ended = 0; // body bytes of answers that have ended
        quint64 changedAt = 0;
    };
    std::unordered_map<lt::sha1_hash, FileFigures> files;
    // The files with viewers or a rate at the last report: only those and the ones with
    // viewers or ended answers now can change.
    std::unordered_set<lt::sha1_hash> liveFiles;
    quint64 version = 0;
};
