#include "TorrentClients.h"

#include "BencodeValue.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

ExternalTool::Result TorrentClients::aria2c(const QString &torrentPath, const QString &folder, int deadlineMs)
{
    QDir().mkpath(folder);
    // --bt-stop-timeout ends a download that makes no progress, so a stall reports itself
    // before the test's deadline; --seed-time=0 ends it once the file is complete and checked.
    return ExternalTool::run(
        QStringLiteral("aria2c"),
        {QStringLiteral("--no-conf=true"), QStringLiteral("--dir=") + folder, QStringLiteral("--seed-time=0"),
         QStringLiteral("--enable-dht=false"), QStringLiteral("--enable-dht6=false"),
         QStringLiteral("--bt-enable-lpd=false"), QStringLiteral("--enable-peer-exchange=false"),
         QStringLiteral("--file-allocation=none"), QStringLiteral("--summary-interval=0"),
         QStringLiteral("--console-log-level=warn"), QStringLiteral("--bt-stop-timeout=60"),
         QStringLiteral("--check-integrity=true"), torrentPath},
        deadlineMs);
}

ExternalTool::Result TorrentClients::transmission(const QString &torrentPath, const QString &folder,
                                                  const QString &work, int deadlineMs)
{
    const QString config = work + QStringLiteral("/config");
    const QString finished = work + QStringLiteral("/finished");
    const QString script = work + QStringLiteral("/finished.sh");
    QFile::remove(finished);
    QDir().mkpath(folder);
    QDir().mkpath(config);
    ExternalTool::Result failed;
    failed.command = QStringLiteral("transmission-cli ") + torrentPath;
    if (!writeFile(config + QStringLiteral("/settings.json"),
                   R"({"dht-enabled": false, "lpd-enabled": false, "pex-enabled": false,
                       "utp-enabled": false, "port-forwarding-enabled": false,
                       "peer-port-random-on-start": true, "rpc-enabled": false})")
        || !writeFile(script, "#!/bin/sh\ntouch '" + QFile::encodeName(finished) + "'\n")
        || !QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        failed.error = "cannot write transmission's settings in " + work.toUtf8();
        return failed;
    }
    ExternalTool client(QStringLiteral("transmission-cli"),
                        {QStringLiteral("--config-dir"), config, QStringLiteral("--download-dir"), folder,
                         QStringLiteral("--finish"), script, QStringLiteral("--no-portmap"), torrentPath});
    (void)QTest::qWaitFor([&] { return QFile::exists(finished) || !client.isRunning(); }, deadlineMs);
    const bool completed = QFile::exists(finished);
    ExternalTool::Result result = client.stop();
    // Its own exit code after being stopped says nothing; completion is what counts.
    result.finished = completed;
    result.crashed = false;
    result.exitCode = completed ? 0 : 1;
    return result;
}

QByteArray TorrentClients::withoutWebSeed(const QByteArray &torrent)
{
    const BencodeValue decoded = BencodeValue::decode(torrent);
    if (decoded.type != BencodeValue::Type::Dictionary)
        return {};
    // Keys stay in their canonical order; every other value keeps its exact bytes.
    QByteArray text = "d";
    for (auto it = decoded.dictionary.begin(); it != decoded.dictionary.end(); ++it) {
        if (it.key() == "url-list")
            continue;
        text += QByteArray::number(it.key().size()) + ':' + it.key() + it.value().raw;
    }
    return text + 'e';
}
