#include "CatalogueFixture.h"
#include "OpenTracker.h"
#include "TorrentFiles.h"

#include "../engine/MessageLog.h"

#include "engine/TorrentManager.h"
#include "publish/CatalogueStateFile.h"
#include "publish/FileTreeModel.h"
#include "publish/PublicationCatalogue.h"
#include "publish/TorrentFolder.h"
#include "util/FileIdentity.h"
#include "util/InfoHash.h"
#include "util/Utf8Locale.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <fstream>
#include <iterator>

namespace {

const int creationDeadlineMs = 60000;

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The .torrent of a media file where the catalogue keeps it, made with the library directly
// (faster than the worker for many files), announcing to the tracker when one is given;
// false when it could not be written.
bool writeTorrentFor(const QString &key, const QString &mediaPath, const QString &tracker = QString())
{
    lt::file_storage storage;
    lt::add_files(storage, mediaPath.toStdString());
    lt::create_torrent creator(storage, 16384, lt::create_torrent::v1_only);
    if (!tracker.isEmpty())
        creator.add_tracker(tracker.toStdString());
    lt::error_code ec;
    lt::set_piece_hashes(creator, QFileInfo(mediaPath).path().toStdString(), ec);
    if (ec)
        return false;
    QDir().mkpath(TorrentFolder::torrentsDirPath());
    std::ofstream out(TorrentFolder::torrentFilePath(key, mediaPath).toStdString(), std::ios::binary);
    lt::bencode(std::ostream_iterator<char>(out), creator.generate());
    return bool(out);
}

// A small HTTP tracker on loopback that answers every announce with no peers and records the
// info-hash, the event and when it came.
class CountingTracker : public QObject
{
public:
    struct Announce
    {
        QString hash;
        // The event of the announce: "started", "stopped", or empty for a plain one.
        QByteArray event;
        qint64 at = 0;
    };

    CountingTracker()
    {
        clock.start();
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/announce").arg(server.serverPort()); }
    QList<Announce> announces;
    QElapsedTimer clock;

private:
    void answer(QTcpSocket *socket)
    {
        const QByteArray request = socket->peek(8192);
        if (!request.contains("\r\n\r\n"))
            return;
        socket->readAll();
        const QByteArray target = request.split(' ').value(1);
        const QByteArray query = target.mid(target.indexOf('?') + 1);
        Announce announce;
        announce.at = clock.elapsed();
        for (const QByteArray &pair : query.split('&')) {
            const int equals = pair.indexOf('=');
            const QByteArray name = pair.left(equals);
            const QByteArray value = QByteArray::fromPercentEncoding(pair.mid(equals + 1));
            if (name == "info_hash")
                announce.hash = QString::fromLatin1(value.toHex().toUpper());
            else if (name == "event")
                announce.event = value;
        }
        if (target.startsWith("/announce") && !announce.hash.isEmpty())
            announces.append(announce);
        const QByteArray body = "d8:intervali1800e12:min intervali1800e5:peers0:e";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer server;
};

// Listed/a.mkv made public and stored, and the engine started again with nothing loaded;
// Early/b.mkv written beside it, not public.
void storeListedBesideEarly(CatalogueFixture &fixture)
{
    fixture.writeMedia(QStringLiteral("Listed/a.mkv"), 20000, 1);
    fixture.writeMedia(QStringLiteral("Early/b.mkv"), 20000, 2);
    fixture.newCatalogue()->publicDir(fixture.path(QStringLiteral("Listed")));
    fixture.restart();
}

} // namespace

// model.state and the load: what a publish writes, a new catalogue reads back, seeding the files
// whose .torrent is there and queueing the others; the load in turns of the event loop and the
// requests that arrive between them; the announces after a load.
class TestCatalogueLoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reloadSeedsAndQueues();
    void saveBeforeTheFirstLoadKeepsTheCatalogue();
    void removalBeforeTheFirstLoadStaysRemoved();
    void loadInSlicesListsAndServesEveryFileOnce();
    void requestsDuringALoadSeeTheWholeCatalogue();
    void damagedFileKeepsWhatIsWhole();
    void reannouncesInBatchesOfFive();
    void reannounceBatchesGrowWithTheCatalogue();
    void watchedFileIsPublishedOnceItSettles();
};

void TestCatalogueLoad::initTestCase()
{
    useUtf8CharacterType();
}

void TestCatalogueLoad::reloadSeedsAndQueues()
{
    CatalogueFixture fixture;
    const QString dir = fixture.path(QStringLiteral("Films"));
    const QStringList media = {
        fixture.writeMedia(QStringLiteral("Films/a.mkv"), 40000, 1),
        fixture.writeMedia(QStringLiteral("Films/x/b.mp4"), 40000, 2),
        fixture.writeMedia(QStringLiteral("Films/x/y/c.mkv"), 40000, 3),
    };
    {
        MessageLog log;
        PublicationCatalogue *first = fixture.newCatalogue(false);
        QSignalSpy loaded(first, &PublicationCatalogue::dirListLoaded);
        QVERIFY(fixture.load());
        // No file yet: an empty catalogue.
        QCOMPARE(log.count(QStringLiteral("Can't open: ") + fixture.statePath()), 1);
        QCOMPARE(loaded.size(), 0);
        QCOMPARE(first->dirCount(), 0);
    }
    PublicationCatalogue *first = fixture.catalogue();
    QSignalSpy published(first, &PublicationCatalogue::torrentPubliced);
    first->publicDir(dir);
    QTRY_COMPARE_WITH_TIMEOUT(published.size(), 3, creationDeadlineMs);
    const QStringList directories = first->dirModels(dir).value(0)->directories();
    QCOMPARE(directories, (QStringList{dir + "/x", dir + "/x/y"}));
    const QString key = PublicationCatalogue::dirKey(dir);
    const QString missing = TorrentFolder::torrentFilePath(key, media.at(1));
    QVERIFY(QFile::remove(missing));
    // A run killed while it wrote that .torrent left its unfinished copy.
    const QString unfinished = missing + QStringLiteral(".part3f2a91c");
    QFile partial(unfinished);
    QVERIFY(partial.open(QIODevice::WriteOnly) && partial.write("d8:announce") > 0);
    partial.close();

    fixture.restart();
    PublicationCatalogue *catalogue = fixture.newCatalogue(false);
    QSignalSpy loaded(catalogue, &PublicationCatalogue::dirListLoaded);
    QSignalSpy publiced(catalogue, &PublicationCatalogue::torrentPubliced);
    QVERIFY(fixture.load());
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(loaded.at(0).at(0).toStringList(), QStringList{dir});
    QVERIFY(!QFile::exists(unfinished));
    // The two with a .torrent are seeded again at once, with "/" paths.
    QCOMPARE(publiced.size(), 2);
    for (int i : {0, 1}) {
        const QString file = media.at(i == 0 ? 0 : 2);
        const QString torrentPath = TorrentFolder::torrentFilePath(key, file);
        QCOMPARE(publiced.at(i).at(0).toString(), hashTextOf(torrentPath));
        QCOMPARE(publiced.at(i).at(1).toString(), torrentPath);
        QCOMPARE(publiced.at(i).at(2).toString(), file);
        // What the HTTP server is to serve under the info-hash: the file as the load found it.
        QVERIFY(publiced.at(i).at(3).value<FileIdentity>() == FileIdentity::ofPath(file));
        QVERIFY(fixture.engineFolder().engine()->findTorrent(hashFromText(hashTextOf(torrentPath))).is_valid());
    }
    FileTreeModel *model = catalogue->dirModels(dir).value(0);
    fixture.checkModels();
    QCOMPARE(catalogue->shownModel(), model);
    QCOMPARE(model->directories(), directories);
    QCOMPARE(model->mediaFiles().size(), 3);
    QCOMPARE(CatalogueFixture::rowTexts(model, media.at(0)).value(2), QStringLiteral("Publiced"));
    QCOMPARE(CatalogueFixture::rowTexts(model, media.at(1)).value(2), QStringLiteral("Public..."));
    QCOMPARE(catalogue->waitingFileCount(), 1);
    // The one without is created a moment later.
    QTRY_COMPARE_WITH_TIMEOUT(publiced.size(), 3, creationDeadlineMs);
    QCOMPARE(publiced.at(2).at(2).toString(), media.at(1));
    QCOMPARE(hashTextOf(missing), publiced.at(2).at(0).toString());
    QCOMPARE(catalogue->publicedFileCount(), 3);
    // Loading happens once.
    catalogue->loadState();
    QCOMPARE(publiced.size(), 3);
    QCOMPARE(catalogue->dirCount(), 1);
}

// A directory published before the first load (a forwarded command line can do that) must not
// make the save replace the catalogue that has not been read yet: it keeps what the file lists,
// after the new directory, as the load takes them.
void TestCatalogueLoad::saveBeforeTheFirstLoadKeepsTheCatalogue()
{
    CatalogueFixture fixture;
    const QString listed = fixture.path(QStringLiteral("Listed"));
    const QString early = fixture.path(QStringLiteral("Early"));
    storeListedBesideEarly(fixture);
    const QList<CatalogueStateFile::Record> before = CatalogueStateFile(fixture.statePath()).read().records;
    QCOMPARE(before.size(), 1);

    PublicationCatalogue *catalogue = fixture.newCatalogue(false);
    catalogue->publicDir(early);
    QVERIFY(catalogue->containsDir(early));
    const CatalogueStateFile::Contents saved = CatalogueStateFile(fixture.statePath()).read();
    QCOMPARE(saved.records.size(), 2);
    QCOMPARE(saved.records.at(0).dirPath, early);
    QCOMPARE(saved.records.at(1), before.at(0));
    QVERIFY(fixture.load());
    QCOMPARE(catalogue->dirCount(), 2);
    catalogue->saveState();
    QCOMPARE(CatalogueStateFile(fixture.statePath()).read().records, saved.records);
}

// A directory published and removed again before the first load (commands forwarded right
// after the start) stays removed once the load has run; the stored directory stays public.
void TestCatalogueLoad::removalBeforeTheFirstLoadStaysRemoved()
{
    CatalogueFixture fixture;
    const QString listed = fixture.path(QStringLiteral("Listed"));
    const QString early = fixture.path(QStringLiteral("Early"));
    storeListedBesideEarly(fixture);

    PublicationCatalogue *catalogue = fixture.newCatalogue(false);
    QSignalSpy finished(catalogue, &PublicationCatalogue::loadFinished);
    catalogue->publicDir(early);
    catalogue->removeDir(early);
    QVERIFY(!catalogue->containsDir(early));
    QVERIFY(catalogue->containsDir(listed));
    // The owner's load, when its delay is over, finds the load under way.
    catalogue->loadState();
    QVERIFY(!finished.isEmpty() || finished.wait(60000));
    QVERIFY(!catalogue->containsDir(early));
    QCOMPARE(catalogue->dirCount(), 1);
    catalogue->saveState();
    const QList<CatalogueStateFile::Record> saved = CatalogueStateFile(fixture.statePath()).read().records;
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.at(0).dirPath, listed);
}

// A load of more files than the catalogue hands to the engine at a time, over two directories
// (one with a sub-directory) and with two .torrent files missing: every file gets its row,
// filled in and in the listed order; every file with a .torrent is seeded and announced
// exactly once; the two others are queued. The load runs in turns of the event loop, which
// does other work between its slices, never from within loadState.
void TestCatalogueLoad::loadInSlicesListsAndServesEveryFileOnce()
{
    CatalogueFixture fixture;
    const QString big = fixture.path(QStringLiteral("Big"));
    const QString small = fixture.path(QStringLiteral("Small"));
    const QString bigKey = PublicationCatalogue::dirKey(big);
    const QString smallKey = PublicationCatalogue::dirKey(small);
    QStringList bigFiles;
    QStringList smallFiles;
    for (int i = 0; i < 110; ++i)
        bigFiles << fixture.writeMedia(QStringLiteral("Big/f%1.mkv").arg(i, 3, 10, QLatin1Char('0')), 5000, quint32(i + 1));
    for (int i = 0; i < 40; ++i)
        bigFiles << fixture.writeMedia(QStringLiteral("Big/sub/g%1.mkv").arg(i, 3, 10, QLatin1Char('0')), 5000, quint32(i + 200));
    for (int i = 0; i < 3; ++i)
        smallFiles << fixture.writeMedia(QStringLiteral("Small/s%1.mp4").arg(i), 5000, quint32(i + 300));
    const QSet<QString> missing{bigFiles.at(70), smallFiles.at(1)};
    QMap<QString, QString> expectedHash;
    for (const auto &[key, files] : {std::pair{bigKey, bigFiles}, std::pair{smallKey, smallFiles}}) {
        for (const QString &file : files) {
            if (missing.contains(file))
                continue;
            QVERIFY(writeTorrentFor(key, file));
            expectedHash[file] = hashTextOf(TorrentFolder::torrentFilePath(key, file));
        }
    }
    QDir().mkpath(fixture.path(QStringLiteral("metadata")));
    QVERIFY(CatalogueStateFile(fixture.statePath())
                .write({{bigKey, big, {big + "/sub"}, bigFiles}, {smallKey, small, {}, smallFiles}}));
    const QByteArray before = readBytes(fixture.statePath());

    PublicationCatalogue *catalogue = fixture.newCatalogue(false);
    QMap<QString, int> announced;
    int wrongHashes = 0;
    connect(catalogue, &PublicationCatalogue::torrentPubliced, this,
            [&](const QString &number, const QString &, const QString &movie) {
                ++announced[movie];
                if (expectedHash.value(movie) != number)
                    ++wrongHashes;
            });
    QSignalSpy finished(catalogue, &PublicationCatalogue::loadFinished);
    bool insideLoadState = false;
    bool sampledInside = false;
    QList<int> listedAtTurns;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] {
        sampledInside = sampledInside || insideLoadState;
        listedAtTurns.append(catalogue->fileCount());
    });
    sampler.start(0);
    insideLoadState = true;
    catalogue->loadState();
    insideLoadState = false;
    // Both directories are public at once; their files come in later.
    QCOMPARE(catalogue->dirCount(), 2);
    QCOMPARE(catalogue->fileCount(), 0);
    QVERIFY(finished.wait(60000));
    sampler.stop();
    fixture.checkModels();

    QVERIFY(!sampledInside);
    const int total = int(bigFiles.size() + smallFiles.size());
    QVERIFY2(std::any_of(listedAtTurns.cbegin(), listedAtTurns.cend(), [total](int listed) { return listed > 0 && listed < total; }),
             qPrintable(QString::number(listedAtTurns.size())));
    QCOMPARE(announced.size(), expectedHash.size());
    for (auto entry = announced.cbegin(); entry != announced.cend(); ++entry)
        QVERIFY2(entry.value() == 1, qPrintable(entry.key()));
    QCOMPARE(wrongHashes, 0);

    for (const auto &[dir, files] : {std::pair{big, bigFiles}, std::pair{small, smallFiles}}) {
        FileTreeModel *model = catalogue->dirModels(dir).value(0);
        QVERIFY(model);
        QCOMPARE(model->mediaFiles(), files);
        for (const QString &file : files) {
            const QStringList texts = CatalogueFixture::rowTexts(model, file);
            QCOMPARE(texts.value(0), QFileInfo(file).fileName());
            QCOMPARE(texts.value(2), missing.contains(file) ? QStringLiteral("Public...") : QStringLiteral("Publiced"));
            QCOMPARE(texts.value(4), expectedHash.value(file));
        }
    }
    QCOMPARE(catalogue->fileCount(), total);
    QCOMPARE(catalogue->publicedFileCount(), expectedHash.size());
    QCOMPARE(catalogue->waitingFileCount(), 2);
    for (const QString &hash : std::as_const(expectedHash))
        QVERIFY(fixture.engineFolder().engine()->findTorrent(hashFromText(hash)).is_valid());
    // Saved again, the loaded catalogue is the same file.
    catalogue->saveState();
    QCOMPARE(readBytes(fixture.statePath()), before);
}

// Publishing, updating, removing and saving while a load is under way (a slice of its files
// in): each acts at once on the whole catalogue, the files of the load included. Every file
// of the load is announced once, but for the file of the directory removed, which is
// withdrawn instead.
void TestCatalogueLoad::requestsDuringALoadSeeTheWholeCatalogue()
{
    CatalogueFixture fixture;
    const QString big = fixture.path(QStringLiteral("Big"));
    const QString gone = fixture.path(QStringLiteral("Gone"));
    const QString late = fixture.path(QStringLiteral("Late"));
    QStringList bigFiles;
    for (int i = 0; i < 150; ++i)
        bigFiles << fixture.writeMedia(QStringLiteral("Big/f%1.mkv").arg(i, 3, 10, QLatin1Char('0')), 5000, quint32(i + 1));
    const QString goneFile = fixture.writeMedia(QStringLiteral("Gone/g.mkv"), 5000, 500);
    const QString lateFile = fixture.writeMedia(QStringLiteral("Late/l.mkv"), 5000, 501);
    const QString bigKey = PublicationCatalogue::dirKey(big);
    const QString goneKey = PublicationCatalogue::dirKey(gone);
    for (const QString &file : std::as_const(bigFiles))
        QVERIFY(writeTorrentFor(bigKey, file));
    QVERIFY(writeTorrentFor(goneKey, goneFile));
    const QString goneHash = hashTextOf(TorrentFolder::torrentFilePath(goneKey, goneFile));
    QDir().mkpath(fixture.path(QStringLiteral("metadata")));
    QVERIFY(CatalogueStateFile(fixture.statePath()).write({{bigKey, big, {}, bigFiles}, {goneKey, gone, {}, {goneFile}}}));

    PublicationCatalogue *catalogue = fixture.newCatalogue(false);
    QMap<QString, int> announced;
    QStringList events;
    connect(catalogue, &PublicationCatalogue::torrentPubliced, this,
            [&](const QString &, const QString &, const QString &movie) { ++announced[movie]; });
    connect(catalogue, &PublicationCatalogue::dirListLoaded, this, [&] { events.append(QStringLiteral("loaded")); });
    connect(catalogue, &PublicationCatalogue::dirRemoved, this, [&] { events.append(QStringLiteral("removed")); });
    QSignalSpy withdrawn(catalogue, &PublicationCatalogue::torrentWithdrawn);
    QSignalSpy finished(catalogue, &PublicationCatalogue::loadFinished);
    catalogue->loadState();
    FileTreeModel *bigModel = catalogue->dirModels(big).value(0);
    QVERIFY(bigModel);

    int listedAtRequest = -1;
    bool lateIsPublic = false;
    bool goneIsPublic = true;
    CatalogueStateFile::Contents atSave;
    bool requested = false;
    // Asked for in the turn after the load's first slice.
    connect(bigModel, &QAbstractItemModel::rowsInserted, this, [&] {
        if (std::exchange(requested, true))
            return;
        QTimer::singleShot(0, catalogue, [&] {
            listedAtRequest = catalogue->fileCount();
            // First: a removal stops any creation under way.
            catalogue->removeDir(gone);
            goneIsPublic = catalogue->containsDir(gone);
            catalogue->publicDir(late);
            lateIsPublic = catalogue->containsDir(late);
            catalogue->updateDir(big);
            catalogue->saveState();
            atSave = CatalogueStateFile(fixture.statePath()).read();
        });
    });
    QVERIFY(finished.wait(60000));

    QVERIFY2(listedAtRequest > 0 && listedAtRequest < 151, qPrintable(QString::number(listedAtRequest)));
    QVERIFY(lateIsPublic);
    QVERIFY(!goneIsPublic);
    QCOMPARE(events, (QStringList{QStringLiteral("loaded"), QStringLiteral("removed")}));
    QCOMPARE(atSave.records.size(), 2);
    QCOMPARE(atSave.records.at(0).dirPath, big);
    // In the order of the update's scan.
    QStringList saved = atSave.records.at(0).mediaFiles;
    saved.sort();
    QCOMPARE(saved, bigFiles);
    QCOMPARE(atSave.records.at(1).dirPath, late);
    for (const QString &file : std::as_const(bigFiles))
        QVERIFY2(announced.value(file) == 1, qPrintable(file));
    QVERIFY(!announced.contains(goneFile));
    QCOMPARE(withdrawn.size(), 1);
    QCOMPARE(hashToText(withdrawn.at(0).at(0).value<lt::sha1_hash>()), goneHash);
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.engineFolder().engine()->findTorrent(hashFromText(goneHash)).is_valid(), 10000);
    // The update during the load found every file published: nothing queued, all shown.
    FileTreeModel *updated = catalogue->dirModels(big).value(0);
    for (const QString &file : std::as_const(bigFiles))
        QCOMPARE(CatalogueFixture::rowTexts(updated, file).value(2), QStringLiteral("Publiced"));
    QTRY_COMPARE_WITH_TIMEOUT(announced.value(lateFile), 1, creationDeadlineMs);
    QCOMPARE(catalogue->fileCount(), 151);
    QCOMPARE(catalogue->publicedFileCount(), 151);
}

// A damaged model.state gives what can be read of it, and is kept aside; a directory kept in
// part is scanned again.
void TestCatalogueLoad::damagedFileKeepsWhatIsWhole()
{
    CatalogueFixture fixture;
    const QString one = fixture.path(QStringLiteral("One"));
    const QString two = fixture.path(QStringLiteral("Two"));
    fixture.writeMedia(QStringLiteral("One/a.mkv"), 20000, 1);
    fixture.writeMedia(QStringLiteral("Two/b.mkv"), 20000, 2);
    QByteArray bytes = CatalogueStateFile::encode(
        {{PublicationCatalogue::dirKey(one), one, {}, {one + "/a.mkv"}},
         {PublicationCatalogue::dirKey(two), two, {}, {two + "/b.mkv"}}});
    bytes.chop(3);
    QDir().mkpath(fixture.path(QStringLiteral("metadata")));
    fixture.engineFolder().writeFile(QStringLiteral("metadata/model.state"), bytes);

    PublicationCatalogue *catalogue = fixture.newCatalogue();
    QCOMPARE(catalogue->dirCount(), 2);
    QVERIFY(catalogue->containsDir(one));
    QVERIFY(catalogue->containsDir(two));
    QCOMPARE(readBytes(fixture.statePath() + ".damaged"), bytes);
    // Not seeded: no .torrent yet, so both are queued and made, the one the file lost
    // once its directory is scanned again.
    QSignalSpy publiced(catalogue, &PublicationCatalogue::torrentPubliced);
    QTRY_COMPARE_WITH_TIMEOUT(publiced.size(), 2, creationDeadlineMs);
}

// Eleven re-seeded torrents announce again in batches of five, five and one, three seconds
// apart, the first three seconds after the load (counted at a tracker on loopback).
void TestCatalogueLoad::reannouncesInBatchesOfFive()
{
    CatalogueFixture fixture;
    CountingTracker tracker;
    QVERIFY(fixture.engineFolder().startEngine());
    const QString dir = fixture.path(QStringLiteral("Films"));
    for (int i = 0; i < 11; ++i)
        fixture.writeMedia(QStringLiteral("Films/f%1.mkv").arg(i, 2, 10, QLatin1Char('0')), 20000, quint32(i + 1));
    PublicationCatalogue *first = fixture.newCatalogue();
    first->trackersChanged({tracker.url()});
    QSignalSpy published(first, &PublicationCatalogue::torrentPubliced);
    first->publicDir(dir);
    QTRY_COMPARE_WITH_TIMEOUT(published.size(), 11, creationDeadlineMs);

    fixture.restart();
    QVERIFY(fixture.engineFolder().startEngine());
    tracker.announces.clear();
    PublicationCatalogue *catalogue = fixture.newCatalogue(false);
    QSignalSpy publiced(catalogue, &PublicationCatalogue::torrentPubliced);
    QVERIFY(fixture.load());
    const qint64 loadedAt = tracker.clock.elapsed();
    QCOMPARE(publiced.size(), 11);

    const auto forced = [&tracker] {
        QList<CountingTracker::Announce> result;
        for (const CountingTracker::Announce &announce : std::as_const(tracker.announces)) {
            if (announce.event.isEmpty())
                result.append(announce);
        }
        return result;
    };
    QTRY_COMPARE_WITH_TIMEOUT(forced().size(), 11, 30000);
    // A little longer: nothing beyond one forced announce each.
    QTest::qWait(1500);
    const QList<CountingTracker::Announce> announces = forced();
    QSet<QString> hashes;
    for (const CountingTracker::Announce &announce : announces)
        hashes.insert(announce.hash);
    QSet<QString> reseeded;
    for (const QList<QVariant> &arguments : std::as_const(publiced))
        reseeded.insert(arguments.at(0).toString());
    QCOMPARE(hashes, reseeded);
    // Batches: announces less than a second and a half apart belong together.
    QList<int> batches;
    qint64 previous = -1;
    for (const CountingTracker::Announce &announce : announces) {
        if (previous < 0 || announce.at - previous > 1500)
            batches.append(0);
        ++batches.last();
        previous = announce.at;
    }
    QCOMPARE(batches, (QList<int>{5, 5, 1}));
    // The first batch waits for the three seconds (here: more than one and a half).
    QVERIFY2(announces.first().at - loadedAt > 1500, qPrintable(QString::number(announces.first().at - loadedAt)));
}

// Two thousand re-seeded files announce again in ten batches of 200, 3 s apart (about 30 s),
// not in 400 batches of five (20 minutes): a real tracker that refused their first announces
// lists every one of them once it knows them.
void TestCatalogueLoad::reannounceBatchesGrowWithTheCatalogue()
{
    constexpr int kFiles = 2000;
    CatalogueFixture fixture;
    OpenTracker tracker;
    QVERIFY(tracker.start({QByteArray(20, '\0')}));
    const QString dir = fixture.path(QStringLiteral("Films"));
    const QString key = PublicationCatalogue::dirKey(dir);
    QStringList media;
    QList<QByteArray> hashes;
    for (int i = 0; i < kFiles; ++i) {
        media << fixture.writeMedia(QStringLiteral("Films/f%1.mkv").arg(i, 4, 10, QLatin1Char('0')), 1000, quint32(i + 1));
        QVERIFY(writeTorrentFor(key, media.last(), tracker.announceUrl()));
        const lt::sha1_hash hash = hashFromText(hashTextOf(TorrentFolder::torrentFilePath(key, media.last())));
        hashes << QByteArray(hash.data(), int(hash.size()));
    }
    QVERIFY(QDir().mkpath(fixture.path(QStringLiteral("metadata"))));
    QVERIFY(CatalogueStateFile(fixture.statePath()).write({{key, dir, {}, media}}));

    QVERIFY(fixture.engineFolder().startEngine());
    MessageLog log;
    fixture.newCatalogue(false);
    QVERIFY(fixture.load());
    // Known to the tracker from now on; the announces of the start were refused.
    QVERIFY(tracker.setWhitelist(hashes));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("forceReannounce")), 10, 90000);
    QTRY_COMPARE_WITH_TIMEOUT(tracker.listedTorrents(), kFiles, 30000);
    // None after the tenth.
    QTest::qWait(3500);
    QCOMPARE(log.count(QStringLiteral("forceReannounce")), 10);
}

// A file copied in slowly is published once, after it has stopped growing, with the
// whole file in its .torrent.
void TestCatalogueLoad::watchedFileIsPublishedOnceItSettles()
{
    CatalogueFixture fixture({{QStringLiteral("AutoPublishSeconds"), 2}, {QStringLiteral("PieceSize"), 16}});
    const QString dir = fixture.path(QStringLiteral("Incoming"));
    fixture.writeMedia(QStringLiteral("Incoming/old.mkv"), 20000, 1);
    PublicationCatalogue *catalogue = fixture.newCatalogue();
    QSignalSpy publiced(catalogue, &PublicationCatalogue::torrentPubliced);
    catalogue->publicDir(dir);
    QTRY_COMPARE_WITH_TIMEOUT(publiced.size(), 1, creationDeadlineMs);

    const QString path = dir + QStringLiteral("/slow.mkv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (int chunk = 0; chunk < 10; ++chunk) {
        QVERIFY(file.write(QByteArray(64 * 1024, char('a' + chunk))) == 64 * 1024);
        QVERIFY(file.flush());
        QTest::qWait(300);
    }
    file.close();
    // Nothing while it grew.
    QCOMPARE(publiced.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(publiced.size(), 2, 30000);
    QCOMPARE(publiced.at(1).at(2).toString(), path);
    const QString torrentPath = publiced.at(1).at(1).toString();
    QCOMPARE(readTorrentFile(torrentPath)["info"]["pieces"].string, pieceHashesOf(path, 16 * 1024));
    QCOMPARE(CatalogueFixture::rowTexts(catalogue->dirModels(dir).value(0), path).value(2), QStringLiteral("Publiced"));
    // Published once: later looks at the directory find it done.
    QTest::qWait(4000);
    QCOMPARE(publiced.size(), 2);
    QCOMPARE(catalogue->waitingFileCount(), 0);
    // A vanished file is treated as an update treats it: no row, torrent kept.
    QVERIFY(QFile::remove(path));
    QTRY_VERIFY_WITH_TIMEOUT(CatalogueFixture::rowTexts(catalogue->dirModels(dir).value(0), path).isEmpty(), 30000);
    QVERIFY(fixture.engineFolder().engine()->findTorrent(hashFromText(publiced.at(1).at(0).toString())).is_valid());
}

QTEST_MAIN(TestCatalogueLoad)
#include "tst_catalogueload.moc"
