/*
 * Runs the core's operations against a real engine, catalogue and HTTP server, and compares what
 * it answers, signals, counts and serves. Each case gets its own program folder and HTTP port from
 * init(), and cleanup() drops them. Most cases write small media files, publish their directory
 * and wait with the QTRY macros, which run the event loop while hashing and seeding go on. Results
 * the core gives at once are compared without a wait, so the choice between QCOMPARE and
 * QTRY_COMPARE is itself part of what is tested.
 */
#include "CoreFixture.h"
#include "EngineFixture.h"

#include "app/ApplicationSettings.h"
#include "core/SourceServerCore.h"
#include "engine/TorrentManager.h"
#include "httpserver/TcpServerThread.h"
#include "publish/FileTreeModel.h"
#include "publish/PublicationCatalogue.h"
#include "publish/TorrentFolder.h"
#include "util/InfoHash.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/sha1_hash.hpp>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// The upper limit of each long wait. The QTRY macros return as soon as their condition holds, so a
// generous value costs time only when a case fails.
constexpr int deadlineMs = 60000;

// Reads no further than the first line, so a large file need not be fetched to learn that it is
// served. Empty when the connection is refused.
QByteArray statusLine(quint16 port, const QByteArray &path)
{
    return CoreFixture::fetch(port, path, CoreFixture::Answer::StatusLine);
}

// Keeps the order of emission and any repeats, so a comparison with a list checks the order and
// the number of signals as well as their paths.
QStringList firstArguments(const QSignalSpy &spy)
{
    QStringList values;
    for (const QList<QVariant> &arguments : spy)
        values.append(arguments.at(0).toString());
    return values;
}

} // namespace

// The core on its own, under a QCoreApplication with no widget: a real engine, catalogue and
// HTTP server in a temporary program folder, started as the program starts them.
class TestSourceServerCore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsWithoutWidgets();
    void publishListsFilesWithLinks();
    void answers_data();
    void answers();
    void creationReportsProgress();
    void unpublishableFileIsNamedWithItsReason_data();
    void unpublishableFileIsNamedWithItsReason();
    void statusCountsFollowEveryChange();
    void transfersAreThePublishedFiles();
    void httpViewersWhileCurlStreams();
    void shortAnswersCountInTheRate();
    void removeTakesTheFilesAway();
    void nestedDirectoriesAreOnePublication();
    void serviceStopsAndStarts();
    void portInUseIsAProblem();
    void optionsAreCheckedThenApplied_data();
    void optionsAreCheckedThenApplied();

private:
    // Looks parts up at each call, because a case may replace it: after the restart in
    // statusCountsFollowEveryChange() the same call reaches the new core.
    SourceServerCore &core() const { return parts->core(); }
    // films/one.mkv, films/sub/two.mp4 and films/notes.txt, published and hashed.
    QString publishFilms();
    // Publishes dir, which holds one media file, and waits for its transfer; the file's
    // info-hash, or empty (with the test failed) when it did not come.
    QString publishOneFile(const QString &dir);

    // Declared before parts, which holds a reference to it: members are destroyed in reverse
    // order, so the engine outlives the parts built over it.
    std::unique_ptr<EngineFixture> fixture;
    std::unique_ptr<CoreFixture> parts;
    // Chosen by init() and written to the configuration; the cases expect it in links, figures and
    // requests.
    quint16 httpPort = 0;
};

// The order matters: the configuration must be on disk before CoreFixture's constructor reads the
// settings. A failed check here makes Qt Test skip the case's body, so no case runs without a
// serving core.
void TestSourceServerCore::init()
{
    fixture = std::make_unique<EngineFixture>();
    QVERIFY(fixture->isValid());
    httpPort = CoreFixture::freePort();
    // With useWhat at 0 the address is used rather than the domain name, which is why the expected
    // links begin with 127.0.0.1.
    CoreFixture::writeLoopbackConfig(*fixture, httpPort, {{QStringLiteral("useWhat"), 0}});
    parts = std::make_unique<CoreFixture>(*fixture);
    QCOMPARE(parts->servingPort(), httpPort);
}

void TestSourceServerCore::cleanup()
{
    // The destructor of parts still saves the catalogue and stops the engine's session, so the
    // engine has to be there until it is done.
    parts.reset();
    fixture.reset();
}

QString TestSourceServerCore::publishFilms()
{
    // Two of the three files are media files, one of them a level down; notes.txt must be passed
    // over, hence the count of 2 below.
    const QString dir = fixture->path(QStringLiteral("films"));
    fixture->writeFile(QStringLiteral("films/one.mkv"), EngineFixture::pattern(300000, 1));
    fixture->writeFile(QStringLiteral("films/sub/two.mp4"), EngineFixture::pattern(200000, 2));
    fixture->writeFile(QStringLiteral("films/notes.txt"), "not a movie");
    const CoreAnswer answer = core().publishDirectory(dir);
    // The QTest macros leave their function with a plain return, which does not compile in one
    // that returns a QString, so they run in a lambda. A failure ends the lambda only: the case is
    // marked failed, but the directory is still returned.
    [&] {
        QVERIFY(answer.success);
        QTRY_COMPARE_WITH_TIMEOUT(core().status().publishedFiles, 2, deadlineMs);
    }();
    return dir;
}

QString TestSourceServerCore::publishOneFile(const QString &dir)
{
    [&] {
        QVERIFY(core().publishDirectory(dir).success);
        QTRY_COMPARE_WITH_TIMEOUT(core().status().publishedFiles, 1, deadlineMs);
        // The published count and the list of transfers are waited for separately, since callers
        // go on to use the transfer's figures.
        QTRY_COMPARE_WITH_TIMEOUT(core().transfers().hashes().size(), 1, deadlineMs);
    }();
    // After a failed wait the directory may have no entries, and first() on an empty list is not
    // allowed, so the failure is checked before the list is touched.
    return QTest::currentTestFailed() ? QString() : core().files(dir)->first().infoHash;
}

void TestSourceServerCore::startsWithoutWidgets()
{
    // QApplication and QGuiApplication both inherit this class, so the check fails if main() ever
    // creates either of them.
    QVERIFY(!QCoreApplication::instance()->inherits("QGuiApplication"));
    const StatusFigures figures = core().status();
    QCOMPARE(figures.publicDirectories, 0);
    QCOMPARE(figures.mediaFiles, 0);
    QCOMPARE(figures.publishedFiles, 0);
    QCOMPARE(figures.waitingFiles, 0);
    QVERIFY(figures.httpServing);
    QCOMPARE(figures.httpPort, httpPort);
    // The engine picks its port from a range, so the exact number is not known here; above zero is
    // enough to show that it listens.
    QVERIFY(figures.bittorrentPort > 0);
    QCOMPARE(figures.connectedPeers, 0);
    QVERIFY(core().directories().isEmpty());
    // Without a directory the answer is an empty list, not a missing one. A missing one is kept
    // for a directory that is not public, as answers() checks.
    QCOMPARE(core().linkLines(HttpLinkType), QStringList());
}

void TestSourceServerCore::publishListsFilesWithLinks()
{
    // The spies exist before the publish, because directoryAdded and fileQueued may be emitted
    // while publishDirectory() is still running.
    QSignalSpy added(&core(), &SourceServerCore::directoryAdded);
    QSignalSpy queued(&core(), &SourceServerCore::fileQueued);
    QSignalSpy published(&core(), &SourceServerCore::filePublished);
    const QString dir = publishFilms();
    const QString one = dir + QStringLiteral("/one.mkv");
    const QString two = dir + QStringLiteral("/sub/two.mp4");

    QCOMPARE(firstArguments(added), QStringList{dir});
    // Queued and published in the same order, the directory's own file before the one in its
    // subdirectory.
    QCOMPARE(firstArguments(queued), QStringList({one, two}));
    QCOMPARE(firstArguments(published), QStringList({one, two}));

    const QList<DirectoryEntry> directories = core().directories();
    QCOMPARE(directories.size(), 1);
    QCOMPARE(directories.first().path, dir);
    QCOMPARE(directories.first().mediaFiles, 2);
    QCOMPARE(directories.first().publishedFiles, 2);

    const std::optional<QList<FileEntry>> files = core().files(dir);
    QVERIFY(files);
    QCOMPARE(files->size(), 2);
    const FileEntry &first = files->first();
    QCOMPARE(first.path, one);
    QCOMPARE(first.name, QStringLiteral("one.mkv"));
    QCOMPARE(first.size, 300000);
    QCOMPARE(first.state, FileEntry::State::Published);
    // -1 means that no hashing is going on, which tells a finished file from one that stands at 0
    // %.
    QCOMPARE(first.hashingPercent, -1);
    QVERIFY(first.publishedTime.isValid());
    // A SHA-1 hash has 20 bytes, so its hexadecimal text has 40 digits.
    QCOMPARE(first.infoHash.size(), 40);
    QCOMPARE(published.first().at(1).toString(), first.infoHash);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(httpPort);
    // The name in a link is the file's parent directory and the file name joined by an underscore:
    // films/one.mkv gives films_one.mkv, and films/sub/two.mp4 gives sub_two.mp4 with no trace of
    // films.
    QCOMPARE(first.links.http, QStringLiteral("http://%1/%2/films_one.mkv").arg(address, first.infoHash));
    QCOMPARE(first.links.magnet, QStringLiteral("magnet:?xt=urn:btih:%1&dn=films_one.mkv").arg(first.infoHash));
    QCOMPARE(first.links.zrim, QStringLiteral("zrim://%1|films_one.mkv").arg(first.infoHash));
    QCOMPARE(files->at(1).links.zrim, QStringLiteral("zrim://%1|sub_two.mp4").arg(files->at(1).infoHash));

    // The export's lines are the files' links, and each file is served by its info-hash.
    QCOMPARE(core().linkLines(HttpLinkType, dir), QStringList({first.links.http, files->at(1).links.http}));
    QCOMPARE(core().linkLines(ZrimLinkType), QStringList({first.links.zrim, files->at(1).links.zrim}));
    // The request ends in one.mkv where the link says films_one.mkv, and it is answered all the
    // same.
    QTRY_COMPARE_WITH_TIMEOUT(statusLine(httpPort, "/" + first.infoHash.toLatin1() + "/one.mkv"),
                              QByteArray("HTTP/1.1 200 OK"), deadlineMs);

    const StatusFigures figures = core().status();
    QCOMPARE(figures.publicDirectories, 1);
    QCOMPARE(figures.mediaFiles, 2);
    QCOMPARE(figures.publishedFiles, 2);
    QCOMPARE(figures.waitingFiles, 0);
    // The answer just fetched is what makes this figure positive.
    QVERIFY(figures.httpBytesSent > 0);
}

// The paths are relative to the program folder. When a row runs, films is public, other exists but
// is not public, and gone does not exist, so the rows tell a missing directory from one that is
// merely not public.
void TestSourceServerCore::answers_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("text"); // %1: the directory
    QTest::newRow("publish a file") << "publish" << "films/one.mkv" << false << "Not a directory: %1";
    QTest::newRow("publish a missing directory") << "publish" << "gone" << false << "Not a directory: %1";
    // Publishing twice is a success that changes nothing; only the text tells it from a first
    // publish.
    QTest::newRow("publish again") << "publish" << "films" << true << "Already public: %1";
    QTest::newRow("publish again, other case") << "publish" << "FILMS" << true << "Already public: %1";
    QTest::newRow("update") << "update" << "films" << true << "Updating %1: 2 media files";
    QTest::newRow("update a directory not public") << "update" << "other" << false << "Not a public directory: %1";
    QTest::newRow("update a missing directory") << "update" << "gone" << false << "Not a directory: %1";
    QTest::newRow("remove a directory not public") << "remove" << "other" << false << "Not a public directory: %1";
    QTest::newRow("remove") << "remove" << "films" << true << "Removed %1";
}

void TestSourceServerCore::answers()
{
    QFETCH(QString, operation);
    QFETCH(QString, relative);
    QFETCH(bool, success);
    QFETCH(QString, text);
    publishFilms();
    QVERIFY(QDir().mkpath(fixture->path(QStringLiteral("other"))));
    // Another folder on disk, but the same public directory: its letter case does not count.
    QVERIFY(QDir().mkpath(fixture->path(QStringLiteral("FILMS"))));
    const QString dir = fixture->path(relative);
    // Any operation that is neither publish nor update is a removal, so a misspelt name in a row
    // would silently test that.
    const CoreAnswer answer = operation == QLatin1String("publish") ? core().publishDirectory(dir)
                              : operation == QLatin1String("update") ? core().updateDirectory(dir)
                                                                       : core().removeDirectory(dir);
    QCOMPARE(answer.success, success);
    // The answer names the path as the caller wrote it: for the row with FILMS the text ends in
    // FILMS, although the public directory was added as films.
    QCOMPARE(answer.text, text.arg(dir));
    // Only a successful removal empties the list. The refused removal of other, like the other
    // rows, must leave films as the one public directory.
    QCOMPARE(core().directories().size(), operation == QLatin1String("remove") && success ? 0 : 1);
    // No value at all, rather than an empty list, so a caller can tell a directory that is not
    // public from one without media files.
    QVERIFY(!core().files(fixture->path(QStringLiteral("other"))));
    QVERIFY(!core().linkLines(HttpLinkType, fixture->path(QStringLiteral("other"))));
}

// A file being hashed reports its progress up to 100 %.
void TestSourceServerCore::creationReportsProgress()
{
    const QString dir = fixture->path(QStringLiteral("films"));
    const QString one = fixture->writeFile(QStringLiteral("films/one.mkv"), EngineFixture::pattern(300000, 1));
    // Set up before the publish, so that the first report is not missed.
    QSignalSpy progress(&core(), &SourceServerCore::fileProgress);
    QVERIFY(core().publishDirectory(dir).success);
    QTRY_COMPARE_WITH_TIMEOUT(core().status().publishedFiles, 1, deadlineMs);

    // Reports are filtered by path, so the order checked below is that of this one file.
    QList<int> percents;
    for (const QList<QVariant> &arguments : std::as_const(progress)) {
        if (arguments.at(0).toString() == one)
            percents.append(arguments.at(1).toInt());
    }
    QVERIFY(!percents.isEmpty());
    QCOMPARE(percents.last(), 100);
    // Progress never goes back; a repeated percentage is allowed, since is_sorted accepts equal
    // neighbours.
    QVERIFY(std::is_sorted(percents.begin(), percents.end()));
    const std::optional<QList<FileEntry>> files = core().files(dir);
    QVERIFY(files && files->size() == 1);
    QCOMPARE(files->first().hashingPercent, -1);
}

void TestSourceServerCore::unpublishableFileIsNamedWithItsReason_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("inTheAnswer"); // known when the publish answers, or only later
    // The size is already zero when the directory is published, so the answer can name the file.
    // In the other row the file is intact at that moment and is deleted afterwards.
    QTest::newRow("empty") << "empty" << "an empty file" << true;
    QTest::newRow("gone before its turn") << "gone" << "no such file" << false;
}

// A file that cannot be published is named with the reason: in the answer when that is known
// at once, in its entry, in failures() and the failed count, and as its row's tool tip, until
// an update finds it fixed.
void TestSourceServerCore::unpublishableFileIsNamedWithItsReason()
{
    // The names a-first and b-bad set the order of hashing, which gives the case time to delete
    // the second file before it is read.
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QFETCH(bool, inTheAnswer);
    const QString dir = fixture->path(QStringLiteral("films"));
    // Hashed first: the other file waits for its turn until the event loop runs.
    fixture->writeFile(QStringLiteral("films/a-first.mkv"), EngineFixture::pattern(300000, 1));
    const QString bad = fixture->path(QStringLiteral("films/b-bad.mkv"));
    const QByteArray content = EngineFixture::pattern(300000, 2);
    fixture->writeFile(QStringLiteral("films/b-bad.mkv"), kind == QLatin1String("empty") ? QByteArray() : content);
    QSignalSpy failed(&core(), &SourceServerCore::fileFailed);

    const CoreAnswer answer = core().publishDirectory(dir);
    const QString published = QStringLiteral("Publishing %1: 2 media files").arg(dir);
    // One bad file makes the whole answer unsuccessful, although the good one is still published.
    // The count stays at 2 in either case, because it covers the media files found and not those
    // that will succeed.
    if (inTheAnswer) {
        QVERIFY2(!answer.success, qPrintable(answer.text));
        // A line of its own for the failure, after the usual text: Publishing the directory, 2
        // media files, then Can't publish with the file's path and "an empty file".
        QCOMPARE(answer.text, published + QStringLiteral("\nCan't publish %1: %2").arg(bad, reason));
    } else {
        QVERIFY(answer.success);
        QCOMPARE(answer.text, published);
        // The event loop has not run since the publish, so the file is still waiting for its turn
        // when it disappears.
        QVERIFY(QFile::remove(bad));
    }
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, deadlineMs);
    QCOMPARE(failed.first(), (QList<QVariant>{bad, reason}));
    // The failure may be reported while the other file is still being hashed; the counts below are
    // final only when nothing waits.
    QTRY_COMPARE_WITH_TIMEOUT(core().status().waitingFiles, 0, deadlineMs);

    QCOMPARE(core().status().failedFiles, 1);
    QCOMPARE(core().status().publishedFiles, 1);
    QCOMPARE(core().failures().size(), 1);
    QCOMPARE(core().failures().first().path, bad);
    QCOMPARE(core().failures().first().reason, reason);
    const std::optional<QList<FileEntry>> files = core().files(dir);
    QVERIFY(files && files->size() == 2);
    for (const FileEntry &file : *files) {
        QCOMPARE(file.state, file.path == bad ? FileEntry::State::Failed : FileEntry::State::Published);
        // The good file's entry must carry an empty reason, so one file's failure does not spill
        // over to its neighbour.
        QCOMPARE(file.failure, file.path == bad ? reason : QString());
    }
    // indexOfFile() finds the row; the text and the tool tip are read from the state column of
    // that same row.
    const QModelIndex state = core().directoryModel(dir)->indexOfFile(bad).siblingAtColumn(FileTreeModel::StateColumn);
    QCOMPARE(state.data().toString(), QStringLiteral("Public failed!"));
    QCOMPARE(state.data(Qt::ToolTipRole).toString(), reason);

    // Fixed, and published by the update: nothing failed any more.
    QFile::remove(bad);
    // Both kinds end up alike here: the empty file gets content and the deleted one returns, with
    // the same bytes.
    fixture->writeFile(QStringLiteral("films/b-bad.mkv"), content);
    const CoreAnswer update = core().updateDirectory(dir);
    QVERIFY2(update.success, qPrintable(update.text));
    // Checked without waiting: the update drops the failure as soon as it queues the file again,
    // while the published count rises only after hashing.
    QCOMPARE(core().status().failedFiles, 0);
    QTRY_COMPARE_WITH_TIMEOUT(core().status().publishedFiles, 2, deadlineMs);
    QVERIFY(core().failures().isEmpty());
    const QModelIndex now = core().directoryModel(dir)->indexOfFile(bad).siblingAtColumn(FileTreeModel::StateColumn);
    QCOMPARE(now.data().toString(), QStringLiteral("Publiced"));
    // A null value means that there is no tool tip at all, which an empty string would not show.
    QVERIFY(now.data(Qt::ToolTipRole).isNull());
}

// The counts of the status follow each operation, a failed file and a restart included, and
// the BitTorrent sums follow a peer's fetch and the removal of what it fetched.
void TestSourceServerCore::statusCountsFollowEveryChange()
{
    const QString films = fixture->path(QStringLiteral("films"));
    const QString sub = films + QStringLiteral("/sub");
    const QString more = fixture->path(QStringLiteral("more"));
    const QString one = fixture->writeFile(QStringLiteral("films/one.mkv"), EngineFixture::pattern(300000, 1));
    fixture->writeFile(QStringLiteral("films/sub/two.mp4"), EngineFixture::pattern(200000, 2));
    fixture->writeFile(QStringLiteral("films/empty.mkv"), QByteArray());
    fixture->writeFile(QStringLiteral("films/notes.txt"), "not a movie");
    fixture->writeFile(QStringLiteral("more/three.mkv"), EngineFixture::pattern(100000, 3));
    // The old parts go first, since they use the engine and save the catalogue as they are
    // destroyed. The new ones load that state, so the counts after this step come from disk.
    const auto restart = [this] {
        parts.reset();
        fixture->restartEngine();
        parts = std::make_unique<CoreFixture>(*fixture);
    };
    // One operation and the counts expected once it has settled. The name is also the message of a
    // failed check, as the steps share one loop.
    struct Step
    {
        const char *operation;
        std::function<void()> run;
        int directories;
        int media;
        int published;
    };
    // The steps build on each other, so their order cannot change. Films has three media files, of
    // which empty.mkv fails, giving 3 and 2; more adds one to each, giving 4 and 3; sub adds a
    // directory but no file, since two.mp4 is counted already.
    const QList<Step> steps = {
        {"nothing yet", [] {}, 0, 0, 0},
        {"publish films: two files, and one that fails the publish", [&] { QVERIFY(!core().publishDirectory(films).success); }, 1, 3, 2},
        {"publish another directory", [&] { QVERIFY(core().publishDirectory(more).success); }, 2, 4, 3},
        {"publish one inside films: its file counts once", [&] { QVERIFY(core().publishDirectory(sub).success); }, 3, 4, 3},
        {"publish films again", [&] { QVERIFY(core().publishDirectory(films).success); }, 3, 4, 3},
        {"remove the other directory", [&] { QVERIFY(core().removeDirectory(more).success); }, 2, 3, 2},
        {"remove the inner one: its file stays with films", [&] { QVERIFY(core().removeDirectory(sub).success); }, 1, 3, 2},
        {"restart: the failed file fails again", restart, 1, 3, 2},
        {"publish the inner one again", [&] { QVERIFY(core().publishDirectory(sub).success); }, 2, 3, 2},
    };
    for (const Step &step : steps) {
        step.run();
        // Both conditions are needed: the published count can pass through the expected number
        // while files are still queued, and an empty queue alone says nothing about how many
        // succeeded.
        QTRY_VERIFY2_WITH_TIMEOUT(core().status().waitingFiles == 0 && core().status().publishedFiles == step.published,
                                  step.operation, deadlineMs);
        const StatusFigures figures = core().status();
        QVERIFY2(figures.publicDirectories == step.directories, step.operation);
        QVERIFY2(figures.mediaFiles == step.media, step.operation);
        QCOMPARE(figures.connectedPeers, 0);
        QCOMPARE(figures.uploaded, 0);
    }

    // A peer fetches one.mkv: its payload joins the sums. Its .torrent names no web seed, so
    // that every byte comes from the engine rather than the HTTP server.
    lt::entry published = lt::bdecode(fixture->readAll(TorrentFolder::torrentFilePath(PublicationCatalogue::dirKey(films), one)));
    published.dict().erase("url-list");
    // The changed entry is encoded again into a .torrent of its own, so the one the catalogue
    // keeps is left as it was.
    std::vector<char> stripped;
    lt::bencode(std::back_inserter(stripped), published);
    const QString torrent = fixture->writeFile(QStringLiteral("one.torrent"), QByteArray(stripped.data(), qsizetype(stripped.size())));
    {
        // The block limits the peer's life: its session ends at the closing brace, and that is
        // what lets the connected peers fall to 0 below.
        PlainSession peer;
        const lt::torrent_handle fetch = peer.download(torrent, fixture->path(QStringLiteral("fetched")),
                                                       fixture->engine()->listenPort());
        QTRY_VERIFY_WITH_TIMEOUT(fetch.status().is_seeding, deadlineMs);
        // At least the 300000 bytes of one.mkv. It is waited for separately because the peer may
        // be complete before the engine's own figures are brought up to date.
        QTRY_VERIFY_WITH_TIMEOUT(core().status().uploaded >= 300000, deadlineMs);
    }
    QTRY_COMPARE_WITH_TIMEOUT(core().status().connectedPeers, 0, deadlineMs);
    QTRY_COMPARE_WITH_TIMEOUT(core().status().uploadRate, 0, deadlineMs);
    // Withdrawn with films (the inner directory keeps two.mp4): the sums lose it.
    QVERIFY(core().removeDirectory(films).success);
    // What remains is sub with two.mp4, hence 1, 1 and 1. The bytes were sent for one.mkv, so the
    // sum returns to 0 as its transfer leaves: it covers present transfers and is no running
    // total.
    const StatusFigures figures = core().status();
    QCOMPARE(figures.publicDirectories, 1);
    QCOMPARE(figures.mediaFiles, 1);
    QCOMPARE(figures.publishedFiles, 1);
    QCOMPARE(figures.uploaded, 0);
}

// Every published file is a transfer with its figures: seeding, complete, no peer yet.
void TestSourceServerCore::transfersAreThePublishedFiles()
{
    const QString dir = publishFilms();
    const Transfers &transfers = core().transfers();
    QTRY_COMPARE_WITH_TIMEOUT(transfers.hashes().size(), 2, deadlineMs);
    QStringList hashes;
    for (const lt::sha1_hash &hash : transfers.hashes())
        hashes.append(hashToText(hash));
    QStringList published;
    const std::optional<QList<FileEntry>> files = core().files(dir);
    QVERIFY(files);
    for (const FileEntry &file : *files)
        published.append(file.infoHash);
    std::sort(published.begin(), published.end());
    // Only the published list was sorted here, so this also checks that hashes() comes in
    // ascending order.
    QCOMPARE(hashes, published);

    QTRY_VERIFY_WITH_TIMEOUT(transfers.all().size() == 2
                                 && transfers.all().front().state == TransferStatus::State::Seeding,
                             deadlineMs);
    const std::vector<TransferStatus> all = transfers.all();
    // all() and hashes() follow the same order, so a caller can match them by position.
    QCOMPARE(all.front().hash, transfers.hashes().first());
    QStringList movies;
    for (const TransferStatus &transfer : all) {
        QCOMPARE(transfer.state, TransferStatus::State::Seeding);
        QCOMPARE(transfer.wantedDone, transfer.wanted);
        QCOMPARE(transfer.peers, 0);
        QVERIFY(!transfer.paused);
        movies.append(QDir::fromNativeSeparators(transfer.moviePath));
    }
    // The transfers come in the order of their hashes, which has nothing to do with their paths,
    // so the paths are sorted before they are compared.
    movies.sort();
    QCOMPARE(movies, QStringList({dir + "/one.mkv", dir + "/sub/two.mp4"}));
    QCOMPARE(transfers.of({all.back().hash}), std::vector<TransferStatus>{all.back()});
    // Both files are seeding, but nobody fetches them: sending() lists actual traffic, not
    // readiness.
    QVERIFY(transfers.sending().empty());

    // A face that keeps rows gets every transfer first, then only what changed.
    quint64 mark = 0;
    // A mark of 0 stands for a caller that has seen nothing, so both transfers come back. The call
    // also moves the mark forward, ready for the next question.
    QCOMPARE(transfers.changedSince(mark).size(), std::size_t(2));
    QVERIFY(mark > 0);
    // Taken before the removal: a different version tells a caller that the set of transfers has
    // changed, which a list of changed transfers cannot say about one that is gone.
    const quint64 version = transfers.listVersion();
    QVERIFY(core().removeDirectory(dir).success);
    QTRY_VERIFY_WITH_TIMEOUT(transfers.hashes().isEmpty(), deadlineMs);
    QVERIFY(transfers.listVersion() != version);
}

// A player that fetches a file over HTTP is a viewer while it streams, with its address, the
// file, the bytes it has had and its rate; the file's transfer counts them. When it has the
// whole file it is gone, and the file's HTTP bytes are the file's size.
void TestSourceServerCore::httpViewersWhileCurlStreams()
{
    // Far larger than the sockets on loopback take in at once (tens of MiB here), so that the
    // server sends as the client takes; sparse, so it costs no disk.
    const qint64 size = 128 * 1024 * 1024;
    const QString dir = fixture->path(QStringLiteral("films"));
    const QString movie = fixture->writeFile(QStringLiteral("films/long.mkv"), QByteArray());
    // Growing the empty file gives it its length without writing the data; the added bytes read as
    // zeros.
    QVERIFY(QFile::resize(movie, size));
    const QString infoHash = publishOneFile(dir);
    QVERIFY(!infoHash.isEmpty());
    const lt::sha1_hash hash = hashFromText(infoHash);
    const Transfers &transfers = core().transfers();
    quint64 httpMark = 0;
    // Moves the mark past everything that happened up to now, so that the later call with it
    // returns only what the streaming changed.
    transfers.httpChangedSince(httpMark);
    QSignalSpy changes(&core(), &SourceServerCore::httpViewersChanged);

    const QDateTime started = QDateTime::currentDateTimeUtc();
    QProcess curl;
    // About four seconds for the whole file, most of them with the server sending.
    curl.start(QStringLiteral("curl"), {"--silent", "--show-error", "--fail", "--limit-rate", "32M", "--max-time",
                                        "60", "--output", "/dev/null", "--write-out", "%{size_download}",
                                        QStringLiteral("http://127.0.0.1:%1/%2/long.mkv").arg(httpPort).arg(infoHash)});
    QVERIFY(curl.waitForStarted());

    // The rate must be positive as well as the bytes, so that the figures below are read after a
    // report has measured the stream.
    const auto streaming = [&] {
        const std::vector<HttpViewerStatus> viewers = transfers.httpViewers();
        return viewers.size() == 1 && viewers.front().bytesSent > 0 && viewers.front().rate > 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(streaming(), deadlineMs);
    // A copy, taken while the stream runs; the checks on it stay valid even if the viewer moves on
    // or leaves.
    const HttpViewerStatus viewer = transfers.httpViewers().front();
    QCOMPARE(viewer.address, QStringLiteral("127.0.0.1"));
    QCOMPARE(viewer.hash, hash);
    QCOMPARE(QDir::fromNativeSeparators(viewer.moviePath), dir + "/long.mkv");
    QVERIFY(viewer.bytesSent < size);
    // The second of tolerance allows for a start time that is kept less precisely than the clock
    // read here.
    QVERIFY(viewer.since >= started.addSecs(-1) && viewer.since <= QDateTime::currentDateTimeUtc());
    const StatusFigures figures = core().status();
    QCOMPARE(figures.httpViewers, 1);
    QVERIFY(figures.httpRate > 0);
    QVERIFY(!changes.isEmpty());
    // Its file sends, although no peer fetches it.
    const std::vector<TransferStatus> sending = transfers.sending();
    QCOMPARE(sending.size(), std::size_t(1));
    QCOMPARE(sending.front().hash, hash);
    QVERIFY(sending.front().httpRate > 0 && sending.front().httpBytes > 0);
    // The transfer keeps its two ways of sending apart: uploadRate is for BitTorrent peers and
    // stays 0, while httpRate carries the stream.
    QCOMPARE(sending.front().uploadRate, 0);
    const std::vector<TransferStatus> changed = transfers.httpChangedSince(httpMark);
    QCOMPARE(changed.size(), std::size_t(1));
    QCOMPARE(changed.front().hash, hash);

    QVERIFY(curl.waitForFinished(deadlineMs));
    // With --fail curl also ends with an error code when the server answers with an HTTP error, so
    // 0 means that the file itself was served.
    QCOMPARE(curl.exitCode(), 0);
    QCOMPARE(curl.readAllStandardOutput().toLongLong(), size);
    QTRY_VERIFY_WITH_TIMEOUT(transfers.httpViewers().empty(), deadlineMs);
    // Exactly the file's size: the headers of the answer are not counted among its HTTP bytes.
    QTRY_COMPARE_WITH_TIMEOUT(transfers.of({hash}).front().httpBytes, size, deadlineMs);
    QCOMPARE(core().status().httpViewers, 0);
    // The rate counts the last second's bytes: it falls to nothing at the next report.
    QTRY_COMPARE_WITH_TIMEOUT(transfers.of({hash}).front().httpRate, 0, deadlineMs);
    QCOMPARE(core().status().httpRate, 0);
    QVERIFY(transfers.sending().empty());
    // Once it has settled, nothing changes any more.
    transfers.httpChangedSince(httpMark);
    // Two intervals, so that at least one report falls within the wait and has had the chance to
    // mark a change.
    QTest::qWait(HttpViewers::reportIntervalMs * 2);
    QVERIFY(transfers.httpChangedSince(httpMark).empty());
}

// Answers that begin and end between two reports (a web seed's ranges, a player's probes) are
// never seen as viewers, yet what they sent counts in the file's rate and in the status's.
void TestSourceServerCore::shortAnswersCountInTheRate()
{
    const qint64 size = 256 * 1024;
    const QString dir = fixture->path(QStringLiteral("films"));
    fixture->writeFile(QStringLiteral("films/short.mp4"), EngineFixture::pattern(size, 7));
    const QString infoHash = publishOneFile(dir);
    QVERIFY(!infoHash.isEmpty());
    const lt::sha1_hash hash = hashFromText(infoHash);
    const Transfers &transfers = core().transfers();

    // Every report that changes a figure is seen here, with the figures it left.
    std::int64_t fileRate = 0;
    // Both figures keep the highest value seen, because the rate falls back to 0 at a later report
    // and would be missed by a look at the end.
    qint64 statusRate = 0;
    QObject watcher; // the watch ends with this case
    connect(&core(), &SourceServerCore::httpViewersChanged, &watcher, [&] {
        fileRate = std::max(fileRate, transfers.of({hash}).front().httpRate);
        statusRate = std::max(statusRate, core().status().httpRate);
    });
    // The same size and seed as the file written above, so these are the file's exact bytes.
    const QByteArray body = EngineFixture::pattern(size, 7);
    constexpr int fetches = 3;
    for (int i = 0; i < fetches; ++i)
        QVERIFY(CoreFixture::fetch(httpPort, "/" + infoHash.toLatin1() + "/short.mp4").endsWith(body));
    // Three fetches of 262144 bytes make 786432; as the total is exact, no answer may be lost or
    // counted twice.
    QTRY_COMPARE_WITH_TIMEOUT(transfers.of({hash}).front().httpBytes, fetches * size, deadlineMs);
    QVERIFY(fileRate > 0);
    // The status sums the rates of all files, so it can never be below that of a single one.
    QVERIFY(statusRate >= fileRate);
    QTRY_COMPARE_WITH_TIMEOUT(transfers.of({hash}).front().httpRate, 0, deadlineMs);
    QCOMPARE(core().status().httpRate, 0);
}

void TestSourceServerCore::removeTakesTheFilesAway()
{
    // Removal takes effect within the call: the signals, lists and counts are compared right after
    // it, without a wait. Only the engine lets its torrents go later.
    const QString dir = publishFilms();
    QSignalSpy removed(&core(), &SourceServerCore::fileRemoved);
    QSignalSpy dirRemoved(&core(), &SourceServerCore::directoryRemoved);

    QVERIFY(core().removeDirectory(dir).success);

    // One signal for each file, in the order in which they are listed, the file in the
    // subdirectory included.
    QCOMPARE(firstArguments(removed), QStringList({dir + "/one.mkv", dir + "/sub/two.mp4"}));
    QCOMPARE(firstArguments(dirRemoved), QStringList{dir});
    QVERIFY(!core().isPublicDirectory(dir));
    QVERIFY(!core().files(dir));
    QCOMPARE(core().linkLines(HttpLinkType), QStringList());
    const StatusFigures figures = core().status();
    QCOMPARE(figures.publicDirectories, 0);
    QCOMPARE(figures.mediaFiles, 0);
    QCOMPARE(figures.publishedFiles, 0);
    // Nothing is seeded any more.
    QTRY_VERIFY_WITH_TIMEOUT(fixture->engine()->torrents().isEmpty(), deadlineMs);
}

// A directory inside a public one lists files that are published already: they stay one
// publication, listed, counted and seeded once, while either directory lists them.
void TestSourceServerCore::nestedDirectoriesAreOnePublication()
{
    const QString outer = publishFilms();
    const QString inner = outer + QStringLiteral("/sub");
    QVERIFY(core().publishDirectory(inner).success);
    QTRY_COMPARE_WITH_TIMEOUT(core().status().waitingFiles, 0, deadlineMs);

    QCOMPARE(core().directories().size(), 2);
    // Two directories now, but still two files: two.mp4 is listed by both and counted once. The
    // same holds for the links and the engine's torrents below.
    QCOMPARE(core().status().mediaFiles, 2);
    QCOMPARE(core().status().publishedFiles, 2);
    QCOMPARE(core().linkLines(MagnetLinkType)->size(), 2);
    QCOMPARE(fixture->engine()->torrents().size(), 2);
    const std::optional<QList<FileEntry>> innerFiles = core().files(inner);
    QVERIFY(innerFiles && innerFiles->size() == 1);
    const QString hash = innerFiles->first().infoHash;
    // The outer list has films/one.mkv first, so its entry at 1 is sub/two.mp4; the equal hashes
    // show that both directories refer to one publication.
    QCOMPARE(hash, core().files(outer)->at(1).infoHash);

    // The outer directory still lists the file: it stays published and served.
    QSignalSpy removed(&core(), &SourceServerCore::fileRemoved);
    QVERIFY(core().removeDirectory(inner).success);
    // A file counts as removed only when the last directory that lists it goes, so here the signal
    // must stay away.
    QCOMPARE(removed.size(), 0);
    QCOMPARE(core().status().publishedFiles, 2);
    QCOMPARE(core().files(outer)->at(1).state, FileEntry::State::Published);
    // A fixed wait on purpose: the number of torrents is already right, so a retrying check would
    // pass at once and miss a removal that the engine carries out late.
    QTest::qWait(1500);
    QCOMPARE(fixture->engine()->torrents().size(), 2);
    QCOMPARE(statusLine(httpPort, "/" + hash.toLatin1() + "/two.mp4"), QByteArray("HTTP/1.1 200 OK"));
}

void TestSourceServerCore::serviceStopsAndStarts()
{
    QSignalSpy started(&core(), &SourceServerCore::httpServiceStarted);
    QSignalSpy stopped(&core(), &SourceServerCore::httpServiceStopped);
    core().stopHttpService();
    // Stopping is finished when the call returns, whereas a start is reported later through a
    // signal, which is why only the start is waited for.
    QCOMPARE(stopped.size(), 1);
    QVERIFY(!core().isHttpServing());
    // A service stopped by request has no problem to show; the text is for a port that could not
    // be opened.
    QVERIFY(core().httpPortProblem().isEmpty());
    QVERIFY(statusLine(httpPort, "/").isEmpty());
    // The figure is the configured port and remains while nothing listens on it; whether the
    // service runs is a separate figure.
    QCOMPARE(core().status().httpPort, httpPort);

    core().startHttpService();
    QVERIFY(started.wait(deadlineMs));
    QCOMPARE(started.first().first().value<quint16>(), httpPort);
    // The path names no file, so the server refuses it; the refusal is proof enough that it
    // listens again.
    QCOMPARE(statusLine(httpPort, "/"), QByteArray("HTTP/1.1 400 Bad Request"));
    // A start while serving keeps the server and reports it serving.
    core().startHttpService();
    // The second start is announced like the first, before the call returns, and without a stop in
    // between.
    QCOMPARE(started.size(), 2);
    QCOMPARE(stopped.size(), 1);
}

void TestSourceServerCore::portInUseIsAProblem()
{
    QTcpServer occupant;
    // Without a port argument the system picks a free one, and it stays taken for as long as
    // occupant lives, to the end of the case.
    QVERIFY(occupant.listen(QHostAddress::AnyIPv4));
    ServerOptions options = core().options();
    options.httpPort = occupant.serverPort();
    QSignalSpy failed(&core(), &SourceServerCore::httpServiceFailed);
    // The options are valid in themselves, so they are accepted. That the port is taken shows only
    // when the service tries to open it, and then arrives through httpServiceFailed.
    QCOMPARE(core().applyOptions(options), SourceServerCore::OptionsProblem::None);
    QVERIFY(failed.wait(deadlineMs));
    const QString problem = failed.first().first().toString();
    // Only the beginning is compared, because what follows the colon is the reason for the
    // failure, whose wording is not fixed here.
    QVERIFY2(problem.startsWith(QStringLiteral("The HTTP port %1 could not be opened: ").arg(occupant.serverPort())),
             qPrintable(problem));
    QCOMPARE(core().httpPortProblem(), problem);
    QVERIFY(!core().isHttpServing());
}

// Each row changes one thing about the address and says whether the port changes too. The expected
// problem is stored as an int, so that the enum needs no registration as a Qt meta type.
void TestSourceServerCore::optionsAreCheckedThenApplied_data()
{
    QTest::addColumn<bool>("useDomain");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("newPort");
    QTest::addColumn<int>("problem");
    using P = SourceServerCore::OptionsProblem;
    QTest::newRow("address, same port") << false << "192.168.1.10" << false << int(P::None);
    QTest::newRow("address, new port") << false << "10.0.0.1" << true << int(P::None);
    QTest::newRow("domain") << true << "cdn.example.com" << true << int(P::None);
    QTest::newRow("three numbers") << false << "1.2.3" << true << int(P::IpFormat);
    // An empty address is refused by the format check like an incomplete one; it does not mean
    // that the old address is kept.
    QTest::newRow("no address") << false << "" << false << int(P::IpFormat);
    QTest::newRow("domain without a dot") << true << "localhost" << true << int(P::DomainFormat);
    // MIRROR is a marker and no host: the test then leaves the address alone and sets a mirror
    // that lacks a port.
    QTest::newRow("a mirror without its port") << false << "MIRROR" << true << int(P::MirrorFormat);
}

void TestSourceServerCore::optionsAreCheckedThenApplied()
{
    QFETCH(bool, useDomain);
    QFETCH(QString, host);
    QFETCH(bool, newPort);
    QFETCH(int, problem);
    const ServerOptions before = core().options();
    // The starting values are checked first, since the refused rows later prove that nothing
    // changed by finding these same values.
    QCOMPARE(before.useDomain, false);
    QCOMPARE(before.ipAddress, QStringLiteral("127.0.0.1"));
    QCOMPARE(before.httpPort, httpPort);
    QCOMPARE(before.connectionsLimit, 20);

    ServerOptions options = before;
    options.useDomain = useDomain;
    if (host == QLatin1String("MIRROR"))
        options.mirrors = {QStringLiteral("mirror.example.org")};
    else
        (useDomain ? options.domainName : options.ipAddress) = host;
    options.httpPort = newPort ? CoreFixture::freePort() : httpPort;
    // Changed in every row, valid or not, so that a refused set of options shows whether any part
    // of it was applied all the same.
    options.connectionsLimit = 7;
    QSignalSpy changed(&core(), &SourceServerCore::optionsChanged);
    QSignalSpy stopped(&core(), &SourceServerCore::httpServiceStopped);
    QSignalSpy started(&core(), &SourceServerCore::httpServiceStarted);

    QCOMPARE(int(core().applyOptions(options)), problem);

    const ApplicationSettings &settings = fixture->settings();
    // A refusal is all or nothing: the new limit of 7 and the new port are valid, yet neither may
    // be stored, and no signal may announce a change.
    if (problem != int(SourceServerCore::OptionsProblem::None)) {
        QCOMPARE(changed.size(), 0);
        QCOMPARE(settings.singleFileConnectionsLimit(), 20);
        QCOMPARE(settings.httpPort(), httpPort);
        QCOMPARE(settings.useWhat(), 0);
        return;
    }
    QCOMPARE(changed.size(), 1);
    // useWhat is the stored form of the choice: 1 for the domain name, 0 for the address.
    QCOMPARE(settings.useWhat(), useDomain ? 1 : 0);
    QCOMPARE(useDomain ? settings.domainName() : settings.httpAddress(), host);
    QCOMPARE(settings.singleFileConnectionsLimit(), 7);
    // Read back through the core as well as from the settings, so that the two cannot drift apart.
    QCOMPARE(core().options().connectionsLimit, 7);
    // Only a new port restarts the service.
    QCOMPARE(stopped.size(), newPort ? 1 : 0);
    // The stop was counted right after the call, but the new port is opened later, so the start
    // has to be waited for.
    if (newPort) {
        QVERIFY(started.wait(deadlineMs));
        QCOMPARE(started.first().first().value<quint16>(), options.httpPort);
    }
    QCOMPARE(core().status().httpPort, options.httpPort);
}

int main(int argc, char *argv[])
{
    // Created before the test object, because the waits and the network classes need an
    // application with an event loop.
    QCoreApplication application(argc, argv);
    // Sends the standard locations to test folders, so that a run does not touch the user's own
    // files; it has to come before anything asks for such a location.
    QStandardPaths::setTestModeEnabled(true);
    TestSourceServerCore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sourceservercore.moc"
