/*
 * Runs TorrentCreatorThread on real media files and decodes the .torrent it writes, comparing it
 * with the file, with the tables and with what libtorrent reads from it. Most tests go through
 * runToEnd(), which starts the worker and waits for its thread, and then look at succeeded(),
 * failure() and the folder. Progress is recorded through direct connections, so those lambdas run
 * in the worker's thread; several tests use that to stop it at a known stage. A run that fails or
 * is stopped has to leave no .torrent behind. Large media files are holes, which cost reading time
 * but almost no disk space.
 */
#include "BencodeValue.h"
#include "TorrentFiles.h"

#include "publish/TorrentCreatorThread.h"
#include "util/FileIdentity.h"

#include <libtorrent/torrent_info.hpp>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <sys/resource.h>

using Tiers = QList<QStringList>;
using TieredTrackers = QList<std::pair<QString, int>>;

namespace {

const int deadlineMs = 60000;

// Starts the worker and waits, bounded, for its thread to end.
bool runToEnd(TorrentCreatorThread &creator, const QString &media, const QString &torrent,
              const QStringList &trackers = {}, int pieceSize = 64 * 1024,
              const QStringList &urlSeeds = {}, const QString &comment = {}, bool isPrivate = false)
{
    // The order of arguments differs from runToEnd(): here the piece size comes last, there it
    // stands before the url seeds. The result says only that the thread ended in time, so callers
    // still have to ask succeeded().
    creator.startCreation(media, torrent, trackers, urlSeeds, comment, isPrivate, pieceSize);
    return creator.wait(QDeadlineTimer(deadlineMs));
}

// The tiers of the announce list as text, for comparison with a table.
Tiers announceTiers(const BencodeValue &torrent)
{
    // A torrent without the key gives no tiers, which is what a single tracker or none is expected
    // to produce.
    Tiers tiers;
    for (const BencodeValue &tier : torrent["announce-list"].list) {
        QStringList urls;
        for (const BencodeValue &url : tier.list)
            urls.append(QString::fromUtf8(url.string));
        tiers.append(urls);
    }
    return tiers;
}

// Everything a single-file, version 1 torrent of the media file must say about it.
void verifyDescribes(const BencodeValue &torrent, const QString &mediaPath)
{
    QVERIFY(torrent.isValid());
    const BencodeValue info = torrent["info"];
    QCOMPARE(info.type, BencodeValue::Type::Dictionary);
    QCOMPARE(QString::fromUtf8(info["name"].string), QFileInfo(mediaPath).fileName());
    QCOMPARE(info["length"].integer, QFileInfo(mediaPath).size());
    const qint64 pieceLength = info["piece length"].integer;
    // A power of two has a single bit set, so subtracting one clears it and sets all bits below:
    // 65536 & 65535 is 0, while for 100 KiB, 102400 & 102399 is not.
    QVERIFY(pieceLength >= 16 * 1024 && (pieceLength & (pieceLength - 1)) == 0);
    QCOMPARE(info["pieces"].string, pieceHashesOf(mediaPath, pieceLength));
    // Single file, version 1 only, no attributes, no pad files.
    const QList<QByteArray> keys = info.dictionary.keys();
    // The whole list of keys is compared, so any additional entry fails, be it "private" or
    // "attr". A private torrent therefore cannot be passed to this function.
    QCOMPARE(keys, (QList<QByteArray>{"length", "name", "piece length", "pieces"}));
    QVERIFY(!torrent.contains("piece layers"));
}

// A media file of the given size that takes no disk space: all of it is a hole.
QString sparseMediaFile(const QString &folder, qint64 size)
{
    const QString path = QDir(folder).filePath(QStringLiteral("large.mkv"));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size) ? path : QString();
}

} // namespace

// Each test makes its own temporary folder, so nothing carries over from one to the next. The
// exceptions are settings of the whole process, the message handler and the file size limit, which
// the tests that change them put back before their assertions on the result.
class TestTorrentCreatorThread : public QObject
{
    Q_OBJECT

private slots:
    void tieredTrackers_data();
    void tieredTrackers();
    void createsTorrent_data();
    void createsTorrent();
    void urlSeedsAndPrivateFlag();
    void webSeedNamesInfoHash_data();
    void webSeedNamesInfoHash();
    void progressOfLargeFile();
    void failsWithoutFile_data();
    void failsWithoutFile();
    void replacesReadOnlyLeftover();
    void stopLeavesNoFile_data();
    void stopLeavesNoFile();
    void stopWhileSavingRemovesFile();
    void executeBitKeepsInfoHash();
    void pieceSizeZeroTakesTheRule_data();
    void pieceSizeZeroTakesTheRule();
    void sameFileSameInfoDictionary_data();
    void sameFileSameInfoDictionary();
    void writeErrorIsFailure();
    void deletingRunningWorkerStopsIt();
};

void TestTorrentCreatorThread::tieredTrackers_data()
{
    QTest::addColumn<QStringList>("trackers");
    QTest::addColumn<TieredTrackers>("expected");

    // Two empty entries between A and B raise the tier by one, not by two: A is 0, B is 1, C is 2.
    QTest::newRow("runs of empty entries advance the tier once")
        << QStringList{"A", "", "", "B", "", "C"} << TieredTrackers{{"A", 0}, {"B", 1}, {"C", 2}};
    // An empty entry counts even before the first tracker, so the numbering starts at 1 here. At
    // the end of the list it has no effect, as the next row shows.
    QTest::newRow("leading empty entry") << QStringList{"", "A", "B"} << TieredTrackers{{"A", 1}, {"B", 1}};
    QTest::newRow("trailing empty entries") << QStringList{"A", "", ""} << TieredTrackers{{"A", 0}};
    QTest::newRow("entries trimmed") << QStringList{"  http://a/announce ", "\thttp://b/\n"}
                                     << TieredTrackers{{"http://a/announce", 0}, {"http://b/", 0}};
    QTest::newRow("blank entry separates like an empty one")
        << QStringList{"A", "  ", "B"} << TieredTrackers{{"A", 0}, {"B", 1}};
    QTest::newRow("empty list") << QStringList{} << TieredTrackers{};
}

void TestTorrentCreatorThread::tieredTrackers()
{
    QFETCH(QStringList, trackers);
    QFETCH(TieredTrackers, expected);
    QCOMPARE(TorrentCreatorThread::tieredTrackers(trackers), expected);
}

void TestTorrentCreatorThread::createsTorrent_data()
{
    QTest::addColumn<QStringList>("trackers");
    QTest::addColumn<Tiers>("tiers");

    QTest::newRow("three tiers")
        << QStringList{"http://a/announce", "", "", " http://b/announce ", "", "udp://c:80"}
        << Tiers{{"http://a/announce"}, {"http://b/announce"}, {"udp://c:80"}};
    // The trackers get tiers 1 and 2, but the file must not hold an empty tier in front of them:
    // two tiers are expected in the announce list.
    QTest::newRow("leading empty entry")
        << QStringList{"", "http://a/announce", "", "http://b/announce"}
        << Tiers{{"http://a/announce"}, {"http://b/announce"}};
    QTest::newRow("one tier of two")
        << QStringList{"http://a/announce", "http://b/announce"}
        << Tiers{{"http://a/announce", "http://b/announce"}};
    QTest::newRow("one tracker") << QStringList{"http://a/announce"} << Tiers{{"http://a/announce"}};
    QTest::newRow("no trackers") << QStringList{} << Tiers{};
}

void TestTorrentCreatorThread::createsTorrent()
{
    QFETCH(QStringList, trackers);
    QFETCH(Tiers, tiers);
    QTemporaryDir dir;
    // 1049576 bytes: sixteen pieces of 64 KiB and a last one of 1000 bytes, so the hash of a short
    // final piece is covered too.
    const QString media = writeMediaFile(dir.path(), QStringLiteral("Film 1.avi"), (1 << 20) + 1000);
    QVERIFY(!media.isEmpty());
    const QString torrent = dir.filePath(QStringLiteral("54919619Film 1.avi.torrent"));
    const QString comment = QStringLiteral("Movies of the week, сезон 1");

    TorrentCreatorThread creator;
    QList<int> progress;
    // The connection has to be direct. The creator object lives in this thread, so an automatic
    // connection would queue the reports, and no event loop runs while runToEnd() waits. The list
    // is read only after the thread has ended.
    connect(&creator, &TorrentCreatorThread::updateProgress, &creator,
            [&progress](int percent) { progress.append(percent); }, Qt::DirectConnection);
    // Qt Test fails if this message does not appear. The path is escaped because the dots in it
    // would otherwise match any character.
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression("Saving to: " + QRegularExpression::escape(torrent) + "$"));
    QVERIFY(runToEnd(creator, media, torrent, trackers, 64 * 1024, {}, comment));

    QVERIFY(creator.succeeded());
    QCOMPARE(creator.mediaPath(), media);
    QCOMPARE(creator.torrentPath(), torrent);
    // What the .torrent vouches for: the file that was read.
    QVERIFY(creator.hashedIdentity() == FileIdentity::ofPath(media));
    QCOMPARE(progress.first(), 0);
    QCOMPARE(progress.last(), 100);
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));

    const BencodeValue decoded = readTorrentFile(torrent);
    verifyDescribes(decoded, media);
    // A failed check inside verifyDescribes() returns from that function only, so this test has to
    // stop itself.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(decoded["info"]["piece length"].integer, 64 * 1024);
    // The space at the end is part of the expected value.
    QCOMPARE(decoded["created by"].string, QByteArray("qBittorrent "));
    QCOMPARE(QString::fromUtf8(decoded["comment"].string), comment);
    QCOMPARE(decoded["creation date"].type, BencodeValue::Type::Integer);
    QVERIFY(!decoded["info"].contains("private"));
    QVERIFY(!decoded.contains("url-list"));
    // A lone tracker goes into "announce" only; several into the tiered list too.
    QCOMPARE(QString::fromUtf8(decoded["announce"].string), tiers.isEmpty() ? QString() : tiers[0][0]);
    // True for two tiers, and for a single tier with two trackers. With one tracker the announce
    // list has to be absent.
    const bool several = tiers.size() > 1 || (tiers.size() == 1 && tiers[0].size() > 1);
    QCOMPARE(announceTiers(decoded), several ? tiers : Tiers{});

    // The library that seeds it reads the same info-hash.
    const lt::torrent_info parsed(torrent.toStdString());
    const lt::sha1_hash libraryHash = parsed.info_hashes().v1;
    QCOMPARE(QByteArray(libraryHash.data(), int(libraryHash.size())), infoHashOf(decoded));
}

void TestTorrentCreatorThread::urlSeedsAndPrivateFlag()
{
    QTemporaryDir dir;
    const QString media = writeMediaFile(dir.path(), QStringLiteral("clip.mkv"), 100000);
    const QString torrent = dir.filePath(QStringLiteral("clip.torrent"));
    TorrentCreatorThread creator;
    // The first seed has blanks around it and the second is empty: the file must hold the trimmed
    // addresses and skip the empty one. The empty comment must leave out the key altogether.
    QVERIFY(runToEnd(creator, media, torrent, {}, 16 * 1024,
                     {QStringLiteral(" http://a/clip.mkv "), QString(), QStringLiteral("http://b/clip.mkv")},
                     {}, true));
    QVERIFY(creator.succeeded());

    const BencodeValue decoded = readTorrentFile(torrent);
    QVERIFY(decoded.isValid());
    QCOMPARE(decoded["info"]["private"].integer, 1);
    QStringList seeds;
    for (const BencodeValue &seed : decoded["url-list"].list)
        seeds.append(QString::fromUtf8(seed.string));
    QCOMPARE(seeds, (QStringList{"http://a/clip.mkv", "http://b/clip.mkv"}));
    QVERIFY(!decoded.contains("comment"));
}

void TestTorrentCreatorThread::webSeedNamesInfoHash_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QStringList>("urlSeeds");

    QTest::newRow("our server alone") << QStringList{"127.0.0.1:8080"} << QStringList{};
    QTest::newRow("our server and two mirrors")
        << QStringList{"127.0.0.1:8080", "mirror.example.org:3200", "[::1]:3201"} << QStringList{};
    QTest::newRow("after the given url seeds")
        << QStringList{"films.example.org:80"} << QStringList{"http://a/clip.mkv", "http://b/clip.mkv"};
    QTest::newRow("after one given url seed") << QStringList{"[::1]:8080"} << QStringList{"http://a/clip.mkv"};
    QTest::newRow("no address, no web seed") << QStringList{} << QStringList{};
}

void TestTorrentCreatorThread::webSeedNamesInfoHash()
{
    QFETCH(QStringList, addresses);
    QFETCH(QStringList, urlSeeds);
    QTemporaryDir dir;
    const QString media = writeMediaFile(dir.path(), QStringLiteral("clip 1.mkv"), 300000);
    const QString plainTorrent = dir.filePath(QStringLiteral("plain.torrent"));
    const QString seededTorrent = dir.filePath(QStringLiteral("seeded.torrent"));
    const QStringList trackers{QStringLiteral("http://tracker.test/announce")};

    TorrentCreatorThread plain;
    QVERIFY(runToEnd(plain, media, plainTorrent, trackers, 16 * 1024, urlSeeds));
    TorrentCreatorThread seeded;
    // Set before the creation starts. The addresses are bare hosts with ports; the worker has to
    // complete them with the info-hash, which is known only once the file has been hashed.
    seeded.setWebSeedAddresses(addresses);
    QCOMPARE(seeded.webSeedAddresses(), addresses);
    QVERIFY(runToEnd(seeded, media, seededTorrent, trackers, 16 * 1024, urlSeeds));
    QVERIFY(plain.succeeded() && seeded.succeeded());

    const BencodeValue withoutSeed = readTorrentFile(plainTorrent);
    const BencodeValue withSeed = readTorrentFile(seededTorrent);
    verifyDescribes(withSeed, media);
    // The web seeds lie outside the info dictionary: same bytes, same info-hash.
    QCOMPARE(withSeed["info"].raw, withoutSeed["info"].raw);
    const QByteArray infoHash = infoHashOf(withSeed);

    QStringList expected = urlSeeds;
    for (const QString &address : addresses)
        expected.append("http://" + address + "/" + QString::fromLatin1(infoHash.toHex().toUpper()) + "/");
    QCOMPARE(urlListOf(withSeed), expected);
    // A lone web seed is a string, several a list.
    QCOMPARE(withSeed["url-list"].type == BencodeValue::Type::List, expected.size() > 1);

    // The library that seeds the file reads the same info-hash and web seeds.
    const lt::torrent_info parsed(seededTorrent.toStdString());
    QCOMPARE(QByteArray(parsed.info_hashes().v1.data(), 20), infoHash);
    QStringList parsedSeeds;
    for (const lt::web_seed_entry &seed : parsed.web_seeds())
        parsedSeeds.append(QString::fromStdString(seed.url));
    QCOMPARE(parsedSeeds, expected);
}

void TestTorrentCreatorThread::progressOfLargeFile()
{
    // A file of many pieces: the operator sees the percentage move, each whole percent
    // at most once, in order, up to 100.
    QTemporaryDir dir;
    const QString media = sparseMediaFile(dir.path(), qint64(1) << 30);
    QVERIFY(!media.isEmpty());
    TorrentCreatorThread creator;
    QList<int> progress;
    connect(&creator, &TorrentCreatorThread::updateProgress, &creator,
            [&progress](int percent) { progress.append(percent); }, Qt::DirectConnection);
    // Pieces of 1 MiB make 1024 of them, about ten to each percent, so a worker reporting every
    // piece would repeat its percentages.
    QVERIFY(runToEnd(creator, media, dir.filePath(QStringLiteral("large.mkv.torrent")), {}, 1 << 20));
    QVERIFY(creator.succeeded());
    QCOMPARE(progress.first(), 0);
    QCOMPARE(progress.last(), 100);
    // Searches for a neighbouring pair whose first value is greater than or equal to the second.
    // Finding none means the list rises strictly: 0, 1, 1 would fail at the repeated 1.
    QVERIFY(std::adjacent_find(progress.cbegin(), progress.cend(), std::greater_equal<int>()) == progress.cend());
    qInfo() << "progress reports for 1 GiB:" << progress.size();
}

void TestTorrentCreatorThread::failsWithoutFile_data()
{
    QTest::addColumn<QString>("mediaName"); // made with mediaSize bytes unless it is "missing"
    // A negative size asks for a directory in place of the file.
    QTest::addColumn<qint64>("mediaSize");
    QTest::addColumn<QString>("torrentName");
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<QString>("failure"); // how failure() begins; any text for an empty one

    QTest::newRow("vanished media file") << "missing" << qint64(0) << "out.torrent" << 0 << "no such file";
    QTest::newRow("hidden media file") << ".film.avi" << qint64(50000) << "out.torrent" << 0 << "a hidden file";
    QTest::newRow("empty media file") << "film.avi" << qint64(0) << "out.torrent" << 0 << "an empty file";
    QTest::newRow("directory instead of a file") << "folder" << qint64(-1) << "out.torrent" << 0 << "a directory";
    // The media file itself is in order here, and only the piece size is refused. The wording is
    // left open, but it must not be empty.
    QTest::newRow("piece size not a power of two") << "film.avi" << qint64(50000) << "out.torrent" << 100 * 1024 << "";
    QTest::newRow("output folder missing") << "film.avi" << qint64(50000) << "no/such/out.torrent" << 0
                                           << "Can't write ";
}

void TestTorrentCreatorThread::failsWithoutFile()
{
    QFETCH(QString, mediaName);
    QFETCH(qint64, mediaSize);
    QFETCH(QString, torrentName);
    QFETCH(int, pieceSize);
    QFETCH(QString, failure);
    QTemporaryDir dir;
    QString media = dir.filePath(mediaName);
    if (mediaSize < 0) {
        QVERIFY(QDir(dir.path()).mkpath(mediaName));
        // The directory holds a media file, so it has to be refused for being a directory, not for
        // having nothing in it.
        QVERIFY(!writeMediaFile(media, QStringLiteral("inside.avi"), 50000).isEmpty());
    } else if (mediaName != QLatin1String("missing")) {
        media = writeMediaFile(dir.path(), mediaName, mediaSize);
        QVERIFY(!media.isEmpty());
    }
    // A leftover of an earlier run must be gone even though this run fails.
    const QString torrent = dir.filePath(torrentName);
    QFile leftover(torrent);
    // Opening fails in the row whose output folder is missing; there is then no leftover to remove
    // and the test goes on.
    if (leftover.open(QIODevice::WriteOnly))
        leftover.write("d4:infod4:name3:olde");
    leftover.close();

    TorrentCreatorThread creator;
    QVERIFY(runToEnd(creator, media, torrent, {QStringLiteral("http://a/announce")}, pieceSize));
    QVERIFY(!creator.succeeded());
    QVERIFY2(!creator.failure().isEmpty() && creator.failure().startsWith(failure), qPrintable(creator.failure()));
    if (failure.startsWith(QLatin1String("Can't write")))
        QCOMPARE(creator.failure(), QStringLiteral("Can't write %1: No such file or directory").arg(torrent));
    // Looking at the media file alone must give the same reason as the failed creation when the
    // file is at fault. For film.avi with 50000 bytes it gives none, since there the piece size or
    // the output folder is the cause.
    QCOMPARE(TorrentCreatorThread::mediaFileProblem(media), mediaSize > 0 && !mediaName.startsWith(QLatin1Char('.'))
                                                                ? QString() : creator.failure());
    QVERIFY(!QFile::exists(torrent));
    // Hidden files are listed too, so a temporary file left under a dotted name would be noticed.
    // Apart from the media file nothing may remain; directories are not listed.
    const QStringList left = QDir(QFileInfo(torrent).path()).entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(left.isEmpty() || left == QStringList{QFileInfo(media).fileName()}, qPrintable(left.join(", ")));
}

void TestTorrentCreatorThread::replacesReadOnlyLeftover()
{
    QTemporaryDir dir;
    const QString media = writeMediaFile(dir.path(), QStringLiteral("film.avi"), 70000);
    const QString torrent = dir.filePath(QStringLiteral("film.avi.torrent"));
    QFile leftover(torrent);
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.write("not a torrent");
    leftover.close();
    // Without write permission the leftover cannot simply be opened and overwritten by an ordinary
    // user. Replacing it depends on the permissions of the folder instead.
    QVERIFY(QFile::setPermissions(torrent, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    TorrentCreatorThread creator;
    QVERIFY(runToEnd(creator, media, torrent));
    QVERIFY(creator.succeeded());
    verifyDescribes(readTorrentFile(torrent), media);
}

void TestTorrentCreatorThread::stopLeavesNoFile_data()
{
    // The stop is asked from inside the worker's own progress report, so that it lands
    // at a known stage whatever the machine's speed. Sparse media files cost no disk;
    // the large one has far too many pieces to be hashed before its first report.
    QTest::addColumn<qint64>("mediaSize");
    // The stop is asked for at a report p with stopFrom <= p < stopBelow.
    QTest::addColumn<int>("stopFrom");
    QTest::addColumn<int>("stopBelow");

    // The range 0 to below 1 is met only by the first report, 0.
    QTest::newRow("before hashing") << (qint64(4) << 30) << 0 << 1;
    // With pieces of 1 MiB there are 4096, about 41 to a percent, so a report between 1 and 99 is
    // certain to come while much is still unread.
    QTest::newRow("while hashing") << (qint64(4) << 30) << 1 << 100;
    // Only 100 lies in this range. The file has just eight pieces because it is hashed to the end,
    // and the stop must still prevent the .torrent from being written.
    QTest::newRow("at the last report") << (qint64(8) << 20) << 100 << 101;
}

void TestTorrentCreatorThread::stopLeavesNoFile()
{
    QFETCH(qint64, mediaSize);
    QFETCH(int, stopFrom);
    QFETCH(int, stopBelow);
    QTemporaryDir dir;
    const QString media = sparseMediaFile(dir.path(), mediaSize);
    QVERIFY(!media.isEmpty());
    const QString torrent = dir.filePath(QStringLiteral("large.mkv.torrent"));

    TorrentCreatorThread creator;
    QList<int> progress;
    // Called directly in the worker's thread, so the stop is requested before the worker can go on
    // from its report. A queued call would arrive at an unknown stage.
    connect(&creator, &TorrentCreatorThread::updateProgress, &creator,
            [&](int percent) {
                progress.append(percent);
                if (percent >= stopFrom && percent < stopBelow)
                    creator.requestStop();
            },
            Qt::DirectConnection);
    QVERIFY(runToEnd(creator, media, torrent, {}, 1 << 20));

    QVERIFY(!creator.succeeded());
    QCOMPARE(creator.failure(), QStringLiteral("stopped before its .torrent was made"));
    QVERIFY(!QFile::exists(torrent));
    // The report that asked for the stop was the last one: the run was abandoned at once.
    const auto stopped = std::find_if(progress.cbegin(), progress.cend(),
                                      [&](int percent) { return percent >= stopFrom && percent < stopBelow; });
    QVERIFY(stopped != progress.cend());
    // The index of the stopping report equals that of the last one: for the reports 0 and 1 with a
    // stop at 1, both are 1.
    QCOMPARE(stopped - progress.cbegin(), progress.size() - 1);
}

namespace {

// A Qt message handler is a plain function and cannot capture anything, so the worker to stop is
// passed through this pointer. It has to be set before the handler is installed.
TorrentCreatorThread *stopOnSave = nullptr;
QtMessageHandler handlerBeforeStopOnSave = nullptr;

// The worker logs "Saving to:" just before it writes the file: a stop asked there lands
// while the file is being written.
void requestStopOnSave(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QStringLiteral("Saving to:")))
        stopOnSave->requestStop();
    // Hands the message on, so it still reaches the test log.
    if (handlerBeforeStopOnSave)
        handlerBeforeStopOnSave(type, context, message);
}

} // namespace

void TestTorrentCreatorThread::stopWhileSavingRemovesFile()
{
    QTemporaryDir dir;
    const QString media = writeMediaFile(dir.path(), QStringLiteral("film.avi"), 70000);
    const QString torrent = dir.filePath(QStringLiteral("film.avi.torrent"));

    TorrentCreatorThread creator;
    stopOnSave = &creator;
    handlerBeforeStopOnSave = qInstallMessageHandler(requestStopOnSave);
    // The result is kept instead of being checked at once. A failing QVERIFY returns from the
    // test, and the handler would stay installed with a pointer to a creator that no longer
    // exists.
    const bool ended = runToEnd(creator, media, torrent);
    qInstallMessageHandler(handlerBeforeStopOnSave);

    QVERIFY(ended);
    QVERIFY(!creator.succeeded());
    QVERIFY(!QFile::exists(torrent));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"film.avi"});
}

void TestTorrentCreatorThread::executeBitKeepsInfoHash()
{
    QTemporaryDir dir;
    // Two folders, because both files need the same name: the name is part of the info dictionary
    // and would change the hash.
    QVERIFY(QDir(dir.path()).mkpath("plain") && QDir(dir.path()).mkpath("executable"));
    const QString plain = writeMediaFile(dir.filePath("plain"), QStringLiteral("film.avi"), 300000, 7);
    const QString executable = writeMediaFile(dir.filePath("executable"), QStringLiteral("film.avi"), 300000, 7);
    // libtorrent can record the execute permission as an attribute of the file inside the info
    // dictionary. That would give equal bytes different info-hashes, depending on how the file was
    // copied.
    QVERIFY(QFile::setPermissions(executable, QFile::permissions(executable) | QFile::ExeOwner
                                                  | QFile::ExeGroup | QFile::ExeOther));

    TorrentCreatorThread first;
    TorrentCreatorThread second;
    QVERIFY(runToEnd(first, plain, dir.filePath("plain.torrent")));
    QVERIFY(runToEnd(second, executable, dir.filePath("executable.torrent")));
    QVERIFY(first.succeeded() && second.succeeded());

    const BencodeValue withoutBit = readTorrentFile(dir.filePath("plain.torrent"));
    const BencodeValue withBit = readTorrentFile(dir.filePath("executable.torrent"));
    verifyDescribes(withBit, executable);
    QCOMPARE(infoHashOf(withBit), infoHashOf(withoutBit));
}

void TestTorrentCreatorThread::pieceSizeZeroTakesTheRule_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("pieceLength");

    // Two sizes one byte apart mark the step: 2684355 bytes make 164 pieces of 16 KiB, and 2684356
    // bytes make 82 pieces of 32 KiB.
    QTest::newRow("largest file of 16 KiB pieces") << qint64(2684355) << qint64(16 * 1024);
    QTest::newRow("smallest file of 32 KiB pieces") << qint64(2684356) << qint64(32 * 1024);
}

void TestTorrentCreatorThread::pieceSizeZeroTakesTheRule()
{
    QFETCH(qint64, size);
    QFETCH(qint64, pieceLength);
    QTemporaryDir dir;
    const QString media = writeMediaFile(dir.path(), QStringLiteral("film.avi"), size);
    const QString torrent = dir.filePath(QStringLiteral("film.avi.torrent"));
    TorrentCreatorThread creator;
    // A piece size of 0 leaves the choice to the worker.
    QVERIFY(runToEnd(creator, media, torrent, {}, 0));
    QVERIFY(creator.succeeded());
    const BencodeValue decoded = readTorrentFile(torrent);
    verifyDescribes(decoded, media);
    QCOMPARE(decoded["info"]["piece length"].integer, pieceLength);
}

void TestTorrentCreatorThread::sameFileSameInfoDictionary_data()
{
    QTest::addColumn<int>("pieceSize");

    QTest::newRow("piece length by the rule") << 0;
    QTest::newRow("piece length set") << 32 * 1024;
}

// Two servers publish copies of one file, each in a folder of its own, with their own
// comments, trackers and web seeds, at other times: the info dictionary, and so the
// info-hash, is the same byte for byte. Only what lies outside it differs.
void TestTorrentCreatorThread::sameFileSameInfoDictionary()
{
    QFETCH(int, pieceSize);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("one/Films") && QDir(dir.path()).mkpath("two/media/new"));
    // Only the folders differ. The file name has to be the same, since it is stored in the info
    // dictionary, and so do the bytes.
    const QString first = writeMediaFile(dir.filePath("one/Films"), QStringLiteral("Film 1.mkv"), 3000000, 9);
    const QString second = writeMediaFile(dir.filePath("two/media/new"), QStringLiteral("Film 1.mkv"), 3000000, 9);
    QFile older(second);
    QVERIFY(older.open(QIODevice::ReadWrite)
            && older.setFileTime(QDateTime::currentDateTime().addDays(-30), QFileDevice::FileModificationTime));
    older.close();
    // After the age, the permissions are made to differ as well, so neither may find its way into
    // the info dictionary.
    QVERIFY(QFile::setPermissions(second, QFile::ReadOwner | QFile::WriteOwner));

    TorrentCreatorThread one;
    one.setWebSeedAddresses({QStringLiteral("192.0.2.1:3200")});
    QVERIFY(runToEnd(one, first, dir.filePath("one.torrent"), {QStringLiteral("http://a.test/announce")},
                     pieceSize, {}, QStringLiteral("first server")));
    TorrentCreatorThread two;
    two.setWebSeedAddresses({QStringLiteral("films.example.org:80"), QStringLiteral("[::1]:3201")});
    QVERIFY(runToEnd(two, second, dir.filePath("two.torrent"),
                     {QStringLiteral("udp://b.test:6969"), QString(), QStringLiteral("http://c.test/announce")},
                     pieceSize, {}, QString()));
    QVERIFY(one.succeeded() && two.succeeded());

    const BencodeValue oneTorrent = readTorrentFile(dir.filePath("one.torrent"));
    const BencodeValue twoTorrent = readTorrentFile(dir.filePath("two.torrent"));
    verifyDescribes(oneTorrent, first);
    verifyDescribes(twoTorrent, second);
    // Compares the encoded bytes, not the decoded values, because the info-hash is taken over
    // exactly these bytes.
    QCOMPARE(oneTorrent["info"].raw, twoTorrent["info"].raw);
    // Shows that the two runs really did differ outside the info dictionary; without this the
    // equality above would prove little.
    QVERIFY(oneTorrent["url-list"].raw != twoTorrent["url-list"].raw);
    QVERIFY(oneTorrent["announce"].raw != twoTorrent["announce"].raw);
    QVERIFY(oneTorrent.contains("comment") && !twoTorrent.contains("comment"));
}

void TestTorrentCreatorThread::writeErrorIsFailure()
{
    QTemporaryDir dir;
    // Written before the limit is set, as it is far larger than the limit allows.
    const QString media = writeMediaFile(dir.path(), QStringLiteral("film.avi"), 1 << 20);
    const QString torrent = dir.filePath(QStringLiteral("film.avi.torrent"));

    // A real short write: this process may not grow any file past 300 bytes, and the
    // file of 64 pieces needs more. The signal that would end the process is ignored,
    // so the write fails with an error instead.
    rlimit saved = {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights. The 64 hashes alone take 64 * 20 = 1280 bytes, well over 300.
    small.rlim_cur = 300;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    TorrentCreatorThread creator;
    const bool ended = runToEnd(creator, media, torrent, {}, 16 * 1024);
    // Put back before the first assertion, since a failing one returns and would leave the limit
    // in force for the rest of the process. The limit goes before the signal handler, so the
    // signal is still ignored for as long as the small limit holds.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(ended);
    QVERIFY(!creator.succeeded());
    QVERIFY(!QFile::exists(torrent));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"film.avi"});
}

void TestTorrentCreatorThread::deletingRunningWorkerStopsIt()
{
    // A hole of 64 GiB: a worker that did not stop would hash for a long while.
    QTemporaryDir dir;
    const QString media = sparseMediaFile(dir.path(), qint64(64) << 30);
    QVERIFY(!media.isEmpty());
    const QString torrent = dir.filePath(QStringLiteral("large.mkv.torrent"));
    auto creator = std::make_unique<TorrentCreatorThread>();
    // Written in the worker's thread and read in this one, hence atomic. It starts at -1, so the
    // first report, 0, can be told from none.
    std::atomic<int> lastPercent = -1;
    connect(creator.get(), &TorrentCreatorThread::updateProgress, creator.get(),
            [&lastPercent](int percent) { lastPercent = percent; }, Qt::DirectConnection);
    // Started directly, because runToEnd() would wait for the end.
    creator->startCreation(media, torrent, {}, {}, {}, false, 16 << 20);
    // From 1 percent on, the worker is known to be hashing. One percent of 4096 pieces of 16 MiB
    // is about 41 pieces, so nearly all the work still lies ahead.
    QTRY_VERIFY_WITH_TIMEOUT(lastPercent >= 1, deadlineMs);

    QElapsedTimer timer;
    timer.start();
    // The destructor has to stop the thread and wait for it: Qt aborts the program when a QThread
    // is destroyed while still running.
    creator.reset();
    qInfo() << "deleting the running worker took" << timer.nsecsElapsed() / 1000 << "µs";
    // The worker ended early instead of being waited for to the end. The time taken is only
    // logged, as a limit on it would depend on the machine.
    QVERIFY(lastPercent < 100);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"large.mkv"});
}

// Signals and threads need only a QCoreApplication, so no display is required.
QTEST_GUILESS_MAIN(TestTorrentCreatorThread)
#include "tst_torrentcreatorthread.moc"
