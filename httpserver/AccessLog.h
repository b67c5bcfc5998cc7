#pragma once

#include "util/RegularFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

// The access log: one line per HTTP answer, appended to a file by a writer thread of its own,
// so that the server thread never waits for the disk. The file is rotated by size: path, then
// path.1 (the newest old one) ... path.(files-1); the oldest goes. Lines the writer has not
// taken yet are held in a bounded queue; when it is full (the disk stalls), further lines are
// dropped and their number is written once the writer catches up.
// A file that cannot be opened or written is warned about once (with the reason) and tried
// again at the next batch; its lines are dropped meanwhile.
class AccessLog
{
public:
    struct Options
    {
        QString path;
        int files = 5;      // at least 1: the current file
        int megabytes = 10; // the size at which a file is rotated, at least 1
    };

    // One answer: what the line says.
    struct Entry
    {
        std::chrono::system_clock::time_point end; // when the answer ended
        QByteArray client;                         // the client's address
        QByteArray method;
        QByteArray target; // the request target as sent
        int status = 0;    // 0 when the answer had no status line
        qint64 bodyBytes = 0;
        std::chrono::microseconds duration{0}; // from the accept to the end of the answer
    };

    // Lines held for the writer at most; a burst beyond that is dropped.
    static constexpr std::size_t MaxQueued = 16384;
    // How long a line waits for the writer at most.
    static constexpr std::chrono::milliseconds FlushInterval{250};

    explicit AccessLog(const Options &options);
    // Writes every line still queued, then stops the writer.
    ~AccessLog();
    AccessLog(const AccessLog &) = delete;
    AccessLog &operator=(const AccessLog &) = delete;

    // Queues the line of one answer; never blocks on the disk. Any thread.
    void record(Entry entry);

    // "TIME CLIENT METHOD TARGET STATUS BYTES MILLISECONDS\n": TIME in UTC as
    // 2025-01-31T12:34:56.789Z, the duration in milliseconds with three decimals. Method and
    // target keep their printable ASCII; a space, a quote, a backslash, control and non-ASCII
    // bytes are written as \xHH, so a line is always one line of fields split by spaces.
    static QByteArray format(const Entry &entry);

private:
    void run();
    // Writes lines to the current file, rotating it before a line that would make it too large.
    void write(const QList<QByteArray> &lines);
    // False (with a warning, the file closed) when the bytes could not be written.
    bool append(const QByteArray &bytes);
    bool ensureOpen();
    void rotate();
    void closeFile();

    const Options m_options;
    const qint64 m_limitBytes;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Entry> m_queue;
    quint64 m_dropped = 0;
    bool m_stopping = false;

    // Writer thread only.
    std::optional<RegularFile> m_file;
    qint64 m_size = 0;
    // A failure to open or write is said once, until a write succeeds again.
    bool m_failureReported = false;

    std::thread m_writer; // last: it starts once everything above exists
};
