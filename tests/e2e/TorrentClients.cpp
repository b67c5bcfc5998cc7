/*
 * Runs aria2c and transmission-cli as child processes through ExternalTool, and rewrites .torrent
 * bytes to take away chosen sources. The aria2c pair differs only in whether the call waits, since
 * both build their arguments in one helper. A transmission run lives in its work folder:
 * startTransmission writes the settings and a finish script there, the script leaves a marker
 * file, and transmissionFinished looks for that marker. The caller must therefore pass the same
 * work path to both. transmission() chains start, wait and stop, then derives its result from the
 * marker.
 */
#include "TorrentClients.h"

#include "BencodeValue.h"
#include "ProgramSandbox.h"
#include "TestPorts.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTest>

namespace {

// Truncates what was there. A short write counts as failure, because the byte count must match
// exactly.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Probes by making a real TCP connection, which is dropped when the socket goes out of scope; one
// call may block for up to a second.
bool listens(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

// Applies to each attempt, so a client that stays up without listening costs about 30 seconds over
// the three.
constexpr int kListenWaitMs = 10000;
constexpr int kStartAttempts = 3;

QStringList aria2cArguments(const QString &torrentPath, const QString &folder, const QStringList &extra)
{
    QDir().mkpath(folder);
    // --bt-stop-timeout ends a download that makes no progress, so a stall reports itself
    // before the test's deadline; --seed-time=0 ends it once the file is complete and checked.
    return QStringList{QStringLiteral("--no-conf=true"), QStringLiteral("--dir=") + folder,
                       QStringLiteral("--seed-time=0"), QStringLiteral("--enable-dht=false"),
                       QStringLiteral("--enable-dht6=false"), QStringLiteral("--bt-enable-lpd=false"),
                       QStringLiteral("--enable-peer-exchange=false"), QStringLiteral("--file-allocation=none"),
                       QStringLiteral("--summary-interval=0"), QStringLiteral("--console-log-level=warn"),
                       QStringLiteral("--bt-stop-timeout=60"), QStringLiteral("--check-integrity=true")}
           + extra + QStringList{torrentPath};
}

} // namespace

ExternalTool::Result TorrentClients::aria2c(const QString &torrentPath, const QString &folder, int deadlineMs,
                                            const QStringList &extra)
{
    return ExternalTool::run(QStringLiteral("aria2c"), aria2cArguments(torrentPath, folder, extra), deadlineMs);
}

std::unique_ptr<ExternalTool> TorrentClients::startAria2c(const QString &torrentPath, const QString &folder,
                                                          const QStringList &extra)
{
    return std::make_unique<ExternalTool>(QStringLiteral("aria2c"), aria2cArguments(torrentPath, folder, extra));
}

std::unique_ptr<ExternalTool> TorrentClients::startTransmission(const QString &torrentPath, const QString &folder,
                                                              const QString &work, QByteArray *error,
                                                              int downloadLimitKilobytes)
{
    // Begins with a comma because it is spliced in after the last fixed setting: 200 gives ,
    // "speed-limit-down-enabled": true, "speed-limit-down": 200 and the closing brace follows.
    // Zero or less adds nothing.
    const QByteArray limit = downloadLimitKilobytes > 0
                                 ? R"(, "speed-limit-down-enabled": true, "speed-limit-down": )"
                                       + QByteArray::number(downloadLimitKilobytes)
                                 : QByteArray();
    const QString config = work + QStringLiteral("/config");
    const QString script = work + QStringLiteral("/finished.sh");
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        // Each attempt starts from an empty work folder. A marker left by an earlier run would
        // make transmissionFinished true before anything was downloaded.
        QDir(work).removeRecursively();
        QDir().mkpath(folder);
        QDir().mkpath(config);
        // transmission's own random pick can land on a port an earlier connection still holds;
        // it then listens nowhere, and a seeder that dials it never reaches it.
        const quint16 port = quint16(TestPorts::take(1));
        // The chain stops at the first step that fails, and such a failure returns at once instead
        // of using up another attempt. The script needs its execute bit because the client is
        // handed its path to run.
        if (port == 0
            || !writeFile(config + QStringLiteral("/settings.json"),
                          R"({"dht-enabled": false, "lpd-enabled": false, "pex-enabled": false,
                              "utp-enabled": false, "port-forwarding-enabled": false,
                              "peer-port-random-on-start": false, "peer-port": )"
                              + QByteArray::number(port) + R"(, "rpc-enabled": false)" + limit + "}")
            || !writeFile(script, "#!/bin/sh\ntouch '" + QFile::encodeName(work + QStringLiteral("/finished")) + "'\n")
            || !QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            *error = "cannot write transmission's settings in " + work.toUtf8();
            return nullptr;
        }
        // The wait below also ends when the client dies, so isRunning is asked once more after it:
        // an answer on the port could come from another process that holds it.
        auto client = std::make_unique<ExternalTool>(
            QStringLiteral("transmission-cli"),
            QStringList{QStringLiteral("--config-dir"), config, QStringLiteral("--download-dir"), folder,
                        QStringLiteral("--finish"), script, QStringLiteral("--no-portmap"), torrentPath});
        // Taken by someone else between the pick and transmission's bind: another port.
        if (QTest::qWaitFor([&] { return listens(port) || !client->isRunning(); }, kListenWaitMs)
            && client->isRunning())
            return client;
        *error = "transmission-cli did not listen on port " + QByteArray::number(port) + ": "
                 + stopTransmission(*client).describe();
    }
    // Every attempt failed; error keeps the reason of the last one.
    return nullptr;
}

bool TorrentClients::transmissionFinished(const QString &work)
{
    return QFile::exists(work + QStringLiteral("/finished"));
}

ExternalTool::Result TorrentClients::stopTransmission(ExternalTool &client)
{
    ExternalTool::Result result = client.stop();
    // Its progress line is rewritten many times a second; what is left says what went wrong.
    for (QByteArray *channel : {&result.output, &result.error}) {
        QByteArray said;
        // Carriage returns become line breaks first, so each rewrite of the progress line can be
        // dropped by itself: "Progress: 1%\rProgress: 2%\nfailed" leaves "failed\n".
        for (const QByteArray &line : channel->replace('\r', '\n').split('\n')) {
            if (!line.trimmed().isEmpty() && !line.contains("Progress:"))
                said += line + '\n';
        }
        *channel = said;
    }
    return result;
}

ExternalTool::Result TorrentClients::transmission(const QString &torrentPath, const QString &folder,
                                                  const QString &work, int deadlineMs)
{
    QByteArray error;
    const std::unique_ptr<ExternalTool> client = startTransmission(torrentPath, folder, work, &error);
    if (!client) {
        // No process ran, so the result is filled by hand to let a failed test show the command
        // and the reason.
        ExternalTool::Result failed;
        failed.command = QStringLiteral("transmission-cli ") + torrentPath;
        failed.error = error;
        return failed;
    }
    (void)QTest::qWaitFor([&] { return transmissionFinished(work) || !client->isRunning(); }, deadlineMs);
    // Read before the stop, so a download that completes while the client is shutting down does
    // not count. The wait's own result is no help, as it is also true when the client ended early.
    const bool completed = transmissionFinished(work);
    ExternalTool::Result result = stopTransmission(*client);
    // Its own exit code after being stopped says nothing; completion is what counts.
    result.finished = completed;
    result.crashed = false;
    result.exitCode = completed ? 0 : 1;
    return result;
}

// Copies the top-level entries whose keys are not listed; a listed key that is absent changes
// nothing. Dropping "foo" from d3:bar1:x3:fooi1ee gives d3:bar1:xe.
QByteArray TorrentClients::without(const QByteArray &torrent, const QList<QByteArray> &keys)
{
    const BencodeValue decoded = BencodeValue::decode(torrent);
    if (decoded.type != BencodeValue::Type::Dictionary)
        return {};
    // Keys stay in their canonical order; every other value keeps its exact bytes.
    QByteArray text = "d";
    for (auto it = decoded.dictionary.begin(); it != decoded.dictionary.end(); ++it) {
        if (keys.contains(it.key()))
            continue;
        // The raw bytes are reused instead of encoding the value again, since the info-hash is
        // taken over the exact bytes of the info dictionary.
        text += QByteArray::number(it.key().size()) + ':' + it.key() + it.value().raw;
    }
    return text + 'e';
}

QByteArray TorrentClients::withoutWebSeed(const QByteArray &torrent)
{
    return without(torrent, {QByteArrayLiteral("url-list")});
}

// Both keys have to go, because either one alone can still name a tracker.
QByteArray TorrentClients::withoutTrackers(const QByteArray &torrent)
{
    return without(torrent, {QByteArrayLiteral("announce"), QByteArrayLiteral("announce-list")});
}
