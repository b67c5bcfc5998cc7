#pragma once

#include <QString>
#include <QtGlobal>

#include <boost/asio/ip/address.hpp>

#include <libtorrent/sha1_hash.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

// One answer that is sending a published media file: who fetches which file, how much it has
// had, how fast, and since when.
struct HttpViewer
{
    quint64 id = 0; // tells the answers apart: a later answer never gets the same number
    lt::sha1_hash hash;
    QString movie; // the published media file's path
    boost::asio::ip::address client;
    qint64 bytesSent = 0; // body bytes that have reached the client
    // Body bytes per second since the previous report (since the answer began, for one that
    // began after it).
    qint64 rate = 0;
    std::chrono::system_clock::time_point since; // when its connection was accepted
};

// What the server reports at a time: the answers sending now, and the body bytes of the
// answers that ended since the previous report, added up per file.
struct HttpViewerReport
{
    std::vector<HttpViewer> viewers;
    std::vector<std::pair<lt::sha1_hash, qint64>> endedBytes;
    // The time since the previous report (since the server began, for the first): a file's
    // bytes over it are its rate, short answers that began and ended within it included.
    std::chrono::microseconds interval{0};
};

// The server's answers that send a published media file (200 and 206 with a body), from
// their first block to their end. A connection keeps its own Answer and joins it here; the
// registry only points at it, so joining and leaving cost a few words and no search, and
// a report costs one pass over the answers sending at that time, with one system call each
// (what of the socket's queue is still on its way). Belongs to the server thread like the
// record of published files (see TcpServerThread): no lock.
class LiveAnswers
{
public:
    // What a connection keeps about its answer while it sends. bodyBytes() reads the
    // connection's own count of bytes the socket took, less the header's, so that sending
    // costs nothing here.
    struct Answer
    {
        lt::sha1_hash hash;
        QString movie;
        boost::asio::ip::address client;
        std::chrono::steady_clock::time_point since;
        const qint64 *socketBytes = nullptr; // the connection's, header and body
        qint64 headerBytes = 0;
        qint64 bytesAtReport = 0;
        quint64 id = 0;
        std::size_t slot = 0;
        int socket = -1; // open while the answer is here

        qint64 bodyBytes() const { return std::max<qint64>(*socketBytes - headerBytes, 0); }
        // The body bytes that have left the socket's queue: what the client has had. A socket
        // may hold megabytes, which a client that reads slowly takes in over seconds.
        qint64 deliveredBytes() const;
    };

    LiveAnswers() = default;
    LiveAnswers(const LiveAnswers &) = delete;
    LiveAnswers &operator=(const LiveAnswers &) = delete;

    // answer (filled but for id and slot) sends from now on; it must leave() before it goes.
    void join(Answer &answer);
    // answer has ended: its body bytes (those its socket took) count for its file at the
    // next report.
    void leave(Answer &answer);
    std::size_t size() const { return m_answers.size(); }

    // The answers sending at now, in the order they joined but for those moved into the place
    // of one that left, and the bytes of those that ended since the previous report; the
    // rates count from that report on.
    HttpViewerReport report(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
    std::vector<Answer *> m_answers;
    std::unordered_map<lt::sha1_hash, qint64> m_ended;
    std::chrono::steady_clock::time_point m_lastReport = std::chrono::steady_clock::now();
    quint64 m_joined = 0;
};
