/*
 * Runs PieceHasher over files made in a temporary directory and compares its piece hashes with
 * independently computed ones, then checks how a run ends when it is stopped or cannot read its
 * file. Sha1Lanes, which hashes several messages side by side, is also tested directly, without
 * any file. A hasher is built from a path, a described size and a piece length; hash() then takes
 * the thread count, a stop flag and a progress callback, and its result tells whether the run is
 * Done, Stopped or ended in a ReadError.
 */
#include "TorrentFiles.h"

#include "publish/PieceHasher.h"
#include "publish/Sha1Lanes.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

#include <sys/stat.h>

namespace {

// Puts the digests end to end in piece order, so that a single comparison catches a wrong, missing
// or misplaced hash.
QByteArray joined(const std::vector<lt::sha1_hash> &hashes)
{
    QByteArray bytes;
    for (const lt::sha1_hash &hash : hashes)
        bytes.append(hash.data(), int(hash.size()));
    return bytes;
}

QByteArray digestOf(const lt::sha1_hash &hash)
{
    return QByteArray(hash.data(), int(hash.size()));
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated. The array may
// start uninitialized because the loop writes every byte.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

} // namespace

// Piece hashes checked against Qt's own SHA-1, for every way the work is cut: groups of
// sixteen pieces in the vector lanes, a last group with idle lanes, single pieces, a short
// last piece, several threads.
class TestPieceHasher : public QObject
{
    Q_OBJECT

private slots:
    void lanesMatchOneAtATime_data();
    void lanesMatchOneAtATime();
    void piecesMatch_data();
    void piecesMatch();
    void progressReportsOnCallingThread();
    void stopAbandonsRun_data();
    void stopAbandonsRun();
    void readErrors_data();
    void readErrors();
    void onlyAPlainFileIsRead_data();
    void onlyAPlainFileIsRead();
};

void TestPieceHasher::lanesMatchOneAtATime_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<bool>("shared"); // every lane reads the first lane's bytes

    // With no blocks at all, the digest comes from finish() alone.
    QTest::newRow("empty messages") << 0 << false;
    QTest::newRow("one block") << 1 << false;
    QTest::newRow("many blocks") << 300 << false;
    QTest::newRow("lanes sharing their bytes") << 17 << true;
}

void TestPieceHasher::lanesMatchOneAtATime()
{
    if (!Sha1Lanes::available())
        QSKIP("this processor has no AVX-512");
    QFETCH(int, blocks);
    QFETCH(bool, shared);
    const qsizetype length = qsizetype(blocks) * qsizetype(Sha1Lanes::blockSize);
    QList<QByteArray> messages;
    Sha1Lanes::Blocks data;
    for (int lane = 0; lane < Sha1Lanes::lanes; ++lane) {
        // A copied QByteArray shares its buffer and constData() does not detach it, so in the
        // shared row all lanes point at the same memory. The list must stay alive while data
        // points into its arrays.
        messages.append(shared && lane > 0 ? messages.first() : randomBytes(length, 100 + quint32(lane)));
        data[size_t(lane)] = reinterpret_cast<const unsigned char *>(messages.last().constData());
    }
    Sha1Lanes lanes;
    // Fed in two calls, as a piece is fed run by run.
    lanes.update(data, size_t(blocks / 2));
    // The second call has to continue where the first ended, so each pointer moves on by the
    // blocks already fed. With 17 blocks the calls take 8 and 9; with one block they take 0 and 1,
    // which also covers an empty update.
    for (auto &start : data)
        start += (blocks / 2) * Sha1Lanes::blockSize;
    lanes.update(data, size_t(blocks - blocks / 2));
    // SHA-1 padding includes the message length, so finish() is given the total over both updates,
    // in bytes.
    const auto digests = lanes.finish(std::uint64_t(length));
    for (int lane = 0; lane < Sha1Lanes::lanes; ++lane)
        QCOMPARE(digestOf(digests[size_t(lane)]).toHex(),
                 QCryptographicHash::hash(messages[lane], QCryptographicHash::Sha1).toHex());
}

void TestPieceHasher::piecesMatch_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("pieceLength");
    QTest::addColumn<int>("threads");

    const int k16 = 16 * 1024;
    QTest::newRow("smaller than one piece") << qint64(1000) << k16 << 2;
    QTest::newRow("exactly one piece") << qint64(k16) << k16 << 2;
    QTest::newRow("one group of sixteen") << qint64(16) * k16 << k16 << 2;
    QTest::newRow("group and a short last piece") << qint64(16) * k16 + 100 << k16 << 2;
    // This row and the next leave 6 and 7 pieces after a full group of sixteen, one on each side
    // of the change from single pieces to a partly filled group.
    QTest::newRow("group and six single pieces") << qint64(22) * k16 << k16 << 2;
    QTest::newRow("group and a group of seven") << qint64(23) * k16 << k16 << 2;
    QTest::newRow("pieces longer than one read") << qint64(40) * 256 * 1024 + 77 << 256 * 1024 << 1;
    QTest::newRow("large file on two threads") << qint64(20) * 1024 * 1024 + 12345 << 32 * 1024 << 2;
    QTest::newRow("large file on many threads") << qint64(12) * 1024 * 1024 << 64 * 1024 << 5;
    // SHA-1 works on blocks of 64 bytes, so a piece of 1000 bytes is 15 blocks and 40 bytes over:
    // every piece, not just the last, ends inside a block.
    QTest::newRow("pieces not whole blocks") << qint64(50000) << 1000 << 2;
    QTest::newRow("empty file") << qint64(0) << k16 << 2;
}

void TestPieceHasher::piecesMatch()
{
    QFETCH(qint64, size);
    QFETCH(int, pieceLength);
    QFETCH(int, threads);
    QTemporaryDir dir;
    const QString media = writeMediaFile(dir.path(), QStringLiteral("film.avi"), size, 9);
    QVERIFY(!media.isEmpty());
    const QByteArray expected = pieceHashesOf(media, pieceLength);

    // Both methods must give identical hashes, and each gets a fresh hasher so that no result is
    // carried over.
    for (const PieceHasher::Method method : {PieceHasher::Method::Fastest, PieceHasher::Method::OnePieceAtATime}) {
        PieceHasher hasher(media, size, pieceLength);
        const std::atomic<bool> stop = false;
        QCOMPARE(hasher.hash(threads, stop, [](int) {}, method), PieceHasher::Result::Done);
        // The division rounds up, so a short last piece counts: 16 pieces of 16384 bytes and 100
        // bytes more make 17. An empty file has 0 pieces and no hashes.
        QCOMPARE(hasher.pieceCount(), int((size + pieceLength - 1) / pieceLength));
        QCOMPARE(joined(hasher.hashes()).toHex(), expected.toHex());
    }
}

void TestPieceHasher::progressReportsOnCallingThread()
{
    QTemporaryDir dir;
    // In pieces of 16 KiB this makes 1536 whole ones and a last one of 5 bytes, 1537 in all.
    const qint64 size = qint64(24) * 1024 * 1024 + 5;
    const QString media = writeMediaFile(dir.path(), QStringLiteral("film.avi"), size);
    QVERIFY(!media.isEmpty());
    PieceHasher hasher(media, size, 16 * 1024);
    const std::atomic<bool> stop = false;
    QList<int> reports;
    bool elsewhere = false;
    QCOMPARE(hasher.hash(2, stop,
                         [&](int done) {
                             // The result is kept in a flag because a failing QVERIFY inside the
                             // lambda would return only from the lambda.
                             elsewhere = elsewhere || QThread::currentThread() != thread();
                             reports.append(done);
                         }),
             PieceHasher::Result::Done);
    QVERIFY(!elsewhere);
    QVERIFY(!reports.isEmpty());
    QCOMPARE(reports.last(), hasher.pieceCount());
    // This looks for a neighbouring pair whose first value is greater than or equal to the second.
    // Finding none means that the reports strictly increase, so a repeated count fails as well as
    // a falling one.
    QVERIFY(std::adjacent_find(reports.cbegin(), reports.cend(), std::greater_equal<int>()) == reports.cend());
}

void TestPieceHasher::stopAbandonsRun_data()
{
    QTest::addColumn<int>("stopAtReport"); // 0: stopped before the run
    QTest::addColumn<int>("method");

    QTest::newRow("before the run") << 0 << int(PieceHasher::Method::Fastest);
    QTest::newRow("from the first report") << 1 << int(PieceHasher::Method::Fastest);
    QTest::newRow("from the first report, one at a time") << 1 << int(PieceHasher::Method::OnePieceAtATime);
}

void TestPieceHasher::stopAbandonsRun()
{
    QFETCH(int, stopAtReport);
    QFETCH(int, method);
    QTemporaryDir dir;
    // All of it a hole: no disk space, and far too many pieces to finish in a blink.
    const QString media = dir.filePath(QStringLiteral("large.mkv"));
    // 64 GiB in pieces of 1 MiB is 65536 pieces.
    const qint64 size = qint64(64) << 30;
    QFile file(media);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
    file.close();

    PieceHasher hasher(media, size, 1 << 20);
    // For 0 the flag is set before hash() is called. The callback cannot match 0 itself, since it
    // appends a report before it compares the size.
    std::atomic<bool> stop = stopAtReport == 0;
    QList<int> reports;
    const PieceHasher::Result result = hasher.hash(2, stop,
                                                   [&](int done) {
                                                       reports.append(done);
                                                       if (reports.size() == stopAtReport)
                                                           stop = true;
                                                   },
                                                   PieceHasher::Method(method));
    QCOMPARE(result, PieceHasher::Result::Stopped);
    // No report after the one that asked for the stop.
    QCOMPARE(reports.size(), stopAtReport);
    if (!reports.isEmpty())
        QVERIFY(reports.last() < hasher.pieceCount());
}

void TestPieceHasher::readErrors_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<qint64>("actualSize");
    QTest::addColumn<qint64>("describedSize");

    QTest::newRow("missing file") << false << qint64(0) << qint64(100000);
    // The second piece should hold 34465 bytes but the file has only 34464 of them, so a shortfall
    // of a single byte must be noticed.
    QTest::newRow("shorter than described, single pieces") << true << qint64(100000) << qint64(100001);
    // The described size is exactly sixteen pieces, and the data ends inside the sixteenth.
    QTest::newRow("shorter than described, in a group") << true << qint64(1000000) << qint64(16) * 65536;
    QTest::newRow("shorter than described on two threads") << true << (qint64(9) << 20) << (qint64(20) << 20);
}

void TestPieceHasher::readErrors()
{
    QFETCH(bool, exists);
    QFETCH(qint64, actualSize);
    QFETCH(qint64, describedSize);
    QTemporaryDir dir;
    QString media = dir.filePath(QStringLiteral("film.avi"));
    // When the file should be missing, media keeps a path at which nothing was created.
    if (exists)
        media = writeMediaFile(dir.path(), QStringLiteral("film.avi"), actualSize);
    QVERIFY(!media.isEmpty());
    for (const PieceHasher::Method method : {PieceHasher::Method::Fastest, PieceHasher::Method::OnePieceAtATime}) {
        PieceHasher hasher(media, describedSize, 65536);
        const std::atomic<bool> stop = false;
        QCOMPARE(hasher.hash(2, stop, [](int) {}, method), PieceHasher::Result::ReadError);
    }
}

// What stands in the media file's place is never read under its name: not the private file
// a symbolic link points to, and not a FIFO, which would stop the worker for good.
void TestPieceHasher::onlyAPlainFileIsRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("warning");
    QTest::newRow("a symbolic link to a readable file") << "link" << "a symbolic link";
    QTest::newRow("a FIFO") << "fifo" << "a FIFO";
}

void TestPieceHasher::onlyAPlainFileIsRead()
{
    QFETCH(QString, kind);
    QFETCH(QString, warning);
    QTemporaryDir dir;
    // The target is as long as the size given to the hasher, so following the link would find all
    // the bytes it expects; the ReadError therefore comes from refusing the link.
    const QString secret = writeMediaFile(dir.path(), QStringLiteral("secret.txt"), 100000);
    const QString media = dir.filePath(QStringLiteral("film.avi"));
    if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(secret, media));
    else
        QCOMPARE(::mkfifo(QFile::encodeName(media).constData(), 0600), 0);
    // The expected message must be registered before the run, and the test fails if it never
    // appears. The path is escaped because its dots would otherwise match any character.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(media) + ".*" + warning));
    PieceHasher hasher(media, 100000, 65536);
    const std::atomic<bool> stop = false;
    QCOMPARE(hasher.hash(2, stop, [](int) {}), PieceHasher::Result::ReadError);
}

QTEST_GUILESS_MAIN(TestPieceHasher)
#include "tst_piecehasher.moc"
