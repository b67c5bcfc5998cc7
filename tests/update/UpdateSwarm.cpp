/*
 * Builds a complete local download source in one call to start(). Each file is written to the seed
 * folder, hashed into a torrent and recorded under its name with its info-hash. The hashes then
 * form the whitelist the tracker is started with, and the seeder joins last, once the tracker
 * accepts connections. The lookups by name depend on what start() recorded.
 */
#include "UpdateSwarm.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>

UpdateSwarm::UpdateSwarm() = default;

UpdateSwarm::~UpdateSwarm()
{
    // The session ends while the tracker it announces to is still running.
    seeder.reset();
    if (tracker.state() != QProcess::NotRunning) {
        tracker.kill();
        tracker.waitForFinished(5000);
    }
}

QString UpdateSwarm::magnet(const QString &fileName) const
{
    // The name must be one given to start(); the map's at() throws for an unknown one.
    const Update &one = update(fileName);
    return QStringLiteral("magnet:?xt=urn:btih:%1&dn=%2&tr=%3")
        .arg(EngineFixture::hexOf(one.hash), one.fileName,
             QString::fromLatin1(QUrl::toPercentEncoding(announceUrl)));
}

bool UpdateSwarm::start(const std::map<QString, QByteArray> &files, int pieceLength)
{
    const QString opentracker = QStandardPaths::findExecutable(QStringLiteral("opentracker"));
    if (opentracker.isEmpty() || !folder.isValid()) {
        qWarning("opentracker is missing: scripts/install-deps --test installs it");
        return false;
    }
    const int trackerPort = EngineFixture::freePortRange(1);
    announceUrl = QStringLiteral("http://127.0.0.1:%1/announce").arg(trackerPort);
    const QString seedFolder = folder.filePath(QStringLiteral("seed"));
    QDir().mkpath(seedFolder);

    QByteArray whitelist;
    for (const auto &[name, content] : files) {
        const QString seedPath = seedFolder + QLatin1Char('/') + name;
        QFile file(seedPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
        file.close();

        lt::file_storage storage;
        lt::add_files(storage, seedPath.toStdString());
        // A v1 torrent has the SHA-1 info-hash that the btih part of the magnet link carries.
        lt::create_torrent creator(storage, pieceLength, lt::create_torrent::v1_only);
        creator.add_tracker(announceUrl.toStdString());
        lt::error_code ec;
        // The storage holds paths relative to the seed folder, so the hasher is given that folder
        // and not the file's own path.
        lt::set_piece_hashes(creator, seedFolder.toStdString(), ec);
        if (ec)
            return false;
        std::vector<char> buffer;
        lt::bencode(std::back_inserter(buffer), creator.generate());
        const QString torrent = folder.filePath(name + QStringLiteral(".torrent"));
        QFile torrentFile(torrent);
        if (!torrentFile.open(QIODevice::WriteOnly))
            return false;
        torrentFile.write(buffer.data(), qint64(buffer.size()));
        torrentFile.close();

        // The hash is read back from the written .torrent, so the whitelist and the magnet link
        // name the torrent that is really seeded.
        const lt::sha1_hash hash = EngineFixture::hashOfTorrent(torrent);
        updates[name] = {name, seedPath, torrent, hash};
        whitelist += EngineFixture::hexOf(hash).toLatin1() + '\n';
    }

    // Debian's opentracker tracks only the info-hashes of its whitelist, which it reads
    // after dropping to an unprivileged user: the folders on the way must let it pass.
    QFile::setPermissions(folder.path(), QFile::permissions(folder.path()) | QFile::ExeOther | QFile::ReadOther);
    QFile list(folder.filePath(QStringLiteral("whitelist")));
    if (!list.open(QIODevice::WriteOnly))
        return false;
    list.write(whitelist);
    list.close();
    list.setPermissions(list.permissions() | QFile::ReadOther);
    tracker.setWorkingDirectory(folder.path());
    tracker.setProcessChannelMode(QProcess::ForwardedChannels);
    // TCP (-p) and UDP (-P) share one port number.
    tracker.start(opentracker, {QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                QString::number(trackerPort), QStringLiteral("-P"), QString::number(trackerPort),
                                QStringLiteral("-w"), list.fileName()});
    if (!tracker.waitForStarted(5000))
        return false;
    // The seeder announces only once the tracker listens; an announce refused before
    // would be retried much later.
    const bool listening = QTest::qWaitFor(
        [&] {
            // Each attempt uses a fresh socket and waits up to 200 ms; attempts repeat until one
            // connects or 10 seconds have passed.
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(trackerPort));
            return probe.waitForConnected(200);
        },
        10000);
    if (!listening)
        return false;

    seeder = std::make_unique<PlainSession>();
    for (const auto &[name, one] : updates) {
        // The save path is the folder that already holds the files, so the content is there from
        // the beginning.
        if (!seeder->seed(one.torrent, seedFolder).is_valid())
            return false;
    }
    return true;
}
