/*
 * Hands out ports by moving a cursor through a block that this process holds by a file lock.
 * take() asks lockBlock() for another block when the rest of the current one is too short, and
 * passes over a run in which isFree() finds a port in use. lockBlock() keeps its list of held
 * blocks in an unguarded static, so it relies on take() holding the mutex.
 */
#include "TestPorts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QMutex>
#include <QTcpServer>
#include <QUdpSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int kBlockSize = 100;
constexpr int kFirstPort = 10000;
constexpr int kEndPort = 65500;

struct Range
{
    int first = 32768;
    int last = 60999;
};

// The kernel's ephemeral range (net.ipv4.ip_local_port_range), or Linux's default.
Range ephemeralRange()
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    Range range;
    if (!file.open(QIODevice::ReadOnly))
        return range;
    // simplified() turns the tab and the final newline into plain separators. value() gives an
    // empty field where one is missing, toInt() then fails, and the default range is used.
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    bool firstOk = false;
    bool lastOk = false;
    const Range read{fields.value(0).toInt(&firstOk), fields.value(1).toInt(&lastOk)};
    return firstOk && lastOk ? read : range;
}

QList<int> candidateBlocks()
{
    const Range ephemeral = ephemeralRange();
    QList<int> blocks;
    for (int first = kFirstPort; first + kBlockSize <= kEndPort; first += kBlockSize) {
        // Both ends of the range count as ephemeral. With 32768 to 60999, block 32600 stays
        // because it ends at 32699, 32700 to 60900 drop out, and 61000 is the next one kept.
        if (first + kBlockSize <= ephemeral.first || first > ephemeral.last)
            blocks.append(first);
    }
    return blocks;
}

// Locks a block no other test holds, starting at a place of its own so that test processes
// seldom try the same locks; the descriptor stays open for the life of the process.
int lockBlock(QString *why)
{
    const QString folder = QStringLiteral(ZRIM_TEST_PORT_LOCKS);
    if (!QDir().mkpath(folder)) {
        *why = QStringLiteral("cannot make %1").arg(folder);
        return 0;
    }
    static QList<int> held;
    const QList<int> blocks = candidateBlocks();
    // With the default range there are 272 blocks, so process 1000 starts at index 184, port
    // 28400. The empty case is split off to avoid a modulo by zero.
    const int start = blocks.isEmpty() ? 0 : int(QCoreApplication::applicationPid() % blocks.size());
    for (int i = 0; i < blocks.size(); ++i) {
        const int first = blocks.at((start + i) % blocks.size());
        if (held.contains(first))
            continue;
        const QByteArray path = QFile::encodeName(QStringLiteral("%1/%2.lock").arg(folder).arg(first));
        // O_CLOEXEC keeps programs started by the test from inheriting the descriptor, which would
        // hold the lock after the test has ended.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            held.append(first);
            return first;
        }
        ::close(fd);
    }
    *why = QStringLiteral("every block of ports is held by other tests");
    return 0;
}

bool isFree(int port)
{
    // Both sockets close on return, so the answer holds for this moment only; the block's lock is
    // what keeps other tests away afterwards.
    QTcpServer tcp;
    QUdpSocket udp;
    return tcp.listen(QHostAddress::Any, quint16(port)) && udp.bind(QHostAddress::Any, quint16(port));
}

} // namespace

int TestPorts::take(int count)
{
    static QMutex mutex;
    static int next = 0;
    static int blockEnd = 0;
    const QMutexLocker lock(&mutex);
    if (count < 1 || count > kBlockSize) {
        qWarning("TestPorts::take: %d ports cannot come from one block", count);
        return 0;
    }
    for (;;) {
        // A run never spans two blocks: with 10095 next in block 10000, take(11) would end past
        // 10100, so the last five ports are given up.
        if (next + count > blockEnd) {
            QString why;
            next = lockBlock(&why);
            if (next == 0) {
                qWarning("no %d free ports: %s", count, qPrintable(why));
                return 0;
            }
            blockEnd = next + kBlockSize;
        }
        bool allFree = true;
        for (int port = next; port < next + count && allFree; ++port)
            allFree = isFree(port);
        const int first = next;
        // The cursor moves on even when a port was busy: if 10004 is taken, a run of 11 from 10000
        // is dropped whole and the next try starts at 10011.
        next += count;
        if (allFree)
            return first;
    }
}
