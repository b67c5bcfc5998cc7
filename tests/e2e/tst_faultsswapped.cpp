#include "PeerProbe.h"
#include "ProgramSandbox.h"
#include "PublishedFolder.h"
#include "TorrentFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cstdio>

namespace {

constexpr int kDeadlineMs = 60000;
constexpr qint64 kFilmSize = 3 * 1024 * 1024 + 123;
// Fetches of the old info-hash once the program has said what it did with the file.
constexpr int kFetchesAfter = 5;

enum class Swap {
    LinkToPrivate,       // a symbolic link to a private file of the same size
    FolderLinkToPrivate, // its folder a symbolic link to a private folder with a file of that name and size
    OtherBytes,          // another file of the same size renamed over it
    OtherBytesDated,     // the same, its modification time set before the .torrent's
    Resized,             // bytes appended
    Touched,             // the same bytes, modified after its .torrent was made
};

// A private file (mode 0600) of the film's size, modified an hour before the film's
// .torrent was made: by its size and time it would pass for the film.
bool writePrivate(const QString &path, const QDateTime &torrentMade)
{
    QFile file(path);
    const QByteArray secret = QByteArray("not for the network\n").repeated(int(kFilmSize / 20) + 1).left(kFilmSize);
    return file.open(QIODevice::WriteOnly) && file.write(secret) == kFilmSize
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && file.setFileTime(torrentMade.addSecs(-3600), QFileDevice::FileModificationTime);
}

bool renamed(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

Q_DECLARE_METATYPE(Swap)

// A published file replaced while the program was stopped: after the start nothing but the
// file that was hashed is ever served under its info-hash, over HTTP or to peers, and the
// log says what became of the file, with its path.
class TestFaultsSwapped : public QObject
{
    Q_OBJECT

private slots:
    void swappedWhileStopped_data();
    void swappedWhileStopped();

private:
    // Publishes the film in a first run and returns its info-hash (empty on failure).
    QByteArray publishFirst();
    bool apply(Swap swap);

    std::unique_ptr<ProgramSandbox> sandbox;
    QString program;
    QString films;
    QString film;
    QString privateDir;
    QByteArray content;
    QDateTime torrentMade;
    quint16 port = 0;
    int peerPort = 0;
};

QByteArray TestFaultsSwapped::publishFirst()
{
    ProgramProcess *run = sandbox->start(program);
    if (!sandbox->waitUntilServing(run, kDeadlineMs))
        return {};
    QByteArray hash;
    const bool served = QTest::qWaitFor(
        [&] {
            const PublishedFolder::TorrentsFolder torrents = PublishedFolder::readTorrents(program, QFileInfo(film).path());
            if (torrents.torrents.size() != 1)
                return false;
            hash = torrents.torrents.first().infoHash;
            bool ok = false;
            return PublishedFolder::fetch(port, hash, &ok) == content && ok
                && PeerProbe::ask(peerPort, QByteArray::fromHex(hash)) == PeerProbe::Answer::Seeding;
        },
        kDeadlineMs);
    if (!served || !run->terminate(kDeadlineMs)) {
        std::fprintf(stderr, "%s\n", run->tail().constData());
        return {};
    }
    const QStringList torrents = QDir(program + QStringLiteral("/torrents")).entryList({QStringLiteral("*.torrent")});
    torrentMade = QFileInfo(program + QStringLiteral("/torrents/") + torrents.value(0)).lastModified();
    return hash;
}

bool TestFaultsSwapped::apply(Swap swap)
{
    switch (swap) {
    case Swap::LinkToPrivate: {
        const QString secret = privateDir + QStringLiteral("/secret.txt");
        return writePrivate(secret, torrentMade) && renamed(film, film + QStringLiteral(".aside"))
            && QFile::link(secret, film);
    }
    case Swap::FolderLinkToPrivate: {
        const QString folder = QFileInfo(film).path();
        return writePrivate(privateDir + QStringLiteral("/film.mp4"), torrentMade)
            && renamed(folder, folder + QStringLiteral(".aside")) && QFile::link(privateDir, folder);
    }
    case Swap::OtherBytes:
    case Swap::OtherBytesDated: {
        const QString other = writeMediaFile(privateDir, QStringLiteral("other.mp4"), kFilmSize, 77);
        QFile dated(other);
        if (other.isEmpty()
            || (swap == Swap::OtherBytesDated
                && !(dated.open(QIODevice::ReadWrite)
                     && dated.setFileTime(torrentMade.addSecs(-3600), QFileDevice::FileModificationTime))))
            return false;
        return renamed(other, film);
    }
    case Swap::Resized: {
        QFile file(film);
        return file.open(QIODevice::Append) && file.write(QByteArray(1000, 'x')) == 1000;
    }
    case Swap::Touched: {
        QFile file(film);
        return file.open(QIODevice::ReadWrite)
            && file.setFileTime(torrentMade.addSecs(2), QFileDevice::FileModificationTime);
    }
    }
    return false;
}

void TestFaultsSwapped::swappedWhileStopped_data()
{
    QTest::addColumn<Swap>("swap");
    // What the log says of the file, after its path; empty when it is served as before.
    QTest::addColumn<QString>("said");
    // Whether the file is published again, under another info-hash.
    QTest::addColumn<bool>("republished");

    const QString changed = QStringLiteral(" changed since its .torrent was made");
    QTest::newRow("a symbolic link to a private file")
        << Swap::LinkToPrivate << QStringLiteral(" is left out, as a scan would leave it out: a symbolic link")
        << false;
    QTest::newRow("its folder a symbolic link to a private folder")
        << Swap::FolderLinkToPrivate
        << QStringLiteral(" is left out, as a scan would leave it out: reached through the symbolic link") << false;
    QTest::newRow("other bytes of the same size") << Swap::OtherBytes << changed << true;
    QTest::newRow("other bytes of the same size, dated before") << Swap::OtherBytesDated << changed << true;
    QTest::newRow("another size") << Swap::Resized << changed << true;
    QTest::newRow("the same bytes, modified later") << Swap::Touched << QString() << false;
}

void TestFaultsSwapped::swappedWhileStopped()
{
    QFETCH(Swap, swap);
    QFETCH(QString, said);
    QFETCH(bool, republished);
    sandbox = std::make_unique<ProgramSandbox>();
    QVERIFY(sandbox->isValid());
    // No watcher: what the start does, not a rescan, decides.
    program = sandbox->makeProgramFolder({{QStringLiteral("AutoPublishSeconds"), 0}});
    QVERIFY(!program.isEmpty());
    port = quint16(ProgramSandbox::setting(program, QStringLiteral("httpport")).toInt());
    peerPort = ProgramSandbox::setting(program, QStringLiteral("port")).toInt();
    films = sandbox->path(QStringLiteral("films"));
    privateDir = sandbox->path(QStringLiteral("private"));
    QVERIFY(QDir().mkpath(films + QStringLiteral("/sub")) && QDir().mkpath(privateDir));
    film = writeMediaFile(films + QStringLiteral("/sub"), QStringLiteral("film.mp4"), kFilmSize, 5);
    QVERIFY(!film.isEmpty());
    QFile written(film);
    QVERIFY(written.open(QIODevice::ReadOnly));
    content = written.readAll();
    written.close();
    QVERIFY(ProgramSandbox::writeCatalogue(program, {ProgramSandbox::scanForCatalogue(films, {QStringLiteral("mp4")})}));

    const QByteArray hash = publishFirst();
    QVERIFY(!hash.isEmpty());
    QVERIFY(apply(swap));
    QFile now(film);
    QVERIFY(now.open(QIODevice::ReadOnly));
    const QByteArray nowContent = now.readAll();
    now.close();

    ProgramProcess *run = sandbox->start(program);
    QVERIFY2(sandbox->waitUntilServing(run, kDeadlineMs), run->tail().constData());
    bool ok = false;
    if (said.isEmpty()) {
        // Served and seeded under its info-hash once its pieces have been checked.
        const bool served = QTest::qWaitFor(
            [&] {
                return PublishedFolder::fetch(port, hash, &ok) == content && ok
                    && PeerProbe::ask(peerPort, QByteArray::fromHex(hash)) == PeerProbe::Answer::Seeding;
            },
            kDeadlineMs);
        QVERIFY2(served, run->tail().constData());
        QVERIFY2(run->log().indexOf(" changed since its .torrent was made") < 0, run->tail().constData());
        QVERIFY2(run->terminate(kDeadlineMs), run->tail().constData());
        return;
    }

    // Never served under the old info-hash, while the start goes on and after it said why.
    const QByteArray line = QFile::encodeName(film) + said.toUtf8();
    const bool reported = QTest::qWaitFor(
        [&] {
            const QByteArray body = PublishedFolder::fetch(port, hash, &ok);
            if (ok || !body.isEmpty())
                return true;
            return run->log().contains(line);
        },
        kDeadlineMs);
    QVERIFY2(reported && !ok, run->tail().constData());
    for (int fetch = 0; fetch < kFetchesAfter; ++fetch) {
        QVERIFY(PublishedFolder::fetch(port, hash, &ok).isEmpty());
        QVERIFY(!ok);
    }
    // Nor is it seeded: a peer would get the bytes that stand at the path now.
    QCOMPARE(PeerProbe::ask(peerPort, QByteArray::fromHex(hash)), PeerProbe::Answer::NotSeeding);
    if (republished) {
        // Hashed again, and served as it is now under its new info-hash.
        QByteArray newHash;
        const bool servedAnew = QTest::qWaitFor(
            [&] {
                const PublishedFolder::TorrentsFolder torrents = PublishedFolder::readTorrents(program, QFileInfo(film).path());
                if (torrents.torrents.size() != 1 || torrents.torrents.first().infoHash == hash)
                    return false;
                newHash = torrents.torrents.first().infoHash;
                return PublishedFolder::fetch(port, newHash, &ok) == nowContent && ok;
            },
            kDeadlineMs);
        QVERIFY2(servedAnew, run->tail().constData());
        QVERIFY(PublishedFolder::fetch(port, hash, &ok).isEmpty() && !ok);
    }
    QVERIFY2(run->terminate(kDeadlineMs), run->tail().constData());
}

QTEST_GUILESS_MAIN(TestFaultsSwapped)
#include "tst_faultsswapped.moc"
