/*
 * Tests how a published media file is compared with its .torrent, using real files in a temporary
 * folder. init() writes a film and makes its .torrent; a test then changes the film, its times or
 * what stands at its path, and compares the verdict with a table. MediaFileCheck is asked
 * directly, while HashCheckQueue is used both through its static run(), on the test's own thread,
 * and through a queue object whose checked signal a spy records. The .torrent has to be made
 * before the film is changed, because its hashes are the record the changed bytes are held
 * against.
 */
#include "TorrentFiles.h"

#include "publish/HashCheckQueue.h"
#include "publish/MediaFileCheck.h"
#include "publish/TorrentCreatorThread.h"
#include "publish/TorrentFolder.h"

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

constexpr int kDeadlineMs = 60000;
// 307217 bytes, which 32 KiB pieces cut into ten: nine full ones and a last one of 12305 bytes.
// The texts "piece 0 of 10" and "piece 9 of 10" expected below follow from this size and
// kPieceSize, so changing either constant changes them.
constexpr qint64 kFilmSize = 300 * 1024 + 17;
constexpr int kPieceSize = 32 * 1024;

// The .torrent of the media file as the creation makes it; empty on failure.
QString makeTorrent(const QString &media)
{
    const QString torrent = media + QStringLiteral(".torrent");
    TorrentCreatorThread creator;
    // No trackers, url seeds or comment, and not private: the checks here need only the piece
    // hashes, the file's size and the info-hash.
    creator.startCreation(media, torrent, {}, {}, {}, false, kPieceSize);
    // wait() is evaluated first, so the result is asked for only once the thread has ended. A run
    // that passes the deadline counts as a failure, like one that ended without success.
    return creator.wait(QDeadlineTimer(kDeadlineMs)) && creator.succeeded() ? torrent : QString();
}

bool setModified(const QString &path, const QDateTime &time)
{
    // setFileTime() needs an open file. Opening for reading and writing leaves the content as it
    // is, whereas opening with WriteOnly alone would truncate it.
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
}

// Other bytes at offset, in place.
bool overwrite(const QString &path, qint64 offset, const QByteArray &bytes)
{
    // ReadWrite keeps the size and all bytes outside the written range; WriteOnly alone would
    // empty the file first. The write also moves the modification time to now.
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.seek(offset) && file.write(bytes) == bytes.size();
}

HashCheckQueue::Check checkOf(const QString &media, const QString &torrentPath)
{
    // Takes the hash and time the .torrent has at this moment, so a .torrent replaced later no
    // longer matches the check. If it cannot be read, the check gets a default hash and a null
    // time, and the failure shows up in the test that uses it.
    const std::optional<TorrentFolder::Torrent> torrent = TorrentFolder::read(torrentPath);
    return {media, torrentPath, torrent ? torrent->hash() : lt::sha1_hash(), QStringLiteral("/films"),
            torrent ? torrent->modified : QDateTime()};
}

} // namespace

// How a published file is judged against its .torrent: first by what the file system says
// (MediaFileCheck), then, when it was modified since, by its bytes (HashCheckQueue).
class TestPublishedFileChecks : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again for each row of its table, so a row
    // may delete, replace or resize the film without harming the next one.
    void init();

    void whatStandsAtThePath_data();
    void whatStandsAtThePath();
    void againstTheTorrent_data();
    void againstTheTorrent();

    void checkComparesEveryPiece_data();
    void checkComparesEveryPiece();
    void queueReportsInOrder();
    void cancelledChecksReportNothing();
    void deletingTheQueueStopsItsCheck();

private:
    // Owns the folder that holds everything below. Assigning a new one in init() deletes the
    // folder of the previous test with its contents.
    std::unique_ptr<QTemporaryDir> dir;
    // The public directory handed to MediaFileCheck. The film lies one level down, in "sub", so
    // that a folder between the two can be swapped for a link.
    QString root;
    QString film;
    QString torrent;
};

void TestPublishedFileChecks::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    root = dir->filePath(QStringLiteral("films"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/sub")));
    film = writeMediaFile(root + QStringLiteral("/sub"), QStringLiteral("film.mp4"), kFilmSize, 3);
    QVERIFY(!film.isEmpty());
    torrent = makeTorrent(film);
    QVERIFY(!torrent.isEmpty());
}

void TestPublishedFileChecks::whatStandsAtThePath_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("found");
    // The start of the expected problem text. An empty one matches any text, so the rows without a
    // problem are decided by the "found" column alone.
    QTest::addColumn<QString>("problem");

    const int plain = int(MediaFileCheck::Found::PlainFile);
    const int refused = int(MediaFileCheck::Found::Refused);
    QTest::newRow("a plain file") << "plain" << plain << QString();
    // Links are refused only below the public directory: the root itself may be one, as long as
    // the film is looked up through that same path.
    QTest::newRow("the public directory reached through a link") << "linked root" << plain << QString();
    QTest::newRow("missing") << "missing" << int(MediaFileCheck::Found::Missing) << QString();
    QTest::newRow("a symbolic link to a plain file") << "link" << refused << "a symbolic link";
    QTest::newRow("a FIFO") << "fifo" << refused << "a FIFO";
    QTest::newRow("a directory") << "directory" << refused << "a directory";
    QTest::newRow("its folder a symbolic link") << "linked folder" << refused << "reached through the symbolic link";
}

void TestPublishedFileChecks::whatStandsAtThePath()
{
    QFETCH(QString, kind);
    QFETCH(int, found);
    QFETCH(QString, problem);
    const QString elsewhere = dir->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    // Has the film's name and size and is a plain file itself. When a link leads here, the target
    // offers no reason for a refusal, so only the link can be the cause.
    const QString other = writeMediaFile(elsewhere, QStringLiteral("film.mp4"), kFilmSize, 4);
    QVERIFY(!other.isEmpty());
    QString lookAt = film;
    QString lookRoot = root;
    if (kind == QLatin1String("linked root")) {
        lookRoot = dir->filePath(QStringLiteral("linked"));
        QVERIFY(QFile::link(root, lookRoot));
        lookAt = lookRoot + QStringLiteral("/sub/film.mp4");
    } else if (kind == QLatin1String("missing")) {
        QVERIFY(QFile::remove(film));
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QFile::remove(film) && QFile::link(other, film));
    } else if (kind == QLatin1String("fifo")) {
        QVERIFY(QFile::remove(film));
        // Nothing ever writes to this FIFO, so opening it for reading in the ordinary blocking way
        // would hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(film).constData(), 0600), 0);
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QFile::remove(film) && QDir().mkdir(film));
    } else if (kind == QLatin1String("linked folder")) {
        // The real folder is moved aside to free its name for the link. Because the target folder
        // also holds a film.mp4, the path of the film still leads to a plain file and only the
        // folder on the way is a link.
        QVERIFY(QDir(root).rename(QStringLiteral("sub"), QStringLiteral("sub.aside")));
        QVERIFY(QFile::link(elsewhere, root + QStringLiteral("/sub")));
    }

    const MediaFileCheck look = MediaFileCheck::look(lookAt, lookRoot);
    QCOMPARE(int(look.found()), found);
    QVERIFY2(look.problem().startsWith(problem), qPrintable(look.problem()));
    // Only a plain file has an identity worth comparing here. In the "linked root" row both sides
    // go through the link and must arrive at the same file.
    if (look.found() == MediaFileCheck::Found::PlainFile)
        QVERIFY(look.identity() == FileIdentity::ofPath(lookAt));
}

void TestPublishedFileChecks::againstTheTorrent_data()
{
    QTest::addColumn<qint64>("sizeChange");
    // When the .torrent was written, after the file's status last changed (the test's own
    // change, now), and the modification time the file is given, after the .torrent.
    QTest::addColumn<qint64>("torrentAfterMs");
    QTest::addColumn<qint64>("modifiedAfterMs");
    QTest::addColumn<int>("verdict");

    const int unchanged = int(MediaFileCheck::Verdict::Unchanged);
    const int modified = int(MediaFileCheck::Verdict::Modified);
    const int resized = int(MediaFileCheck::Verdict::Resized);
    const qint64 later = 10000;
    // With the .torrent at now + 10 s, the file's modification time becomes now + 5 s and its
    // status time is now: both lie before the .torrent.
    QTest::newRow("as hashed") << qint64(0) << later << qint64(-5000) << unchanged;
    // The boundary: a modification time equal to that of the .torrent still counts as unchanged.
    QTest::newRow("modified as the .torrent was written") << qint64(0) << later << qint64(0) << unchanged;
    // Modified at now + 12 s against a .torrent of now + 10 s. The status time, now, is still
    // older than the .torrent, so the modification time alone decides.
    QTest::newRow("modified later") << qint64(0) << later << qint64(2000) << modified;
    // Other bytes put in with their modification time set back: their status time tells.
    QTest::newRow("dated before, its status changed later") << qint64(0) << -later << qint64(-5000) << modified;
    // 307218 bytes instead of 307217. The times match the "as hashed" row, so the size alone
    // decides.
    QTest::newRow("longer") << qint64(1) << later << qint64(-5000) << resized;
    // Both the size and the modification time differ, and the size wins: the verdict is Resized,
    // not Modified.
    QTest::newRow("shorter, modified later") << qint64(-1000) << later << qint64(2000) << resized;
}

void TestPublishedFileChecks::againstTheTorrent()
{
    QFETCH(qint64, sizeChange);
    QFETCH(qint64, torrentAfterMs);
    QFETCH(qint64, modifiedAfterMs);
    QFETCH(int, verdict);
    const std::optional<TorrentFolder::Torrent> read = TorrentFolder::read(torrent);
    QVERIFY(read);
    // The writing time is only a value passed to against(); the .torrent on disk keeps its own.
    // That lets a row place it before or after the file's status time, which the system sets to
    // now on a change and which a program cannot choose.
    const QDateTime torrentWritten = QDateTime::currentDateTime().addMSecs(torrentAfterMs);
    // Resizing moves the modification time, so it has to come before setModified(), which would
    // otherwise be undone.
    QVERIFY(QFile::resize(film, kFilmSize + sizeChange));
    QVERIFY(setModified(film, torrentWritten.addMSecs(modifiedAfterMs)));
    const MediaFileCheck look = MediaFileCheck::look(film, root);
    QCOMPARE(look.found(), MediaFileCheck::Found::PlainFile);
    QCOMPARE(int(look.against(*read->info, torrentWritten)), verdict);
}

void TestPublishedFileChecks::checkComparesEveryPiece_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("problem"); // empty: it passes
    // For a file that passes: whether the next start still finds it modified.
    QTest::addColumn<bool>("checkedAgain");

    QTest::newRow("the same bytes, touched") << "touch" << QString() << false;
    QTest::newRow("the same bytes, dated in the future") << "future" << QString() << true;
    QTest::newRow("one byte of the last piece") << "last piece" << "piece 9 of 10 differs" << false;
    QTest::newRow("the first piece") << "first piece" << "piece 0 of 10 differs" << false;
    QTest::newRow("gone") << "delete" << "it could not be read whole" << false;
    QTest::newRow("a symbolic link in its place") << "link" << "it could not be read whole" << false;
    QTest::newRow("its .torrent made anew of other bytes")
        << "new torrent" << "its .torrent is no longer the one it was published with" << false;
}

void TestPublishedFileChecks::checkComparesEveryPiece()
{
    QFETCH(QString, change);
    QFETCH(QString, problem);
    QFETCH(bool, checkedAgain);
    // The .torrent was made an hour ago; the file's changes came after it.
    QVERIFY(TorrentFolder::setModified(torrent, QDateTime::currentDateTime().addSecs(-3600)));
    // Read after the .torrent was dated back, so that check.torrentModified is the time an hour
    // ago. The rows that write to the film then leave it newer than that without setting a time.
    const HashCheckQueue::Check check = checkOf(film, torrent);
    // In the "new torrent" case the film and the .torrent at its path agree with each other again.
    // Only the hash stored in the check beforehand tells that this is another .torrent. In the
    // "last piece" case the byte at offset 307216 changes, the very last one, so a comparison that
    // left out the short final piece would miss it.
    if (change == QLatin1String("touch"))
        QVERIFY(setModified(film, check.torrentModified.addSecs(5)));
    else if (change == QLatin1String("future"))
        QVERIFY(setModified(film, QDateTime::currentDateTime().addSecs(3600)));
    else if (change == QLatin1String("last piece"))
        QVERIFY(overwrite(film, kFilmSize - 1, "!"));
    else if (change == QLatin1String("first piece"))
        QVERIFY(overwrite(film, 0, QByteArray(100, 'x')));
    else if (change == QLatin1String("delete"))
        QVERIFY(QFile::remove(film));
    else if (change == QLatin1String("link"))
        QVERIFY(QFile::rename(film, film + QStringLiteral(".aside")) && QFile::link(film + QStringLiteral(".aside"), film));
    else if (change == QLatin1String("new torrent"))
        QVERIFY(overwrite(film, 0, "?") && !makeTorrent(film).isEmpty());

    // The warning belongs to this case: Qt Test drops it from the log, and fails the test if it
    // does not appear.
    if (change == QLatin1String("link"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Not a regular file.*a symbolic link"));
    const std::atomic<bool> stop = false;
    const HashCheckQueue::Outcome outcome = HashCheckQueue::run(check, stop);
    QCOMPARE(outcome.problem, problem);
    QCOMPARE(outcome.passed, problem.isEmpty());
    const std::optional<TorrentFolder::Torrent> after = TorrentFolder::read(torrent);
    QVERIFY(after);
    // The remade .torrent has a time of its own, so its date on disk is left out of the
    // comparison. In the other failing cases neither the outcome nor the disk may show a new date.
    if (!outcome.passed) {
        // Only a file that passed dates its .torrent forward.
        QCOMPARE(outcome.torrentModified, check.torrentModified);
        if (change != QLatin1String("new torrent"))
            QCOMPARE(after->modified, check.torrentModified);
        return;
    }
    QCOMPARE(after->modified, outcome.torrentModified);
    QVERIFY(outcome.identity == FileIdentity::ofPath(film));
    // A file that passed is checked once: the next start finds it unchanged, unless it is
    // dated after the check.
    QVERIFY(outcome.torrentModified > check.torrentModified);
    // Looks again the way a next start would, with the new date of the .torrent. "touch" set the
    // film to five seconds after the old date, which the new date has passed; "future" set it an
    // hour ahead, which stays later than the .torrent.
    const MediaFileCheck look = MediaFileCheck::look(film, root);
    QCOMPARE(look.against(*after->info, after->modified),
             checkedAgain ? MediaFileCheck::Verdict::Modified : MediaFileCheck::Verdict::Unchanged);
}

void TestPublishedFileChecks::queueReportsInOrder()
{
    const QString second = writeMediaFile(root, QStringLiteral("second.mp4"), kFilmSize, 5);
    const QString secondTorrent = makeTorrent(second);
    QVERIFY(!secondTorrent.isEmpty());
    // Changed after its .torrent was made, so the two reports differ: the film passes and this one
    // fails. A swapped order would show in the results as well as in the paths.
    QVERIFY(overwrite(second, 0, "?"));

    HashCheckQueue queue;
    QSignalSpy checked(&queue, &HashCheckQueue::checked);
    QVERIFY(queue.enqueue(checkOf(film, torrent)));
    QVERIFY(queue.enqueue(checkOf(second, secondTorrent)));
    // The same check a second time is turned down while the first is still held, and the count
    // stays at 2.
    QVERIFY(!queue.enqueue(checkOf(second, secondTorrent)));
    QVERIFY(queue.contains(film) && queue.contains(second));
    QCOMPARE(queue.count(), 2);
    // Runs the event loop while it waits, so that reports from the queue can arrive in this
    // thread.
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 2, kDeadlineMs);
    const auto outcome = [&checked](int index) { return checked.at(index).at(0).value<HashCheckQueue::Outcome>(); };
    QCOMPARE(outcome(0).check.mediaPath, film);
    QVERIFY(outcome(0).passed);
    QCOMPARE(outcome(1).check.mediaPath, second);
    QVERIFY(!outcome(1).passed);
    QCOMPARE(queue.count(), 0);
}

void TestPublishedFileChecks::cancelledChecksReportNothing()
{
    const QString second = writeMediaFile(root, QStringLiteral("second.mp4"), kFilmSize, 5);
    const QString secondTorrent = makeTorrent(second);
    QVERIFY(!secondTorrent.isEmpty());

    HashCheckQueue queue;
    QSignalSpy checked(&queue, &HashCheckQueue::checked);
    QVERIFY(queue.enqueue(checkOf(film, torrent)));
    QVERIFY(queue.enqueue(checkOf(second, secondTorrent)));
    // The first runs (it may even have finished), the second waits.
    queue.cancel(second);
    queue.cancel(film);
    QVERIFY(!queue.contains(film) && !queue.contains(second));
    // Asked for again while the cancelled run ends: this one reports, after the cancelled
    // run's end has been taken.
    QVERIFY(queue.enqueue(checkOf(second, secondTorrent)));
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, kDeadlineMs);
    QCOMPARE(checked.at(0).at(0).value<HashCheckQueue::Outcome>().check.mediaPath, second);
    QCOMPARE(queue.count(), 0);
}

void TestPublishedFileChecks::deletingTheQueueStopsItsCheck()
{
    // A .torrent of 64 GiB of nothing (its hashes are not those of the file): the check
    // would read for a long while.
    const QString large = dir->filePath(QStringLiteral("large.mkv"));
    // The cast comes before the shift because 64 << 30 does not fit into a 32-bit int. The file is
    // one hole, so it takes almost no disk space.
    const qint64 size = qint64(64) << 30;
    QVERIFY(QFile(large).open(QIODevice::WriteOnly) && QFile::resize(large, size));
    lt::file_storage files;
    files.add_file("large.mkv", size);
    // Built with the library directly, since TorrentCreatorThread would have to read all 64 GiB.
    // Pieces of 4 MiB make 16384 hashes to set.
    lt::create_torrent made(files, 4 << 20, lt::create_torrent::v1_only);
    // sha1_hash copies exactly 20 bytes from the pointer it is given, and the text is 20
    // characters long. A shorter one would be read past its end.
    for (int piece = 0; piece < made.num_pieces(); ++piece)
        made.set_hash(lt::piece_index_t(piece), lt::sha1_hash("not the hash of zero"));
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), made.generate());
    const QString largeTorrent = large + QStringLiteral(".torrent");
    QFile written(largeTorrent);
    QVERIFY(written.open(QIODevice::WriteOnly) && written.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()));
    // Flushes the buffered bytes to disk, so that checkOf() below reads a complete .torrent.
    written.close();

    // A check that is asked to stop says so (and the .torrent is one a check reads).
    const std::atomic<bool> stop = true;
    QCOMPARE(HashCheckQueue::run(checkOf(large, largeTorrent), stop).problem, QStringLiteral("the check was stopped"));

    auto queue = std::make_unique<HashCheckQueue>();
    QVERIFY(queue->enqueue(checkOf(large, largeTorrent)));
    // Returns once the check has stopped, long before 64 GiB were read.
    queue.reset();
}

QTEST_GUILESS_MAIN(TestPublishedFileChecks)
#include "tst_publishedfilechecks.moc"
