/*
 * Feeds file sizes in bytes to PieceSizeRule::pieceLength and compares the piece lengths it
 * returns, also in bytes, with a table built partly by hand and partly in a loop over the limits.
 */
#include "publish/PieceSizeRule.h"

#include <QtTest>

// The piece length of a torrent made with PieceSize=0 is a fixed rule of the program's:
// every size on either side of each limit, the smallest and the largest.
class TestPieceSizeRule : public QObject
{
    Q_OBJECT

private slots:
    void pieceLength_data();
    void pieceLength();
};

void TestPieceSizeRule::pieceLength_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("length");

    constexpr int KiB = 1024;
    constexpr int MiB = 1024 * KiB;
    QTest::newRow("empty") << qint64(0) << 16 * KiB;
    QTest::newRow("one byte") << qint64(1) << 16 * KiB;
    QTest::newRow("one piece of 16 KiB") << qint64(16 * KiB) << 16 * KiB;
    // Each pair holds the largest size that still gets the length beside it.
    const QList<std::pair<qint64, int>> limits{
        {2684355LL, 16 * KiB},      {10737418LL, 32 * KiB},      {42949673LL, 64 * KiB},
        {171798692LL, 128 * KiB},   {687194767LL, 256 * KiB},    {2748779069LL, 512 * KiB},
        {10995116278LL, 1 * MiB},   {43980465111LL, 2 * MiB},    {175921860444LL, 4 * MiB},
        {703687441777LL, 8 * MiB},
    };
    for (const auto &[largest, length] : limits) {
        QTest::addRow("%lld bytes", largest) << largest << length;
        // One byte past a limit doubles the length: 2684355 bytes give 16 KiB, 2684356 give 32
        // KiB.
        QTest::addRow("%lld bytes", largest + 1) << largest + 1 << length * 2;
    }
    QTest::newRow("a 700 MiB film") << qint64(700) * MiB << 512 * KiB;
    QTest::newRow("a 4.4 GiB film") << qint64(4700000000LL) << 1 * MiB;
    // This is far beyond the last limit, yet the length stays at 16 MiB, the largest the rule
    // gives.
    QTest::newRow("4 TiB") << (qint64(4) << 40) << 16 * MiB;
}

void TestPieceSizeRule::pieceLength()
{
    QFETCH(qint64, size);
    QFETCH(int, length);
    QCOMPARE(PieceSizeRule::pieceLength(size), length);
}

QTEST_APPLESS_MAIN(TestPieceSizeRule)
#include "tst_piecesizerule.moc"
