#include "BencodeValue.h"
#include "CatalogueFixture.h"
#include "TorrentFiles.h"

#include "../engine/MessageLog.h"

#include "engine/TorrentManager.h"
#include "models/ItemModel.h"
#include "publish/CatalogueStateFile.h"
#include "publish/FileTreeModel.h"
#include "publish/LinksFile.h"
#include "publish/PieceSizeRule.h"
#include "publish/PublicationCatalogue.h"
#include "publish/TorrentFolder.h"
#include "util/FileIdentity.h"
#include "util/InfoHash.h"
#include "util/Utf8Locale.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <libtorrent/torrent_handle.hpp>

namespace {

const int creationDeadlineMs = 60000;

QStringList columnOf(const QSignalSpy &spy, int column)
{
    QStringList values;
    for (const QList<QVariant> &arguments : spy)
        values.append(arguments.at(column).toString());
    return values;
}

// The three texts of every torrentPubliced, keyed by the media path.
QMap<QString, QStringList> publicedByMedia(const QSignalSpy &spy)
{
    QMap<QString, QStringList> result;
    for (const QList<QVariant> &arguments : spy)
        result.insert(arguments.at(2).toString(), {arguments.at(0).toString(), arguments.at(1).toString()});
    return result;
}

QStringList torrentFiles()
{
    return QDir(TorrentFolder::torrentsDirPath()).entryList({QStringLiteral("*.torrent")}, QDir::Files, QDir::Name);
}

// The engine's own copies of a torrent in the data folder.
QStringList engineCopies(CatalogueFixture &fixture, const QString &hashText)
{
    QStringList present;
    for (const char *suffix : {".torrent", ".resume"}) {
        const QString path = fixture.engineFolder().metadataPath(EngineFixture::hexOf(hashFromText(hashText)) + QLatin1String(suffix));
        if (QFileInfo::exists(path))
            present.append(QLatin1String(suffix));
    }
    return present;
}

// Films with a.mkv, and its sub-directory Sub with b.mkv and c.mp4.
struct NestedFolders
{
    QString outer;
    QString inner;
    QString a;
    QString b;
    QString c;

    static NestedFolders write(CatalogueFixture &fixture)
    {
        const QString outer = fixture.path(QStringLiteral("Films"));
        return {outer, outer + QStringLiteral("/Sub"), fixture.writeMedia(QStringLiteral("Films/a.mkv"), 30000, 1),
                fixture.writeMedia(QStringLiteral("Films/Sub/b.mkv"), 30000, 2),
                fixture.writeMedia(QStringLiteral("Films/Sub/c.mp4"), 30000, 3)};
    }
};

QString mktorrentHash(const QString &media, int pieceExponent, const QString &output)
{
    QProcess process;
    process.start(QStandardPaths::findExecutable(QStringLiteral("mktorrent")),
                  {QStringLiteral("-l"), QString::number(pieceExponent), QStringLiteral("-o"), output, media});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    return QString::fromLatin1(infoHashOf(readTorrentFile(output)).toHex().toUpper());
}

} // namespace

class TestPublicationCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void keysAndPaths_data();
    void keysAndPaths();
    void torrentFileHashOfBadFiles();
    void letterCaseAloneNamesTheSameDirectory();

    void publishesEveryMediaFile_data();
    void publishesEveryMediaFile();
    void updateQueuesEachNewFileOnce();
    void updateSeedsAFileThatCameBack_data();
    void updateSeedsAFileThatCameBack();
    void aTorrentMadeBeforeIsKept();
    void removeStopsTheCreationOfAnotherDirectory();
    void destructionStopsALongHash();
    void manySmallFilesAtOnce();
    void removalDuringManyCreations();

    void nestedDirectoriesAreOnePublication_data();
    void nestedDirectoriesAreOnePublication();
    void removingOneOfTwoDirectoriesKeepsThePublication_data();
    void removingOneOfTwoDirectoriesKeepsThePublication();
};

void TestPublicationCatalogue::initTestCase()
{
    useUtf8CharacterType();
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("mktorrent")).isEmpty(),
             "mktorrent is missing: scripts/install-deps --test installs it");
}

void TestPublicationCatalogue::keysAndPaths_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("media");
    QTest::addColumn<QString>("torrentName");

    QTest::newRow("backslashes") << "C:\\Movies" << "c:\\movies" << "C:/Movies/Film.avi" << "54919619Film.avi.torrent";
    QTest::newRow("lower case, same key") << "c:\\movies" << "c:\\movies" << "C:/Movies/Film.avi" << "54919619Film.avi.torrent";
    QTest::newRow("slashes are another key") << "C:/Movies" << "c:/movies" << "C:/Movies/Film.avi"
                                             << "105251427Film.avi.torrent";
    QTest::newRow("the string hash") << "abc" << "abc" << "/x/y.mkv" << "26499y.mkv.torrent";
    QTest::newRow("trailing separator kept in the key") << "/srv/Films/" << "/srv/films/" << "/srv/Films/a.mkv"
                                                        << "94726015a.mkv.torrent";
    QTest::newRow("without it") << "/srv/Films" << "/srv/films" << "/srv/Films/a.mkv" << "156915299a.mkv.torrent";
    QTest::newRow("name beyond ASCII") << "/Фильмы" << "/фильмы" << "/Фильмы/Кино 1.mp4"
                                       << "130041067Кино 1.mp4.torrent";
}

void TestPublicationCatalogue::keysAndPaths()
{
    QFETCH(QString, dir);
    QFETCH(QString, key);
    QFETCH(QString, media);
    QFETCH(QString, torrentName);
    CatalogueFixture fixture;
    QCOMPARE(PublicationCatalogue::dirKey(dir), key);
    QCOMPARE(TorrentFolder::torrentsDirPath(), fixture.path(QStringLiteral("torrents")));
    QCOMPARE(TorrentFolder::torrentFilePath(key, media), fixture.path(QStringLiteral("torrents/") + torrentName));
}

void TestPublicationCatalogue::torrentFileHashOfBadFiles()
{
    CatalogueFixture fixture;
    MessageLog log;
    const QString missing = fixture.path(QStringLiteral("torrents/none.torrent"));
    QVERIFY(!isValidHash(TorrentFolder::torrentFileHash(missing)));
    QCOMPARE(log.count(QStringLiteral("Torrent not exist: ") + missing), 1);

    const QString garbage = fixture.engineFolder().writeFile(QStringLiteral("torrents/bad.torrent"), "d4:infoi3e");
    QVERIFY(!isValidHash(TorrentFolder::torrentFileHash(garbage)));
    QCOMPARE(log.count(QStringLiteral("Invalied torrent: ") + garbage), 1);

    const QString media = fixture.writeMedia(QStringLiteral("m/a.mkv"), 100000);
    const QString good = fixture.engineFolder().makeTorrent(QStringLiteral("torrents/good.torrent"), media, 16384);
    QCOMPARE(hashToText(TorrentFolder::torrentFileHash(good)), hashTextOf(good));
}

// C:\Movies and c:\movies are one directory; C:/Movies is another.
void TestPublicationCatalogue::letterCaseAloneNamesTheSameDirectory()
{
    CatalogueFixture fixture;
    PublicationCatalogue *catalogue = fixture.newCatalogue();
    MessageLog log;
    catalogue->publicDir(QStringLiteral("C:\\Movies"));
    catalogue->publicDir(QStringLiteral("c:\\movies"));
    QCOMPARE(catalogue->dirCount(), 1);
    QCOMPARE(log.count(QStringLiteral("key was in list: \"c:\\movies\"")), 1);
    QVERIFY(catalogue->containsDir(QStringLiteral("C:\\MOVIES")));
    QVERIFY(!catalogue->containsDir(QStringLiteral("C:/Movies")));
    catalogue->publicDir(QStringLiteral("C:/Movies"));
    QCOMPARE(catalogue->dirCount(), 2);
    QCOMPARE(catalogue->dirModels(QStringLiteral("c:\\MOVIES")).size(), 1);
    QCOMPARE(catalogue->dirModels(QStringLiteral("d:\\movies")).size(), 0);
    // All models in key order: "c:/movies" sorts before "c:\movies".
    const QList<FileTreeModel *> all = catalogue->dirModels();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.at(0)->property("DirPath").toString(), QStringLiteral("C:/Movies"));
    QCOMPARE(all.at(1)->property("DirPath").toString(), QStringLiteral("C:\\Movies"));
    QCOMPARE(catalogue->directoryList()->rowCount(), 2);
    // Nothing there to publish: nothing queued.
    QCOMPARE(catalogue->fileCount(), 0);
    QCOMPARE(catalogue->waitingFileCount(), 0);
}

// A real directory with media files, other files and sub-directories, published through the
// real worker and engine: every media file gets a .torrent that mktorrent agrees with, is
// seeded, announced with its three texts and shown as "Publiced" in its row.
void TestPublicationCatalogue::publishesEveryMediaFile_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("webSeed");
    QTest::newRow("as given, with a web seed") << QString() << true;
    QTest::newRow("with a trailing separator, no web seed") << QStringLiteral("/") << false;
}

void TestPublicationCatalogue::publishesEveryMediaFile()
{
    QFETCH(QString, suffix);
    QFETCH(bool, webSeed);
    CatalogueFixture fixture({{QStringLiteral("PieceSize"), 64},
                              {QStringLiteral("Comment"), QStringLiteral("ours")},
                              {QStringLiteral("HttpAddress"), QStringLiteral("127.0.0.1")},
                              {QStringLiteral("httpport"), 8123},
                              {QStringLiteral("WebSeedInTorrents"), webSeed}});
    QStringList media = {
        fixture.writeMedia(QStringLiteral("Films/a.mkv"), 3 * 1024 * 1024 + 17, 1),
        fixture.writeMedia(QStringLiteral("Films/b.mp4"), 70000, 2),
        fixture.writeMedia(QStringLiteral("Films/sub/c.mkv"), 200000, 3),
        fixture.writeMedia(QStringLiteral("Films/sub/deeper/D.MKV"), 100000, 4),
    };
    fixture.writeMedia(QStringLiteral("Films/notes.txt"), 1000);
    fixture.writeMedia(QStringLiteral("Films/sub/.hidden.mkv"), 1000);
    const QString dir = fixture.path(QStringLiteral("Films")) + suffix;
    PublicationCatalogue *catalogue = fixture.newCatalogue();
    catalogue->trackersChanged({QStringLiteral("http://127.0.0.1:9/announce")});
    QSignalSpy publiced(catalogue, &PublicationCatalogue::torrentPubliced);

    // Every state the rows go through, from the first report on.
    QStringList states;
    catalogue->publicDir(dir);
    FileTreeModel *model = catalogue->dirModels(dir).value(0);
    QVERIFY(model);
    fixture.checkModels();
    connect(model, &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &topLeft) {
        if (topLeft.column() == FileTreeModel::StateColumn)
            states.append(topLeft.data().toString());
    });
    QCOMPARE(catalogue->dirCount(), 1);
    QCOMPARE(catalogue->fileCount(), 4);
    QCOMPARE(catalogue->waitingFileCount(), 4);
    for (const QString &file : media)
        QCOMPARE(CatalogueFixture::rowTexts(model, file).value(2), QStringLiteral("Public..."));
    // The directory is listed and saved (the save shows the empty model).
    QCOMPARE(catalogue->directoryList()->data(catalogue->directoryList()->index(0, 0)).toString(),
             PublicationCatalogue::dirKey(dir));
    QCOMPARE(catalogue->shownModel(), catalogue->emptyModel());
    const CatalogueStateFile::Contents saved = CatalogueStateFile(fixture.statePath()).read();
    QCOMPARE(saved.records.size(), 1);
    QCOMPARE(saved.records.at(0).dirPath, dir);
    QCOMPARE(saved.records.at(0).mediaFiles.size(), 4);

    QTRY_COMPARE_WITH_TIMEOUT(publiced.size(), 4, creationDeadlineMs);
    QCOMPARE(catalogue->waitingFileCount(), 0);
    QCOMPARE(catalogue->publicedFileCount(), 4);
    const QMap<QString, QStringList> texts = publicedByMedia(publiced);
    for (const QString &file : media) {
        QVERIFY2(texts.contains(file), qPrintable(file));
        const QString torrentPath = TorrentFolder::torrentFilePath(PublicationCatalogue::dirKey(dir), file);
        const QString hash = texts[file].at(0);
        QCOMPARE(QDir::fromNativeSeparators(texts[file].at(1)), torrentPath);
        QCOMPARE(hashTextOf(torrentPath), hash);
        QCOMPARE(mktorrentHash(file, 16, fixture.path(QFileInfo(file).fileName() + ".mk.torrent")), hash);
        QVERIFY(fixture.engineFolder().engine()->findTorrent(hashFromText(hash)).is_valid());
        const BencodeValue torrent = readTorrentFile(torrentPath);
        QCOMPARE(torrent["announce"].string, QByteArray("http://127.0.0.1:9/announce"));
        QCOMPARE(torrent["comment"].string, QByteArray("ours"));
        if (webSeed)
            QCOMPARE(torrent["url-list"].string, "http://127.0.0.1:8123/" + hash.toLatin1() + "/");
        else
            QVERIFY(!torrent.contains("url-list"));
        const QStringList row = CatalogueFixture::rowTexts(model, file);
        QCOMPARE(row.value(0), QFileInfo(file).fileName());
        QCOMPARE(row.value(2), QStringLiteral("Publiced"));
        QCOMPARE(row.value(3), QFileInfo(torrentPath).lastModified().toString(Qt::ISODateWithMs));
        QCOMPARE(row.value(4), hash);
    }
    // The hashing progress showed in the state column, rising, before "Publiced".
    QStringList progress = states.filter(QRegularExpression(QStringLiteral("^Public\\.\\.\\. \\d+%$")));
    QVERIFY2(!progress.isEmpty(), qPrintable(states.join(QLatin1Char('|'))));
    QCOMPARE(states.count(QStringLiteral("Publiced")), 4);
}

// A .torrent that a portal hands out already is never made again at a start, even where
// today's rule would choose another piece size (one an older version made): its bytes, its
// time and its info-hash stay, and it is seeded as it is.
void TestPublicationCatalogue::aTorrentMadeBeforeIsKept()
{
    CatalogueFixture fixture;
    const QString dir = fixture.path(QStringLiteral("Films"));
    const QString file = fixture.writeMedia(QStringLiteral("Films/old.mkv"), 300000, 7);
    PublicationCatalogue *catalogue = fixture.newCatalogue();
    QSignalSpy first(catalogue, &PublicationCatalogue::torrentPubliced);
    catalogue->publicDir(dir);
    QTRY_COMPARE_WITH_TIMEOUT(first.size(), 1, creationDeadlineMs);
    // What an older version left: 256 KiB pieces (2^18), where the rule takes less.
    const QString torrentPath = TorrentFolder::torrentFilePath(PublicationCatalogue::dirKey(dir), file);
    QVERIFY(PieceSizeRule::pieceLength(300000) != 1 << 18);
    const QString older = fixture.path(QStringLiteral("older.torrent"));
    const QString hash = mktorrentHash(file, 18, older);
    QVERIFY(!hash.isEmpty() && hash != first.at(0).at(0).toString());
    QVERIFY(QFile::remove(torrentPath) && QFile::copy(older, torrentPath));
    QFile torrent(torrentPath);
    QVERIFY(torrent.open(QIODevice::ReadOnly));
    const QByteArray bytes = torrent.readAll();
    torrent.close();
    const QDateTime time = QFileInfo(torrentPath).lastModified();

    fixture.restart();
    catalogue = fixture.newCatalogue(false);
    QSignalSpy publiced(catalogue, &PublicationCatalogue::torrentPubliced);
    QVERIFY(fixture.load());
    catalogue->updateDir(dir);
    QCOMPARE(columnOf(publiced, 0), QStringList{hash});
    QCOMPARE(catalogue->waitingFileCount(), 0);
    QVERIFY(fixture.engineFolder().engine()->findTorrent(hashFromText(hash)).is_valid());
    QCOMPARE(CatalogueFixture::rowTexts(catalogue->dirModels(dir).value(0), file).value(4), hash);
    QVERIFY(torrent.open(QIODevice::ReadOnly));
    QCOMPARE(torrent.readAll(), bytes);
    QCOMPARE(QFileInfo(torrentPath).lastModified(), time);
}

// An update queues the files that are new since the last scan, once, even those already
// waiting or being hashed; vanished files lose their row and keep their torrent.
void TestPublicationCatalogue::updateQueuesEachNewFileOnce()
{
    CatalogueFixture fixture({{QStringLiteral("PieceSize"), 32}});
    const QString dir = fixture.path(QStringLiteral("Films"));
    const QString first = fixture.writeMedia(QStringLiteral("Films/first.mkv"), 4 * 1024 * 1024, 1);
    const QString waiting = fixture.writeMedia(QStringLiteral("Films/waiting.mkv"), 50000, 2);
    const QString vanishing = fixture.writeMedia(QStringLiteral("Films/vanishing.mkv"), 50000, 3);
    PublicationCatalogue *catalogue = fixture.newCatalogue();
    QSignalSpy publiced(catalogue, &PublicationCatalogue::torrentPubliced);

    // Within one turn of the event loop: "first" is being hashed, the others wait.
    catalogue->publicDir(dir);
    QCOMPARE(catalogue->waitingFileCount(), 3);
    const QString added = fixture.writeMedia(QStringLiteral("Films/new/added.mp4"), 60000, 4);
    QVERIFY(QFile::remove(vanishing));
    catalogue->updateDir(dir);
    fixture.checkModels();
    // One more (the new file); none of the others twice.
    QCOMPARE(catalogue->waitingFileCount(), 4);
    // An update shows its directory.
    QCOMPARE(catalogue->shownModel(), catalogue->dirModels(dir).value(0));
    QCOMPARE(catalogue->fileCount(), 3);

    QTRY_COMPARE_WITH_TIMEOUT(catalogue->waitingFileCount(), 0, creationDeadlineMs);
    // The vanished file failed quietly and was the only one not published.
    QCOMPARE(publiced.size(), 3);
    QStringList publishedFiles = columnOf(publiced, 2);
    QStringList expected = {first, waiting, added};
    publishedFiles.sort();
    expected.sort();
    QCOMPARE(publishedFiles, expected);
    FileTreeModel *model = catalogue->dirModels(dir).value(0);
    for (const QString &file : {first, waiting, added})
        QCOMPARE(CatalogueFixture::rowTexts(model, file).value(2), QStringLiteral("Publiced"));
    QVERIFY(CatalogueFixture::rowTexts(model, vanishing).isEmpty());

    // A second update re-queues nothing and announces nothing again; a vanished published
    // file keeps its torrent in the engine and its .torrent in the folder.
    const QString key = PublicationCatalogue::dirKey(dir);
    const QString waitingTorrent = TorrentFolder::torrentFilePath(key, waiting);
    const lt::sha1_hash waitingHash = hashFromText(hashTextOf(waitingTorrent));
    QVERIFY(QFile::remove(waiting));
    catalogue->updateDir(dir);
    QCOMPARE(catalogue->waitingFileCount(), 0);
    QCOMPARE(publiced.size(), 3);
    QVERIFY(fixture.engineFolder().engine()->findTorrent(waitingHash).is_valid());
    QVERIFY(QFileInfo::exists(waitingTorrent));
    QCOMPARE(CatalogueStateFile(fixture.statePath()).read().records.value(0).mediaFiles,
             (QStringList{first, added}));

    // Updating what is not public changes nothing.
    MessageLog log;
    catalogue->updateDir(fixture.path(QStringLiteral("Other")));
    QCOMPARE(log.count(QStringLiteral("key was not in list: \"%1\"").arg(PublicationCatalogue::dirKey(fixture.path("Other")))), 1);
}

// A file whose .torrent is valid but whose torrent is not seeded (it vanished before the last
// save and came back after a restart) is seeded and announced by an update, not just marked,
// with its identity: when it is still the file its .torrent describes. One modified since is
// checked first; one of other bytes or another size is published anew.
void TestPublicationCatalogue::updateSeedsAFileThatCameBack_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("sameHash");
    QTest::newRow("as it went") << QString() << true;
    QTest::newRow("the same bytes, modified since") << "touched" << true;
    QTest::newRow("other bytes of the same size") << "other bytes" << false;
    QTest::newRow("another size") << "resized" << false;
}

void TestPublicationCatalogue::updateSeedsAFileThatCameBack()
{
    QFETCH(QString, change);
    QFETCH(bool, sameHash);
    CatalogueFixture fixture;
    const QString dir = fixture.path(QStringLiteral("Films"));
    const QString kept = fixture.writeMedia(QStringLiteral("Films/kept.mkv"), 40000, 1);
    const QString away = fixture.writeMedia(QStringLiteral("Films/away.mkv"), 40000, 2);
    PublicationCatalogue *catalogue = fixture.newCatalogue();
    QSignalSpy first(catalogue, &PublicationCatalogue::torrentPubliced);
    catalogue->publicDir(dir);
    QTRY_COMPARE_WITH_TIMEOUT(first.size(), 2, creationDeadlineMs);
    const QString awayHash = publicedByMedia(first).value(away).value(0);
    const QString stash = fixture.path(QStringLiteral("away.mkv"));
    QVERIFY(QFile::rename(away, stash));
    catalogue->updateDir(dir);

    fixture.restart();
    catalogue = fixture.newCatalogue(false);
    QSignalSpy publiced(catalogue, &PublicationCatalogue::torrentPubliced);
    QVERIFY(fixture.load());
    QCOMPARE(columnOf(publiced, 2), QStringList{kept});
    QVERIFY(QFile::rename(stash, away));
    QFile file(away);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QDateTime later = QFileInfo(TorrentFolder::torrentFilePath(PublicationCatalogue::dirKey(dir), away))
                                .lastModified()
                                .addSecs(2);
    if (change == QLatin1String("other bytes"))
        QVERIFY(file.write("other") == 5);
    if (change == QLatin1String("resized"))
        QVERIFY(file.resize(50000));
    if (!change.isEmpty())
        QVERIFY(file.setFileTime(later, QFileDevice::FileModificationTime));
    file.close();
    catalogue->updateDir(dir);
    QTRY_COMPARE_WITH_TIMEOUT(columnOf(publiced, 2), (QStringList{kept, away}), creationDeadlineMs);
    QCOMPARE(publiced.at(1).at(0).toString() == awayHash, sameHash);
    QVERIFY(publiced.at(1).at(3).value<FileIdentity>() == FileIdentity::ofPath(away));
    QVERIFY(fixture.engineFolder().engine()->findTorrent(hashFromText(publiced.at(1).at(0).toString())).is_valid());
    QCOMPARE(CatalogueFixture::rowTexts(catalogue->dirModels(dir).value(0), away).value(2), QStringLiteral("Publiced"));
    QCOMPARE(catalogue->waitingFileCount(), 0);
}

// Removing a directory drops its torrents from the engine and its queue entries, and stops the
// creation running for a file of another directory, which then shows "Public failed!".
void TestPublicationCatalogue::removeStopsTheCreationOfAnotherDirectory()
{
    CatalogueFixture fixture;
    const QString big = fixture.path(QStringLiteral("Big/huge.mkv"));
    QDir().mkpath(fixture.path(QStringLiteral("Big")));
    {
        // Sparse: the worker reads it at hashing speed, far longer than this test needs.
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(256) << 30));
    }
    const QString done = fixture.writeMedia(QStringLiteral("Small/done.mkv"), 30000, 1);
    const QString small = fixture.path(QStringLiteral("Small"));
    PublicationCatalogue *catalogue = fixture.newCatalogue();
    QSignalSpy publiced(catalogue, &PublicationCatalogue::torrentPubliced);
    catalogue->publicDir(small);
    QTRY_COMPARE_WITH_TIMEOUT(publiced.size(), 1, creationDeadlineMs);
    const lt::sha1_hash doneHash = hashFromText(publiced.at(0).at(0).toString());
    fixture.writeMedia(QStringLiteral("Small/later.mkv"), 30000, 2);

    catalogue->publicDir(fixture.path(QStringLiteral("Big")));
    // Queue "later" behind the big file.
    catalogue->updateDir(small);
    QCOMPARE(catalogue->waitingFileCount(), 2);
    QSignalSpy removed(catalogue, &PublicationCatalogue::dirRemoved);
    const QString asGiven = small.toUpper();
    catalogue->removeDir(asGiven);
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.at(0).at(0).toString(), asGiven);
    QCOMPARE(catalogue->dirCount(), 1);
    QVERIFY(!catalogue->containsDir(small));
    QCOMPARE(catalogue->directoryList()->rowCount(), 1);
    QCOMPARE(catalogue->shownModel(), catalogue->emptyModel());
    // The running creation (of the other directory) ends without a result.
    QTRY_COMPARE_WITH_TIMEOUT(catalogue->waitingFileCount(), 0, creationDeadlineMs);
    QCOMPARE(publiced.size(), 1);
    FileTreeModel *bigModel = catalogue->dirModels(fixture.path(QStringLiteral("Big"))).value(0);
    QCOMPARE(CatalogueFixture::rowTexts(bigModel, big).value(2), QStringLiteral("Public failed!"));
    QVERIFY(!QFileInfo::exists(TorrentFolder::torrentFilePath(PublicationCatalogue::dirKey(fixture.path("Big")), big)));
    // The removed directory's torrent left the engine; its .torrent stays.
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.engineFolder().engine()->findTorrent(doneHash).is_valid(), 10000);
    QVERIFY(QFileInfo::exists(TorrentFolder::torrentFilePath(PublicationCatalogue::dirKey(small), done)));
    // Removing what is not public does nothing.
    catalogue->removeDir(small);
    QCOMPARE(removed.size(), 1);
}

// Closing while a huge file is hashed stops the worker between pieces (the test's deadline
// would pass long before the file's end), logs it and leaves no .torrent.
void TestPublicationCatalogue::destructionStopsALongHash()
{
    CatalogueFixture fixture;
    const QString dir = fixture.path(QStringLiteral("Big"));
    QDir().mkpath(dir);
    const QString big = dir + QStringLiteral("/huge.mkv");
    {
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(1) << 40));
    }
    PublicationCatalogue *catalogue = fixture.newCatalogue();
    catalogue->publicDir(dir);
    FileTreeModel *model = catalogue->dirModels(dir).value(0);
    QTRY_VERIFY_WITH_TIMEOUT(CatalogueFixture::rowTexts(model, big).value(2).endsWith(QLatin1Char('%')), 30000);
    MessageLog log;
    fixture.deleteCatalogue();
    QCOMPARE(log.count(QStringLiteral("Exit while create torrent thread is running!")), 1);
    QVERIFY(!QFileInfo::exists(TorrentFolder::torrentFilePath(PublicationCatalogue::dirKey(dir), big)));
}

// Small files are made several at once: each still ends "Publiced" with its own info-hash,
// in the order they were queued, and one that fails among them fails alone, with its reason.
void TestPublicationCatalogue::manySmallFilesAtOnce()
{
    CatalogueFixture fixture({{QStringLiteral("PieceSize"), 32}});
    QStringList media;
    for (int i = 0; i < 40; ++i)
        media.append(fixture.writeMedia(QStringLiteral("Many/f%1.mkv").arg(i, 2, 10, QLatin1Char('0')), 1000 + i * 997,
                                        quint32(i + 1)));
    const QString dir = fixture.path(QStringLiteral("Many"));
    PublicationCatalogue *catalogue = fixture.newCatalogue();
    QSignalSpy queued(catalogue, &PublicationCatalogue::fileQueued);
    QSignalSpy publiced(catalogue, &PublicationCatalogue::torrentPubliced);
    QSignalSpy failed(catalogue, &PublicationCatalogue::creationFailed);
    catalogue->publicDir(dir);
    // Emptied after it was queued, before its turn (the event loop has not run yet).
    const QString emptied = media.takeLast();
    QVERIFY(QFile::resize(emptied, 0));

    QTRY_COMPARE_WITH_TIMEOUT(catalogue->waitingFileCount(), 0, creationDeadlineMs);
    QStringList queuedOrder = columnOf(queued, 0);
    queuedOrder.removeAll(emptied);
    QCOMPARE(columnOf(publiced, 2), queuedOrder);
    QCOMPARE(publiced.size(), media.size());
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), emptied);
    QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("an empty file"));
    FileTreeModel *model = catalogue->dirModels(dir).value(0);
    QCOMPARE(CatalogueFixture::rowTexts(model, emptied).value(2), QStringLiteral("Public failed!"));
    QVERIFY(!QFileInfo::exists(TorrentFolder::torrentFilePath(PublicationCatalogue::dirKey(dir), emptied)));
    const QMap<QString, QStringList> texts = publicedByMedia(publiced);
    for (const QString &file : std::as_const(media)) {
        const QString hash = texts.value(file).value(0);
        QCOMPARE(mktorrentHash(file, 15, fixture.path(QFileInfo(file).fileName() + ".mk.torrent")), hash);
        QCOMPARE(hashTextOf(TorrentFolder::torrentFilePath(PublicationCatalogue::dirKey(dir), file)), hash);
        QVERIFY(fixture.engineFolder().engine()->findTorrent(hashFromText(hash)).is_valid());
        QCOMPARE(CatalogueFixture::rowTexts(model, file).value(2), QStringLiteral("Publiced"));
    }
}

// Removing a directory while many of its files are being made: none is published or
// seeded after the removal, and the queue empties.
void TestPublicationCatalogue::removalDuringManyCreations()
{
    CatalogueFixture fixture;
    for (int i = 0; i < 40; ++i)
        fixture.writeMedia(QStringLiteral("Many/f%1.mkv").arg(i, 2, 10, QLatin1Char('0')), 30000, quint32(i + 1));
    const QString dir = fixture.path(QStringLiteral("Many"));
    PublicationCatalogue *catalogue = fixture.newCatalogue();
    QSignalSpy publiced(catalogue, &PublicationCatalogue::torrentPubliced);
    catalogue->publicDir(dir);
    QTRY_VERIFY_WITH_TIMEOUT(!publiced.isEmpty(), creationDeadlineMs);
    catalogue->removeDir(dir);
    const qsizetype before = publiced.size();
    QTRY_COMPARE_WITH_TIMEOUT(catalogue->waitingFileCount(), 0, creationDeadlineMs);
    // The creations that were running when it was removed have all been reported now.
    QCOMPARE(publiced.size(), before);
    QVERIFY(!catalogue->containsDir(dir));
    for (const QList<QVariant> &arguments : std::as_const(publiced))
        QTRY_VERIFY_WITH_TIMEOUT(
            !fixture.engineFolder().engine()->findTorrent(hashFromText(arguments.at(0).toString())).is_valid(), 10000);
}

// A directory inside a public one, published after it or before it: each file it shares with
// the other is one publication, with one .torrent, announced once, shown the same in both,
// counted and exported once; updates of either change nothing of it.
void TestPublicationCatalogue::nestedDirectoriesAreOnePublication_data()
{
    QTest::addColumn<bool>("innerFirst");
    QTest::newRow("outer, then inner") << false;
    QTest::newRow("inner, then outer") << true;
}

void TestPublicationCatalogue::nestedDirectoriesAreOnePublication()
{
    QFETCH(bool, innerFirst);
    CatalogueFixture fixture;
    const auto [outer, inner, a, b, c] = NestedFolders::write(fixture);
    PublicationCatalogue *catalogue = fixture.newCatalogue();
    QSignalSpy publiced(catalogue, &PublicationCatalogue::torrentPubliced);

    catalogue->publicDir(innerFirst ? inner : outer);
    QTRY_COMPARE_WITH_TIMEOUT(publiced.size(), innerFirst ? 2 : 3, creationDeadlineMs);
    QCOMPARE(torrentFiles().size(), innerFirst ? 2 : 3);
    catalogue->publicDir(innerFirst ? outer : inner);
    fixture.checkModels();
    QCOMPARE(catalogue->waitingFileCount(), innerFirst ? 1 : 0);
    QTRY_COMPARE_WITH_TIMEOUT(catalogue->waitingFileCount(), 0, creationDeadlineMs);

    QStringList announced = columnOf(publiced, 2);
    QStringList all{a, b, c};
    announced.sort();
    all.sort();
    QCOMPARE(announced, all);
    QCOMPARE(torrentFiles().size(), 3);
    FileTreeModel *outerModel = catalogue->dirModels(outer).value(0);
    FileTreeModel *innerModel = catalogue->dirModels(inner).value(0);
    for (const QString &file : {b, c}) {
        QCOMPARE(CatalogueFixture::rowTexts(innerModel, file).value(2), QStringLiteral("Publiced"));
        QCOMPARE(CatalogueFixture::rowTexts(innerModel, file), CatalogueFixture::rowTexts(outerModel, file));
    }
    QCOMPARE(catalogue->dirCount(), 2);
    QCOMPARE(catalogue->fileCount(), 3);
    QCOMPARE(catalogue->publicedFileCount(), 3);
    const QStringList lines = exportLinkLines(catalogue->dirModels(), ZrimLinkType, std::nullopt, QString(),
                                              QStringLiteral("127.0.0.1:3200"));
    QCOMPARE(lines.size(), 3);
    const QMap<QString, QStringList> texts = publicedByMedia(publiced);
    QVERIFY(lines.contains(QStringLiteral("zrim://%1|Films_a.mkv").arg(texts[a].at(0))));
    QVERIFY(lines.contains(QStringLiteral("zrim://%1|Sub_b.mkv").arg(texts[b].at(0))));
    QVERIFY(lines.contains(QStringLiteral("zrim://%1|Sub_c.mp4").arg(texts[c].at(0))));

    catalogue->updateDir(inner);
    catalogue->updateDir(outer);
    QCOMPARE(catalogue->waitingFileCount(), 0);
    QCOMPARE(publiced.size(), 3);
    QCOMPARE(catalogue->fileCount(), 3);
    QCOMPARE(catalogue->publicedFileCount(), 3);
    QCOMPARE(CatalogueFixture::rowTexts(catalogue->dirModels(inner).value(0), b).value(2), QStringLiteral("Publiced"));
}

// Removing one of two nested public directories leaves the files they share published:
// seeded, with the engine's copies, and found again by the next start with only the other
// directory public. Removing the other as well withdraws them, each once.
void TestPublicationCatalogue::removingOneOfTwoDirectoriesKeepsThePublication_data()
{
    QTest::addColumn<bool>("outerFirst");
    QTest::newRow("outer removed first") << true;
    QTest::newRow("inner removed first") << false;
}

void TestPublicationCatalogue::removingOneOfTwoDirectoriesKeepsThePublication()
{
    QFETCH(bool, outerFirst);
    CatalogueFixture fixture;
    const auto [outer, inner, a, b, c] = NestedFolders::write(fixture);
    PublicationCatalogue *catalogue = fixture.newCatalogue();
    QSignalSpy created(catalogue, &PublicationCatalogue::torrentPubliced);
    catalogue->publicDir(outer);
    catalogue->publicDir(inner);
    QTRY_COMPARE_WITH_TIMEOUT(created.size(), 3, creationDeadlineMs);
    const QMap<QString, QStringList> hashes = publicedByMedia(created);
    // A start after an exit, with the engine's files of each torrent there (as a run in
    // which the files were fetched, or an earlier version, leaves them).
    fixture.engineFolder().engine()->stopSession();
    for (const QString &file : {a, b, c}) {
        for (const char *suffix : {".torrent", ".resume"}) {
            const QString name = EngineFixture::hexOf(hashFromText(hashes[file].at(0))) + QLatin1String(suffix);
            QVERIFY(!fixture.engineFolder().writeFile(QStringLiteral("metadata/") + name, "de").isEmpty());
        }
    }
    fixture.restart();
    catalogue = fixture.newCatalogue();
    QCOMPARE(catalogue->waitingFileCount(), 0);
    QCOMPARE(catalogue->publicedFileCount(), 3);
    for (const QString &file : {a, b, c})
        QCOMPARE(engineCopies(fixture, hashes[file].at(0)), (QStringList{".torrent", ".resume"}));

    const QString kept = outerFirst ? inner : outer;
    const QStringList sharedRow = CatalogueFixture::rowTexts(catalogue->dirModels(kept).value(0), b);
    QSignalSpy withdrawn(catalogue, &PublicationCatalogue::torrentWithdrawn);
    catalogue->removeDir(outerFirst ? outer : inner);
    QCOMPARE(withdrawn.size(), outerFirst ? 1 : 0);
    if (outerFirst)
        QCOMPARE(hashToText(withdrawn.at(0).at(0).value<lt::sha1_hash>()), hashes[a].at(0));
    QCOMPARE(catalogue->fileCount(), outerFirst ? 2 : 3);
    QCOMPARE(catalogue->publicedFileCount(), outerFirst ? 2 : 3);
    for (const QString &file : {b, c}) {
        QCOMPARE(CatalogueFixture::rowTexts(catalogue->dirModels(kept).value(0), file).value(2), QStringLiteral("Publiced"));
        QVERIFY(fixture.engineFolder().engine()->findTorrent(hashFromText(hashes[file].at(0))).is_valid());
        QCOMPARE(engineCopies(fixture, hashes[file].at(0)), (QStringList{".torrent", ".resume"}));
    }
    if (outerFirst)
        QTRY_COMPARE_WITH_TIMEOUT(engineCopies(fixture, hashes[a].at(0)), QStringList(), 10000);

    // The next start, with only the other directory public, seeds the shared files again
    // without creating anything.
    catalogue->saveState();
    fixture.engineFolder().engine()->stopSession();
    fixture.restart();
    catalogue = fixture.newCatalogue(false);
    QSignalSpy reseeded(catalogue, &PublicationCatalogue::torrentPubliced);
    QVERIFY(fixture.load());
    QCOMPARE(catalogue->dirCount(), 1);
    QCOMPARE(catalogue->waitingFileCount(), 0);
    QStringList again = columnOf(reseeded, 0);
    again.sort();
    QStringList expected{hashes[b].at(0), hashes[c].at(0)};
    if (!outerFirst)
        expected.append(hashes[a].at(0));
    expected.sort();
    QCOMPARE(again, expected);
    // The same publication, public time included.
    QCOMPARE(CatalogueFixture::rowTexts(catalogue->dirModels(kept).value(0), b), sharedRow);

    QSignalSpy lastWithdrawn(catalogue, &PublicationCatalogue::torrentWithdrawn);
    catalogue->removeDir(kept);
    QStringList gone;
    for (const QList<QVariant> &arguments : std::as_const(lastWithdrawn))
        gone.append(hashToText(arguments.at(0).value<lt::sha1_hash>()));
    gone.sort();
    QCOMPARE(gone, expected);
    QCOMPARE(catalogue->fileCount(), 0);
    for (const QString &hash : std::as_const(expected)) {
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.engineFolder().engine()->findTorrent(hashFromText(hash)).is_valid(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(engineCopies(fixture, hash), QStringList(), 10000);
    }
}

QTEST_MAIN(TestPublicationCatalogue)
#include "tst_publicationcatalogue.moc"
