/*
 * Passes entries from the threads that call record() to one writer thread, which formats them and
 * appends them to the file. The mutex guards only the queue, the drop count and the stop flag;
 * run() takes the whole queue in one swap and does the slow work unlocked. write() joins lines
 * into chunks, and splits them only where the file has to be rotated. The file and its size belong
 * to the writer until the destructor has joined it.
 */
#include "httpserver/AccessLog.h"

#include "httpserver/HttpLog.h"
#include "util/RegularFile.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// The wake-up of the writer costs the server a system call: it is spared until this many
// lines wait, and the writer looks by itself every FlushInterval.
constexpr std::size_t WakeAt = 256;

// An empty text becomes "-", so that the line keeps its number of fields. Other bytes are escaped
// one by one: a space gives \x20, and the byte 0xc3 gives \xc3 from its halves 12 and 3.
void appendEscaped(QByteArray &line, const QByteArray &text)
{
    if (text.isEmpty()) {
        line += '-';
        return;
    }
    static const char digits[] = "0123456789abcdef";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7f && byte != '"' && byte != '\\') {
            line += c;
        } else {
            line += "\\x";
            line += digits[byte >> 4];
            line += digits[byte & 0xf];
        }
    }
}

QString rotated(const QString &path, int index)
{
    return index == 0 ? path : path + QLatin1Char('.') + QString::number(index);
}

} // namespace

AccessLog::AccessLog(const Options &options)
    : m_options{options.path, std::max(options.files, 1), std::max(options.megabytes, 1)}
    , m_limitBytes(qint64(m_options.megabytes) * 1024 * 1024)
    , m_writer(&AccessLog::run, this)
{
}

AccessLog::~AccessLog()
{
    {
        // Set under the mutex, so the writer cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_writer.join();
    closeFile();
}

void AccessLog::record(Entry entry)
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.size() >= MaxQueued) {
            ++m_dropped;
            return;
        }
        m_queue.push_back(std::move(entry));
        // Equality, not "at least", gives one wake-up per filling of the queue; later lines find
        // the writer already notified.
        wake = m_queue.size() == WakeAt;
    }
    if (wake)
        m_wake.notify_one();
}

QByteArray AccessLog::format(const Entry &entry)
{
    QByteArray line;
    line.reserve(160 + entry.target.size());
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(entry.end.time_since_epoch()).count();
    line += QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
    line += ' ';
    appendEscaped(line, entry.client);
    line += ' ';
    appendEscaped(line, entry.method);
    line += ' ';
    appendEscaped(line, entry.target);
    line += ' ';
    line += entry.status > 0 ? QByteArray::number(entry.status) : QByteArray("-");
    line += ' ';
    line += QByteArray::number(entry.bodyBytes);
    line += ' ';
    // Microseconds become milliseconds: 1234 is written as 1.234.
    line += QByteArray::number(double(entry.duration.count()) / 1000.0, 'f', 3);
    line += '\n';
    return line;
}

void AccessLog::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The condition is tested before sleeping, so lines that piled up during a write are taken
        // at once. After a timeout the loop goes on with whatever is there, even nothing.
        m_wake.wait_for(lock, FlushInterval, [this] { return m_stopping || m_queue.size() >= WakeAt; });
        std::deque<Entry> taken;
        taken.swap(m_queue);
        const quint64 dropped = std::exchange(m_dropped, 0);
        // Read under the same lock as the swap: the last batch holds every line queued before the
        // stop.
        const bool stopping = m_stopping;
        lock.unlock();
        QList<QByteArray> lines;
        // The note precedes the batch, though the dropped lines came after it: lines are dropped
        // only while the queue is full.
        if (dropped > 0)
            lines.append("# " + QByteArray::number(dropped) + " lines dropped: the log could not keep up\n");
        for (const Entry &entry : taken)
            lines.append(format(entry));
        if (!lines.isEmpty())
            write(lines);
        if (stopping)
            return;
        lock.lock();
    }
}

void AccessLog::write(const QList<QByteArray> &lines)
{
    if (!ensureOpen())
        return;
    // Whole lines only: a file ends before the line that would take it past the limit.
    QByteArray chunk;
    for (const QByteArray &line : lines) {
        // With a limit of 1048576, 1048500 bytes in file and chunk and a line of 100, the sum is
        // 1048600 and the file is rotated first. The test for more than 0 lets an empty file take
        // a line longer than the limit.
        if (m_size + chunk.size() > 0 && m_size + chunk.size() + line.size() > m_limitBytes) {
            if (!append(chunk))
                return;
            chunk.clear();
            rotate();
            if (!ensureOpen())
                return;
        }
        chunk += line;
    }
    append(chunk);
}

bool AccessLog::append(const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(m_file->fd(), bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (!m_failureReported) {
                qCWarning(zrimHttp).noquote()
                    << Q_FUNC_INFO
                    << QStringLiteral("The access log %1 cannot be written: %2; its lines are dropped until it can")
                           .arg(m_options.path, QString::fromLocal8Bit(::strerror(errno)));
            }
            m_failureReported = true;
            // Closing makes the next batch open the path afresh.
            closeFile();
            return false;
        }
        written += n;
    }
    m_size += written;
    m_failureReported = false;
    return true;
}

bool AccessLog::ensureOpen()
{
    if (m_file)
        return true;
    // Client addresses are no one else's business: the file is the program account's. A
    // FIFO or a device at the path is refused without waiting for it.
    RegularFile file = RegularFile::append(m_options.path, 0640);
    if (!file.isOpen()) {
        if (!m_failureReported) {
            qCWarning(zrimHttp).noquote()
                << Q_FUNC_INFO
                << QStringLiteral("The access log %1 cannot be opened: %2; its lines are dropped until it can")
                       .arg(m_options.path, file.problem());
        }
        m_failureReported = true;
        return false;
    }
    // Bytes from an earlier run count towards the limit too.
    m_size = file.size();
    m_file = std::move(file);
    return true;
}

void AccessLog::rotate()
{
    closeFile();
    // The oldest goes; each other moves one place on; the current file becomes .1.
    const QByteArray oldest = QFile::encodeName(rotated(m_options.path, m_options.files - 1));
    ::unlink(oldest.constData());
    // Runs from old to new so that no rename overwrites a file still to be moved: with 5 files, .3
    // becomes .4 first and the current file .1 last. With 1 file the unlink above removes the
    // current file and the loop does not run.
    for (int index = m_options.files - 2; index >= 0; --index) {
        ::rename(QFile::encodeName(rotated(m_options.path, index)).constData(),
                 QFile::encodeName(rotated(m_options.path, index + 1)).constData());
    }
}

void AccessLog::closeFile()
{
    m_file.reset();
    m_size = 0;
}
