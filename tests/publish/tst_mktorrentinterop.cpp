#include "BencodeValue.h"
#include "TorrentFiles.h"

#include "publish/TorrentCreatorThread.h"
#include "util/Utf8Locale.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <langinfo.h>

// Debian's mktorrent is an independent implementation of the same format: with the same
// piece length, both must describe the same bytes with the same info dictionary.
class TestMktorrentInterop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameInfoHash_data();
    void sameInfoHash();

private:
    QString mktorrent;
};

void TestMktorrentInterop::initTestCase()
{
    // The torrent library hands file names to the system in the character type's
    // encoding; the program runs with UTF-8 there, as the name beyond ASCII needs.
    useUtf8CharacterType();
    QCOMPARE(QByteArray(nl_langinfo(CODESET)), QByteArray("UTF-8"));
    // Without the program there is nothing to compare with, so the run fails here before any row
    // starts.
    mktorrent = QStandardPaths::findExecutable(QStringLiteral("mktorrent"));
    QVERIFY2(!mktorrent.isEmpty(), "mktorrent is missing: scripts/install-deps --test installs it");
}

void TestMktorrentInterop::sameInfoHash_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("pieceExponent");
    // Ours made with PieceSize=0: the rule's piece length is 2^pieceExponent.
    QTest::addColumn<bool>("byRule");

    QTest::newRow("short last piece") << "Film.avi" << qint64((1 << 20) + 1000) << 15 << false;
    QTest::newRow("whole pieces only") << "Film.avi" << qint64(1 << 20) << 18 << false;
    QTest::newRow("smaller than one piece") << "clip.mp4" << qint64(300000) << 20 << false;
    QTest::newRow("name beyond ASCII") << "Фильм №1 (2012) — 完整版.mkv" << qint64(500000) << 16 << false;
    QTest::newRow("piece length by the rule") << "Film.mkv" << qint64(3000000) << 15 << true;
}

void TestMktorrentInterop::sameInfoHash()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(int, pieceExponent);
    QFETCH(bool, byRule);
    QTemporaryDir dir;
    const QString media = writeMediaFile(dir.path(), name, size, 42);
    QVERIFY(!media.isEmpty());
    const QString ours = dir.filePath(QStringLiteral("ours.torrent"));
    const QString theirs = dir.filePath(QStringLiteral("theirs.torrent"));

    TorrentCreatorThread creator;
    creator.startCreation(media, ours, {QStringLiteral("http://tracker.test/announce")}, {}, {}, false,
                          byRule ? 0 : 1 << pieceExponent);
    QVERIFY(creator.wait(QDeadlineTimer(60000)));
    QVERIFY(creator.succeeded());

    QProcess process;
    process.start(mktorrent, {QStringLiteral("-l"), QString::number(pieceExponent), QStringLiteral("-a"),
                              QStringLiteral("http://tracker.test/announce"), QStringLiteral("-o"), theirs, media});
    QVERIFY(process.waitForFinished(60000));
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             process.readAllStandardError().constData());

    const BencodeValue ourTorrent = readTorrentFile(ours);
    const BencodeValue theirTorrent = readTorrentFile(theirs);
    QVERIFY(ourTorrent.isValid() && theirTorrent.isValid());
    QCOMPARE(ourTorrent["info"].raw, theirTorrent["info"].raw);
    QCOMPARE(infoHashOf(ourTorrent).toHex(), infoHashOf(theirTorrent).toHex());
    QCOMPARE(ourTorrent["announce"].string, theirTorrent["announce"].string);
}

QTEST_GUILESS_MAIN(TestMktorrentInterop)
#include "tst_mktorrentinterop.moc"
