// The registry: adding published files in seed mode, opening links, removing, and the
// lists and look-ups the pages use.
#include "EngineFixture.h"

#include "app/ApplicationSettings.h"
#include "engine/LinkMetadata.h"
#include "engine/MovieInfo.h"
#include "engine/TorrentManager.h"
#include "util/Utf8Locale.h"
#include "util/InfoHash.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>

// Drives a TorrentManager through its public calls and checks what its registry and its session
// then hold. A test that needs the engine builds its own EngineFixture, so no torrent, file or
// setting passes from one test or data row to the next. The usual path is to write a media file,
// make a .torrent from it, hand both to add, addLater or openLink, and ask torrents, handle and
// findTorrent for the result. An expected log message has to be announced before the call that
// prints it. The session works asynchronously, so its results are polled with a deadline, while
// the registry is mostly read straight after the call.
class TestTorrentRegistry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test pairs the slots by name: the one ending in _data fills a table, then its partner
    // runs once for each row.
    void addRejects_data();
    void addRejects();
    void addSeedsAndRegistersTheMovie();
    void addTwiceKeepsTheFirst();
    void addNonAsciiNames();
    void addWithoutMovieSeedsUnregistered();
    void addLaterSeedsOnceJoined();
    void addLaterRejectsAMissingFile();
    void addLaterOfATorrentInTheSession();
    void removeWhileJoining();
    void openLinkMagnet_data();
    void openLinkMagnet();
    void openLinkTorrentFile();
    void openLinkRejects_data();
    void openLinkRejects();
    void parseHttpSeed_data();
    void parseHttpSeed();
    void removeDeletesBothFilesAtOnce_data();
    void removeDeletesBothFilesAtOnce();
    void removeOfUnregisteredTorrent();
    void removeOfUnknownHashDoesNothing();
    void removeWhileWaitingForMetadata();
    void torrentsAreInByteOrder();
};

void TestTorrentRegistry::initTestCase()
{
    // As start-up does: the library needs a UTF-8 character type for such file names.
    useUtf8CharacterType();
}

void TestTorrentRegistry::addRejects_data()
{
    QTest::addColumn<bool>("torrentExists");
    QTest::addColumn<bool>("mediaExists");
    QTest::addColumn<QByteArray>("torrentContent");
    QTest::addColumn<QString>("warning");
    QTest::newRow("no torrent file") << false << true << QByteArray() << "Torrent not exist: \".*missing.torrent\"$";
    // The torrent file here holds only "x", which could not be parsed, yet the expected warning is
    // about the media file. The row therefore also pins that the media file is looked for before
    // the torrent is read.
    QTest::newRow("no media file") << true << false << QByteArray("x") << "Storage not exist: \".*missing.mkv\"$";
    // The content is well-formed bencoding, a dictionary whose "info" is the integer 3. It is
    // refused because "info" has to be a dictionary, not because the bytes fail to decode.
    QTest::newRow("not a torrent") << true << true << QByteArray("d4:infoi3ee") << "^Invalied torrent:  \".*bad.torrent\"$";
}

void TestTorrentRegistry::addRejects()
{
    QFETCH(bool, torrentExists);
    QFETCH(bool, mediaExists);
    QFETCH(QByteArray, torrentContent);
    QFETCH(QString, warning);
    EngineFixture fixture;
    const QString torrent = torrentExists ? fixture.writeFile(QStringLiteral("bad.torrent"), torrentContent)
                                          : fixture.path(QStringLiteral("missing.torrent"));
    const QString media = mediaExists ? fixture.writeFile(QStringLiteral("media/a.mkv"), "data")
                                      : fixture.path(QStringLiteral("media/missing.mkv"));

    // Qt Test fails the test if an announced message never comes, so this line checks the warning
    // as well as keeping it out of the log.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    QVERIFY(!fixture.engine()->add(torrent, media).is_valid());
    QVERIFY(fixture.engine()->torrents().isEmpty());
    // A refused add must leave nothing behind in the metadata folder. The list is also empty when
    // that folder does not exist.
    QCOMPARE(QDir(fixture.path(QStringLiteral("metadata"))).entryList(QDir::Files), QStringList());
}

void TestTorrentRegistry::addSeedsAndRegistersTheMovie()
{
    EngineFixture fixture;
    const QString media = fixture.writeFile(QStringLiteral("media/film one.mkv"), EngineFixture::pattern(70000, 3));
    const QString torrent = fixture.makeTorrent(QStringLiteral("torrents/one.torrent"), media, 16384,
                                                {QStringLiteral("http://127.0.0.1:9/announce")});
    TorrentManager *engine = fixture.engine();

    const lt::torrent_handle handle = engine->add(torrent, media);
    QVERIFY(handle.is_valid());
    const lt::sha1_hash hash = EngineFixture::hashOfTorrent(torrent);
    QCOMPARE(engine->torrents(), QList<lt::sha1_hash>{hash});
    QCOMPARE(engine->handle(hash), handle);
    QCOMPARE(engine->findTorrent(hash), handle);

    // An explicit flag set makes the session fill in just the costly fields named, so save_path
    // has to be asked for or it would come back empty. It is the folder holding the movie, since
    // the session appends the torrent's own file name to it.
    const lt::torrent_status status = handle.status(lt::torrent_handle::query_save_path);
    QCOMPARE(QString::fromStdString(status.save_path), fixture.path(QStringLiteral("media")));
    QVERIFY(status.flags & lt::torrent_flags::seed_mode);
    // Seed mode is set as the torrent is added, but the seeding state is reached later on the
    // session's own thread, hence the polling.
    QTRY_VERIFY_WITH_TIMEOUT(handle.status().is_seeding, 10000);
    QCOMPARE(EngineFixture::trackersOf(handle), QStringList{QStringLiteral("http://127.0.0.1:9/announce")});

    // The published .torrent is the torrent's file: the data folder gets no copy of it
    // (the stop returns once every file of the engine is written).
    engine->stopSession();
    QVERIFY(!QFile::exists(fixture.metadataPath(EngineFixture::hexOf(hash) + QStringLiteral(".torrent"))));
}

namespace {

// The torrents that joined, collected until count arrived or the deadline passed.
std::vector<std::pair<lt::sha1_hash, bool>> joinedSeeds(TorrentManager *engine, std::size_t count)
{
    // Returns early with fewer entries when the 20 seconds run out, so a lost report shows up as a
    // failed comparison in the caller and not as an endless loop. The list can also be longer than
    // count: the last batch is appended whole, so a report made twice in one batch is seen by the
    // caller.
    std::vector<std::pair<lt::sha1_hash, bool>> joined;
    QDeadlineTimer deadline(20000);
    while (joined.size() < count && !deadline.hasExpired()) {
        for (const auto &seed : engine->takeJoinedSeeds(std::chrono::milliseconds(50)))
            joined.push_back(seed);
    }
    return joined;
}

// For torrents the fixture has made: this constructor throws on a missing or malformed file, which
// would end the test with an exception instead of a failed check.
std::shared_ptr<lt::torrent_info> parsed(const QString &torrent)
{
    return std::make_shared<lt::torrent_info>(torrent.toStdString());
}

} // namespace

// Many files at once: the engine does not wait for the session; each torrent is seeded,
// registered and reported once it joined, in order, without a copy of its .torrent.
void TestTorrentRegistry::addLaterSeedsOnceJoined()
{
    EngineFixture fixture;
    TorrentManager *engine = fixture.engine();
    std::vector<std::pair<lt::sha1_hash, bool>> expected;
    for (int i = 0; i < 3; ++i) {
        const QString media = fixture.writeFile(QStringLiteral("media/f%1.mkv").arg(i), EngineFixture::pattern(30000, 40 + i));
        const QString torrent = fixture.makeTorrent(QStringLiteral("torrents/f%1.torrent").arg(i), media, 16384);
        QVERIFY(engine->addLater(parsed(torrent), media));
        // The flag in each pair is true for a torrent that joined and is now registered.
        // removeWhileJoining shows the other value.
        expected.emplace_back(EngineFixture::hashOfTorrent(torrent), true);
    }
    // Read before any report is taken, so all three still count as pending. Once joinedSeeds has
    // taken the three reports the count must be back at 0.
    QCOMPARE(engine->pendingSeedCount(), 3);
    QCOMPARE(joinedSeeds(engine, 3), expected);
    QCOMPARE(engine->pendingSeedCount(), 0);
    for (int i = 0; i < 3; ++i) {
        const lt::sha1_hash hash = expected[std::size_t(i)].first;
        QVERIFY(engine->handle(hash).is_valid());
        QVERIFY(engine->findTorrent(hash).status().flags & lt::torrent_flags::seed_mode);
    }
    QCOMPARE(engine->torrents().size(), 3);
    // Stopping first makes the next check meaningful: a copy still being written would otherwise
    // be missed. The filter looks at .torrent files alone, so other files in the folder do not
    // matter.
    engine->stopSession();
    QVERIFY(QDir(fixture.path(QStringLiteral("metadata"))).entryList({QStringLiteral("*.torrent")}).isEmpty());
}

void TestTorrentRegistry::addLaterRejectsAMissingFile()
{
    EngineFixture fixture;
    const QString media = fixture.writeFile(QStringLiteral("media/gone.mkv"), EngineFixture::pattern(20000, 50));
    const QString torrent = fixture.makeTorrent(QStringLiteral("gone.torrent"), media, 16384);
    // The movie has to exist while makeTorrent reads it, so it is deleted only afterwards. What is
    // left is a valid torrent whose file is gone.
    QVERIFY(QFile::remove(media));
    TorrentManager *engine = fixture.engine();
    QVERIFY(!engine->addLater(parsed(torrent), media));
    // A null torrent is answered with false, like a missing file. Neither refusal may leave a
    // pending entry or a later report, which the next two checks confirm.
    QVERIFY(!engine->addLater(nullptr, media));
    QCOMPARE(engine->pendingSeedCount(), 0);
    QVERIFY(engine->takeJoinedSeeds(std::chrono::milliseconds(0)).empty());
}

// A torrent the session has already (added one by one before) counts as seeded.
void TestTorrentRegistry::addLaterOfATorrentInTheSession()
{
    EngineFixture fixture;
    const QString media = fixture.writeFile(QStringLiteral("media/b.mkv"), EngineFixture::pattern(20000, 51));
    const QString torrent = fixture.makeTorrent(QStringLiteral("b.torrent"), media, 16384);
    TorrentManager *engine = fixture.engine();
    const lt::torrent_handle first = engine->add(torrent, media);
    QVERIFY(first.is_valid());
    const lt::sha1_hash hash = EngineFixture::hashOfTorrent(torrent);
    QVERIFY(engine->addLater(parsed(torrent), media));
    // Asked for twice before it joined: one add, one report.
    QVERIFY(engine->addLater(parsed(torrent), media));
    // Both calls answered true, yet they share one pending entry because they carry the same
    // info-hash.
    QCOMPARE(engine->pendingSeedCount(), 1);
    const auto joined = joinedSeeds(engine, 1);
    QCOMPARE(joined, (std::vector<std::pair<lt::sha1_hash, bool>>{{hash, true}}));
    // The registry still holds the torrent that add returned; joining a second time neither
    // replaces it nor lists it twice.
    QCOMPARE(engine->handle(hash), first);
    QCOMPARE(engine->torrents().size(), 1);
}

// Removed before it joined: it leaves the session as soon as it joins, with its files.
void TestTorrentRegistry::removeWhileJoining()
{
    EngineFixture fixture;
    const QString media = fixture.writeFile(QStringLiteral("media/c.mkv"), EngineFixture::pattern(20000, 52));
    const QString torrent = fixture.makeTorrent(QStringLiteral("c.torrent"), media, 16384);
    TorrentManager *engine = fixture.engine();
    const lt::sha1_hash hash = EngineFixture::hashOfTorrent(torrent);
    QVERIFY(engine->addLater(parsed(torrent), media));
    // The torrent is not registered yet, so the removal has to be remembered until it joins.
    // Option 0 keeps the movie, which the last check relies on.
    engine->remove(hash, 0);
    const auto joined = joinedSeeds(engine, 1);
    // The torrent is still reported, with false, so a caller that counts its reports gets one for
    // each accepted addLater and does not wait for ever.
    QCOMPARE(joined, (std::vector<std::pair<lt::sha1_hash, bool>>{{hash, false}}));
    QVERIFY(!engine->handle(hash).is_valid());
    QVERIFY(engine->torrents().isEmpty());
    // The registry is right at once, but the session drops a torrent asynchronously, so
    // findTorrent may still find it for a moment.
    QTRY_VERIFY_WITH_TIMEOUT(!engine->findTorrent(hash).is_valid(), 10000);
    QVERIFY(!QFile::exists(fixture.metadataPath(EngineFixture::hexOf(hash) + QStringLiteral(".torrent"))));
    QVERIFY(QFile::exists(media));
}

void TestTorrentRegistry::addTwiceKeepsTheFirst()
{
    EngineFixture fixture;
    const QString media = fixture.writeFile(QStringLiteral("media/a.mp4"), EngineFixture::pattern(20000, 4));
    const QString torrent = fixture.makeTorrent(QStringLiteral("a.torrent"), media, 16384);
    TorrentManager *engine = fixture.engine();
    const lt::torrent_handle first = engine->add(torrent, media);
    QVERIFY(first.is_valid());
    // Adding a known torrent answers the handle already held, not an invalid one, so a caller
    // cannot tell a repeated add from a failure.
    QCOMPARE(engine->add(torrent, media), first);
    QCOMPARE(engine->torrents().size(), 1);
}

void TestTorrentRegistry::addNonAsciiNames()
{
    EngineFixture fixture;
    const QString name = QStringLiteral("影片 été.mkv");
    const QString media = fixture.writeFile(QStringLiteral("média/") + name, EngineFixture::pattern(40000, 12));
    const QString torrent = fixture.makeTorrent(QStringLiteral("torrents/été.torrent"), media, 16384);
    const lt::torrent_handle handle = fixture.engine()->add(torrent, media);
    QVERIFY(handle.is_valid());
    QTRY_VERIFY_WITH_TIMEOUT(handle.status().is_seeding, 10000);
    QCOMPARE(MovieInfo(handle, fixture.settings().movieExts()).path, QDir::toNativeSeparators(media));

    // The seeded bytes really come from that file.
    PlainSession plain;
    // Seeding alone proves little here: in seed mode the session takes the file as complete
    // without hashing it first. A plain session that downloads the torrent does check every piece,
    // so it can finish only if the engine found and read the right file under its non-ASCII path.
    QVERIFY(fixture.startEngine());
    // The target folder differs from the seeded one, so the bytes compared below came over the
    // connection and are not the original file read twice.
    const lt::torrent_handle download = plain.download(torrent, fixture.path(QStringLiteral("plain")),
                                                       fixture.engine()->listenPort());
    QTRY_VERIFY_WITH_TIMEOUT(download.status().is_seeding, 30000);
    const QByteArray seeded = EngineFixture::readAll(media);
    QCOMPARE(EngineFixture::readDownloaded(fixture.path(QStringLiteral("plain/")) + name, seeded), seeded);
}

void TestTorrentRegistry::addWithoutMovieSeedsUnregistered()
{
    EngineFixture fixture;
    // The suffix list is lower case and compared as is.
    const QString media = fixture.writeFile(QStringLiteral("media/LOUD.MKV"), EngineFixture::pattern(20000, 5));
    const QString torrent = fixture.makeTorrent(QStringLiteral("loud.torrent"), media, 16384);
    TorrentManager *engine = fixture.engine();

    // The pattern ends right after the colon and space, so the message is expected to name no
    // path.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Can't find movie in: $")));
    const lt::torrent_handle handle = engine->add(torrent, media);
    QVERIFY(handle.is_valid());
    const lt::sha1_hash hash = EngineFixture::hashOfTorrent(torrent);
    QVERIFY(engine->torrents().isEmpty());
    // The two look-ups differ here: handle answers from the registry and finds nothing, while
    // findTorrent asks for the session's torrent and gets the one just added. Code that must reach
    // torrents without a movie needs findTorrent.
    QVERIFY(!engine->handle(hash).is_valid());
    QCOMPARE(engine->findTorrent(hash), handle);
    QTRY_VERIFY_WITH_TIMEOUT(handle.status().is_seeding, 10000);
    QVERIFY(!QFile::exists(fixture.metadataPath(EngineFixture::hexOf(hash) + QStringLiteral(".torrent"))));
}

void TestTorrentRegistry::openLinkMagnet_data()
{
    const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    // The "&x=1" belongs to the expected seed: whatever follows "http_seed=" is taken as one
    // address, so in a link this parameter has to come last.
    const QString seed = QStringLiteral("http://127.0.0.1:9/0123456789ABCDEF0123456789ABCDEF01234567/a.mkv&x=1");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("defaults");
    QTest::addColumn<QStringList>("trackers");
    QTest::addColumn<QStringList>("seeds");
    QTest::addColumn<bool>("usesDefaults");

    // The default tracker on port 3 is absent from the expected list: defaults stand in for
    // missing trackers and are not added to those the link names.
    QTest::newRow("with trackers")
        << "magnet:?xt=urn:btih:" + hex + "&tr=http://127.0.0.1:1/announce&tr=http://127.0.0.1:2/announce"
        << QStringList{"http://127.0.0.1:3/announce"}
        << QStringList{"http://127.0.0.1:1/announce", "http://127.0.0.1:2/announce"} << QStringList() << false;
    QTest::newRow("without trackers")
        << "magnet:?xt=urn:btih:" + hex + "&dn=a.mkv"
        << QStringList{"http://127.0.0.1:3/announce", "http://127.0.0.1:4/announce"}
        << QStringList{"http://127.0.0.1:3/announce", "http://127.0.0.1:4/announce"} << QStringList() << true;
    // The message about adding defaults is expected even though the default list is empty and the
    // torrent ends up without a tracker. It depends on the link alone.
    QTest::newRow("without trackers or defaults")
        << "magnet:?xt=urn:btih:" + hex << QStringList() << QStringList() << QStringList() << true;
    QTest::newRow("with an http seed and what follows it")
        << "magnet:?xt=urn:btih:" + hex + "&tr=http://127.0.0.1:1/announce&http_seed=" + seed
        << QStringList() << QStringList{"http://127.0.0.1:1/announce"} << QStringList{seed} << false;
    QTest::newRow("upper-case scheme")
        << "MAGNET:?xt=urn:btih:" + hex + "&tr=http://127.0.0.1:1/announce"
        << QStringList() << QStringList{"http://127.0.0.1:1/announce"} << QStringList() << false;
}

void TestTorrentRegistry::openLinkMagnet()
{
    QFETCH(QString, link);
    QFETCH(QStringList, defaults);
    QFETCH(QStringList, trackers);
    QFETCH(QStringList, seeds);
    QFETCH(bool, usesDefaults);
    EngineFixture fixture;
    TorrentManager *engine = fixture.engine();
    // The defaults must be in place before the link is opened, since the trackers are read from
    // the torrent right after openLink returns.
    engine->trackersChanged(defaults);

    if (usesDefaults) {
        // The link is escaped because it contains characters such as "?" and "." that have a
        // meaning in a pattern; unescaped, "magnet:?" would make the colon optional and never
        // match the question mark.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(
            QStringLiteral("No trucker in %1, add default trackers!$").arg(QRegularExpression::escape(link))));
    }
    const lt::torrent_handle handle = engine->openLink(link);
    QVERIFY(handle.is_valid());
    QCOMPARE(EngineFixture::trackersOf(handle), trackers);
    QCOMPARE(EngineFixture::webSeedsOf(handle), seeds);
    // A torrent opened from a magnet link starts with tight limits: 5 connections and 20480 bytes
    // per second of upload, which is 20 KiB.
    QCOMPARE(handle.max_connections(), 5);
    QCOMPARE(handle.upload_limit(), 20480);
    QCOMPARE(QString::fromStdString(handle.status(lt::torrent_handle::query_save_path).save_path),
             fixture.downloadDir());
    // The torrent is in the session but not in the registry: without metadata its files, and so
    // its movie, are not known yet.
    QVERIFY(engine->torrents().isEmpty());

    // Without metadata the torrent waits for it, and is not opened twice meanwhile.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Torrent adding...$")));
    QVERIFY(!engine->openLink(link).is_valid());
}

void TestTorrentRegistry::openLinkTorrentFile()
{
    EngineFixture fixture;
    const QString media = fixture.writeFile(QStringLiteral("elsewhere/b.mkv"), EngineFixture::pattern(50000, 6));
    const QString torrent = fixture.makeTorrent(QStringLiteral("b.torrent"), media, 16384);
    TorrentManager *engine = fixture.engine();
    engine->trackersChanged({QStringLiteral("http://127.0.0.1:5/announce")});

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("No trucker in .*b.torrent, add default trackers!$")));
    const lt::torrent_handle handle = engine->openLink(torrent);
    QVERIFY(handle.is_valid());
    const lt::sha1_hash hash = EngineFixture::hashOfTorrent(torrent);
    // Unlike a magnet link, a .torrent file brings its metadata along, so the torrent is
    // registered as soon as openLink returns.
    QCOMPARE(engine->torrents(), QList<lt::sha1_hash>{hash});
    QCOMPARE(EngineFixture::trackersOf(handle), QStringList{QStringLiteral("http://127.0.0.1:5/announce")});
    QCOMPARE(handle.max_uploads(), 5);
    // The movie lies outside the download folder, and opening a link does not claim that the data
    // is there. In seed mode the session would take missing data as complete and never fetch it.
    QVERIFY(!(handle.status().flags & lt::torrent_flags::seed_mode));

    const QString copy = fixture.metadataPath(EngineFixture::hexOf(hash) + QStringLiteral(".torrent"));
    // Here a copy is kept in the metadata folder, unlike after add. Comparing info-hashes checks
    // the info dictionary; the parts outside it, such as the trackers, may differ from the opened
    // file.
    QCOMPARE(EngineFixture::hashOfTorrent(copy), hash);

    // Opening it again answers the registered torrent.
    QCOMPARE(engine->openLink(torrent), handle);
}

void TestTorrentRegistry::openLinkRejects_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("magnet without info-hash") << "magnet:?dn=nothing";
    // A v1 info-hash is written as 40 hex digits or 32 base32 characters, so "xyz" is neither.
    QTest::newRow("magnet with a broken info-hash") << "magnet:?xt=urn:btih:xyz";
    QTest::newRow("missing torrent file") << "/nonexistent/file.torrent";
    QTest::newRow("empty") << "";
}

void TestTorrentRegistry::openLinkRejects()
{
    QFETCH(QString, link);
    EngineFixture fixture;
    QVERIFY(!fixture.engine()->openLink(link).is_valid());
}

void TestTorrentRegistry::parseHttpSeed_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("seed");
    // Needed as a column of its own because QString compares a null string equal to an empty one.
    // Null means the link has no seed parameter; empty but not null means it has one without a
    // value.
    QTest::addColumn<bool>("isNull");
    QTest::newRow("none") << "magnet:?xt=urn:btih:00" << QString() << true;
    QTest::newRow("at the end") << "magnet:?xt=x&http_seed=http://h:3200/A/b.mkv" << "http://h:3200/A/b.mkv" << false;
    QTest::newRow("followed by parameters") << "magnet:?xt=x&http_seed=http://h/a&tr=t" << "http://h/a&tr=t" << false;
    QTest::newRow("not decoded") << "magnet:?xt=x&http_seed=http%3A%2F%2Fh%2Fa" << "http%3A%2F%2Fh%2Fa" << false;
    // The cut is made at the first "&http_seed=", and a second one stays in the result as plain
    // text.
    QTest::newRow("first occurrence") << "m&http_seed=one&http_seed=two" << "one&http_seed=two" << false;
    QTest::newRow("case matters") << "magnet:?xt=x&HTTP_SEED=http://h/a" << QString() << true;
    QTest::newRow("empty value") << "magnet:?xt=x&http_seed=" << "" << false;
}

void TestTorrentRegistry::parseHttpSeed()
{
    QFETCH(QString, link);
    QFETCH(QString, seed);
    QFETCH(bool, isNull);
    // The leading colons are needed: inside this method the bare name would find the test slot,
    // which hides the global function.
    const QString result = ::parseHttpSeed(link);
    QCOMPARE(result, seed);
    QCOMPARE(result.isNull(), isNull);
}

void TestTorrentRegistry::removeDeletesBothFilesAtOnce_data()
{
    QTest::addColumn<int>("options");
    QTest::newRow("keep the data") << 0;
    QTest::newRow("delete the data") << 1;
}

void TestTorrentRegistry::removeDeletesBothFilesAtOnce()
{
    QFETCH(int, options);
    EngineFixture fixture;
    const QString media = fixture.writeFile(QStringLiteral("media/c.mkv"), EngineFixture::pattern(30000, 7));
    const QString torrent = fixture.makeTorrent(QStringLiteral("c.torrent"), media, 16384);
    TorrentManager *engine = fixture.engine();
    QVERIFY(engine->add(torrent, media).is_valid());
    const lt::sha1_hash hash = EngineFixture::hashOfTorrent(torrent);
    // Both files as an earlier run (or version) may have left them.
    const QString copy = fixture.writeFile(QStringLiteral("metadata/") + EngineFixture::hexOf(hash) + QStringLiteral(".torrent"), "de");
    const QString resume = fixture.writeFile(QStringLiteral("metadata/") + EngineFixture::hexOf(hash) + QStringLiteral(".resume"), "d1:ai1ee");

    engine->remove(hash, options);
    // Checked with no waiting: both files must be gone when remove returns, before the session has
    // confirmed anything. The copy holds just "de", an empty dictionary, so the files have to be
    // found by their names and not by their content.
    QVERIFY(!QFile::exists(copy));
    QVERIFY(!QFile::exists(resume));
    QVERIFY(engine->torrents().isEmpty());
    QVERIFY(!engine->handle(hash).is_valid());

    // Until the session confirms, the info-hash is refused.
    const lt::torrent_info metadata(torrent.toStdString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("remove\\(.*\\) Torrent removing...$")));
    engine->remove(hash, options);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("open\\(.*\\) Torrent removing...$")));
    // The registry has forgotten the torrent, but its info-hash stays blocked until the session is
    // done with it. Opening it in between could bring it back while its data is still being
    // deleted.
    QVERIFY(!engine->open(metadata, false).is_valid());

    // The refusals above are checked before this start and before any polling runs the event loop,
    // so the confirmation cannot slip in between and make them fail.
    QVERIFY(fixture.startEngine());
    QTRY_VERIFY_WITH_TIMEOUT(!engine->findTorrent(hash).is_valid(), 10000);
    // With option 0 the movie must still be there, with option 1 it must go. The session deletes
    // it in the background, so that case needs the wait.
    QTRY_COMPARE_WITH_TIMEOUT(QFile::exists(media), options == 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(engine->open(metadata, false).is_valid(), 10000);
}

void TestTorrentRegistry::removeOfUnregisteredTorrent()
{
    EngineFixture fixture;
    // A .txt file gives a torrent without a movie, so it is seeded but not registered, and remove
    // has to find it in the session.
    const QString media = fixture.writeFile(QStringLiteral("media/notes.txt"), EngineFixture::pattern(10000, 8));
    const QString torrent = fixture.makeTorrent(QStringLiteral("notes.torrent"), media, 16384);
    TorrentManager *engine = fixture.engine();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Can't find movie in: $")));
    QVERIFY(engine->add(torrent, media).is_valid());
    const lt::sha1_hash hash = EngineFixture::hashOfTorrent(torrent);

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("impl remove: %1$").arg(hashToText(hash))));
    engine->remove(hash, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!engine->findTorrent(hash).is_valid(), 10000);
    QVERIFY(QFile::exists(media));
}

void TestTorrentRegistry::removeOfUnknownHashDoesNothing()
{
    EngineFixture fixture;
    TorrentManager *engine = fixture.engine();
    const lt::sha1_hash unknown = hashFromText(QStringLiteral("00112233445566778899AABBCCDDEEFF00112233"));
    engine->remove(unknown, 1);
    // Not remembered as removing: a second call is silent as well and open works.
    engine->remove(unknown, 1);
    // This metadata is built from the info-hash alone and has no files. That is enough here: a
    // hash remembered as being removed would be refused by open, as removeDeletesBothFilesAtOnce
    // shows.
    lt::torrent_info metadata(lt::info_hash_t{unknown});
    QVERIFY(engine->open(metadata, false).is_valid());
}

void TestTorrentRegistry::removeWhileWaitingForMetadata()
{
    EngineFixture fixture;
    QVERIFY(fixture.startEngine());
    TorrentManager *engine = fixture.engine();
    const QString hex = QStringLiteral("89abcdef0123456789abcdef0123456789abcdef");
    const QString link = QStringLiteral("magnet:?xt=urn:btih:") + hex + QStringLiteral("&tr=http://127.0.0.1:1/announce");
    const lt::sha1_hash hash = hashFromText(hex);
    // The torrent stays without metadata, since nothing in this test supplies any. The removal
    // below therefore concerns a torrent that the registry does not list.
    QVERIFY(engine->openLink(link).is_valid());

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("impl remove: %1$").arg(hashToText(hash))));
    engine->remove(hash, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!engine->findTorrent(hash).is_valid(), 10000);
    // Once the session confirms the removal, the same link opens again in this run (it is
    // refused as "removing" until then). The macro evaluates its condition once more after
    // the wait, so the link is opened only until it succeeds.
    lt::torrent_handle again;
    QTRY_VERIFY_WITH_TIMEOUT(again.is_valid() || (again = engine->openLink(link)).is_valid(), 10000);
    QCOMPARE(engine->findTorrent(hash), again);
}

void TestTorrentRegistry::torrentsAreInByteOrder()
{
    EngineFixture fixture;
    TorrentManager *engine = fixture.engine();
    QVERIFY(engine->torrents().isEmpty());
    QList<lt::sha1_hash> added;
    for (int i = 0; i < 5; ++i) {
        const QString name = QStringLiteral("m%1.mkv").arg(i);
        const QString media = fixture.writeFile(QStringLiteral("media/") + name, EngineFixture::pattern(5000 + i, i));
        const QString torrent = fixture.makeTorrent(name + QStringLiteral(".torrent"), media, 16384);
        QVERIFY(engine->add(torrent, media).is_valid());
        added << EngineFixture::hashOfTorrent(torrent);
    }
    // The torrents were added in the order of their names, so sorting the expected list by hash
    // shows that torrents does not simply follow the order of adding.
    std::sort(added.begin(), added.end(), [](const lt::sha1_hash &a, const lt::sha1_hash &b) {
        // Bytes are compared as unsigned. The lambda's char parameters may be signed, and then
        // byte 0x80 would read as -128 and sort before 0x7f; the casts put it after.
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return quint8(x) < quint8(y); });
    });
    QCOMPARE(engine->torrents(), added);
}

// Runs the tests with a core application and no display. The polling macros still get the event
// loop they need.
QTEST_GUILESS_MAIN(TestTorrentRegistry)
#include "tst_torrentregistry.moc"
