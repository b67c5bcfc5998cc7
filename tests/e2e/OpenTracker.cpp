/*
 * Runs one opentracker process on loopback for a test and asks it over HTTP what it tracks.
 * start() writes the whitelist and the configuration into the temporary folder, launches the
 * program there and returns true once its port takes connections. setWhitelist() rewrites the same
 * list file and then signals the process. scrape() and listedTorrents() both go through httpGet()
 * and report a missing answer in their results, not as an error. The folder, the process and the
 * port are the shared state; the port is 0 until start() takes one.
 */
#include "OpenTracker.h"

#include "BencodeValue.h"
#include "ProgramSandbox.h"
#include "TestPorts.h"

#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

namespace {

constexpr int kDeadlineMs = 10000;

// A one-shot HTTP/1.0 GET on loopback; the body, empty on failure.
QByteArray httpGet(int port, const QByteArray &target)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(2000))
        return {};
    socket.write("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    // Without keep-alive an HTTP/1.0 server ends its answer by closing the connection, which ends
    // this loop. Two seconds of silence end it too, with whatever came by then.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(2000))
        answer += socket.readAll();
    // Bytes that arrived together with the close may still be buffered when the loop ends.
    answer += socket.readAll();
    const qsizetype bodyStart = answer.indexOf("\r\n\r\n");
    return bodyStart < 0 ? QByteArray() : answer.mid(bodyStart + 4);
}

} // namespace

OpenTracker::OpenTracker() = default;

OpenTracker::~OpenTracker()
{
    // The tracker works inside folder, so it is stopped before the members, and the folder with
    // them, are destroyed.
    stop();
}

QString OpenTracker::announceUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/announce").arg(trackerPort);
}

bool OpenTracker::writeWhitelist(const QList<QByteArray> &infoHashes)
{
    // It reads the list after dropping to an unprivileged user: the folder must let it pass.
    QFile::setPermissions(folder.path(), QFile::permissions(folder.path()) | QFile::ExeOther | QFile::ReadOther);
    QFile list(folder.filePath(QStringLiteral("whitelist")));
    // WriteOnly truncates, so the new list replaces the old one as a whole.
    if (!list.open(QIODevice::WriteOnly))
        return false;
    // One line of lower-case hexadecimal per torrent: 20 bytes become 40 digits.
    for (const QByteArray &hash : infoHashes)
        list.write(hash.toHex() + '\n');
    list.close();
    return list.setPermissions(list.permissions() | QFile::ReadOther);
}

bool OpenTracker::start(const QList<QByteArray> &infoHashes)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("opentracker"));
    if (program.isEmpty() || !folder.isValid() || !writeWhitelist(infoHashes))
        return false;
    // Its statistics answer loopback only.
    QFile config(folder.filePath(QStringLiteral("opentracker.conf")));
    if (!config.open(QIODevice::WriteOnly) || config.write("access.stats 127.0.0.1\n") <= 0)
        return false;
    config.close();
    // Taken after the files are written, so a setup that fails there uses up no port.
    trackerPort = TestPorts::take(1);
    process = std::make_unique<QProcess>();
    process->setWorkingDirectory(folder.path());
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardOutputFile(folder.filePath(QStringLiteral("opentracker.log")));
    // The same number serves TCP (-p) and UDP (-P) announces.
    process->start(program, {QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                             QString::number(trackerPort), QStringLiteral("-P"), QString::number(trackerPort),
                             QStringLiteral("-w"), folder.filePath(QStringLiteral("whitelist")),
                             QStringLiteral("-f"), config.fileName()});
    if (!process->waitForStarted(kDeadlineMs))
        return false;
    // Announces refused before it listens would be retried only much later.
    return QTest::qWaitFor(
        [this] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(trackerPort));
            // A tracker that exits early, say because its port is in use, ends the wait at once;
            // the state check after the wait then turns that into false.
            return probe.waitForConnected(200) || process->state() != QProcess::Running;
        },
        kDeadlineMs)
        && process->state() == QProcess::Running;
}

bool OpenTracker::setWhitelist(const QList<QByteArray> &infoHashes)
{
    if (!isRunning() || !writeWhitelist(infoHashes))
        return false;
    ::kill(pid_t(process->processId()), SIGHUP);
    // The signal is only sent here. The tracker rereads the list in its own time, so a test that
    // depends on the new list must wait for its effect.
    return true;
}

void OpenTracker::stop()
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->kill();
    process->waitForFinished(kDeadlineMs);
}

bool OpenTracker::isRunning() const
{
    return process && process->state() == QProcess::Running;
}

int OpenTracker::listedTorrents() const
{
    // The first line of this statistic is the count.
    const QByteArray answer = httpGet(trackerPort, "/stats?mode=torr");
    bool isNumber = false;
    // An empty body is no number and gives -1, so a tracker that does not answer is not mistaken
    // for one that lists 0 torrents.
    const int count = answer.left(answer.indexOf('\n')).trimmed().toInt(&isNumber);
    return isNumber ? count : -1;
}

OpenTracker::Scrape OpenTracker::scrape(const QByteArray &infoHash) const
{
    Scrape result;
    QByteArray escaped;
    // Each byte is escaped, printable or not, so none needs a special case: 0x0a becomes %0a, and
    // 20 bytes become 60 characters.
    for (const char byte : infoHash)
        escaped += '%' + QByteArray(1, byte).toHex();
    const BencodeValue answer = BencodeValue::decode(httpGet(trackerPort, "/scrape?info_hash=" + escaped));
    const BencodeValue files = answer["files"];
    if (!files.isValid())
        return result;
    // This says only that the reply had a files dictionary, not that the torrent is in it.
    result.answered = true;
    const BencodeValue entry = files[infoHash];
    result.complete = int(entry["complete"].integer);
    result.incomplete = int(entry["incomplete"].integer);
    result.downloaded = int(entry["downloaded"].integer);
    return result;
}
