/*
 * Checks the formatters of sizes, speeds, progress and durations against tables of exact texts.
 * Each data slot fills rows that its namesake fetches and compares, many of them close to the
 * values where the unit changes. The decimal mark depends on the process-wide default locale, so
 * the C locale is set before the first test and must be back in place after a test that changes
 * it.
 */
#include "util/DisplayFormat.h"

#include <QLocale>
#include <QTest>

class TestDisplayFormat : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void cleanupTestCase() { QLocale::setDefault(QLocale::system()); }

    void size_data();
    void size();
    void sizeFollowsTheDefaultLocale();
    void speed_data();
    void speed();
    void wideSpeed_data();
    void wideSpeed();
    void progress_data();
    void progress();
    void duration_data();
    void duration();
};

void TestDisplayFormat::size_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << quint64(0) << "0 bytes";
    QTest::newRow("just below 1 KiB") << quint64(1023) << "1023 bytes";
    QTest::newRow("1 KiB") << quint64(1024) << "1 KB";
    // 1536 / 1024 is 1.5, but KB values are whole and cut off, not rounded; the next row stays at
    // 1023 KB for the same reason.
    QTest::newRow("1.5 KiB truncates") << quint64(1536) << "1 KB";
    QTest::newRow("just below 1 MiB") << quint64(1048575) << "1023 KB";
    QTest::newRow("1 MiB") << quint64(1048576) << "1.0 MB";
    QTest::newRow("1.5 MiB") << quint64(1572864) << "1.5 MB";
    QTest::newRow("1 GiB") << (quint64(1) << 30) << "1.00 GB";
    // 9 << 28 is 2.25 times 2^30.
    QTest::newRow("2.25 GiB") << (quint64(9) << 28) << "2.25 GB";
    QTest::newRow("1 TiB") << (quint64(1) << 40) << "1.000 TB";
    // 2^64 - 1 divided by 2^40 falls just short of 2^24 = 16777216, and rounding to three decimals
    // reaches it.
    QTest::newRow("largest") << ~quint64(0) << "16777216.000 TB";
}

void TestDisplayFormat::size()
{
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(formatSize(bytes), text);
}

void TestDisplayFormat::sizeFollowsTheDefaultLocale()
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(formatSize(1572864), QStringLiteral("1,5 MB"));
    QCOMPARE(formatSpeed(1572864), QStringLiteral("1,5 MB/S"));
    // Rows of later tests expect a decimal point, so the C locale has to return here.
    QLocale::setDefault(QLocale::c());
}

void TestDisplayFormat::speed_data()
{
    QTest::addColumn<qint32>("rate");
    QTest::addColumn<QString>("text");
    QTest::newRow("below 1 KiB") << 1023 << "0 KB/S";
    QTest::newRow("negative") << -1 << "0 KB/S";
    // -2047 / 1024 is about -1.999; rounding down would give -2.
    QTest::newRow("negative KiB truncates toward zero") << -2047 << "-1 KB/S";
    QTest::newRow("512 KiB") << 524288 << "512 KB/S";
    QTest::newRow("just below 1 MiB") << 1048575 << "1023 KB/S";
    QTest::newRow("1 MiB") << 1048576 << "1.0 MB/S";
    QTest::newRow("1.5 MiB") << 1572864 << "1.5 MB/S";
}

void TestDisplayFormat::speed()
{
    QFETCH(qint32, rate);
    QFETCH(QString, text);
    QCOMPARE(formatSpeed(rate), text);
}

void TestDisplayFormat::wideSpeed_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<QString>("text");
    QTest::newRow("in 32 bits") << qint64(1572864) << "1.5 MB/S";
    // The same rate gives "-1 KB/S" in formatSpeed(); here a negative rate counts as zero.
    QTest::newRow("negative reads as nothing") << qint64(-2047) << "0 KB/S";
    // 2^40 is held at 2^31 - 1, the highest 32-bit rate, and 2147483647 / 1048576 rounds to
    // 2048.0.
    QTest::newRow("past 32 bits reads as the highest") << (qint64(1) << 40) << "2048.0 MB/S";
}

void TestDisplayFormat::wideSpeed()
{
    QFETCH(qint64, rate);
    QFETCH(QString, text);
    QCOMPARE(formatWideSpeed(rate), text);
}

void TestDisplayFormat::progress_data()
{
    QTest::addColumn<quint64>("done");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty file") << quint64(0) << quint64(0) << "100";
    // With this small total the text is a bare 100 even though nothing is done.
    QTest::newRow("total below 100") << quint64(0) << quint64(99) << "100";
    QTest::newRow("half") << quint64(100) << quint64(200) << "50.0";
    QTest::newRow("fraction") << quint64(85) << quint64(200) << "42.5";
    QTest::newRow("done") << quint64(1000) << quint64(1000) << "100.0";
    QTest::newRow("nothing yet") << quint64(0) << quint64(1000) << "0.0";
}

void TestDisplayFormat::progress()
{
    QFETCH(quint64, done);
    QFETCH(quint64, total);
    QFETCH(QString, text);
    QCOMPARE(formatProgress(done, total), text);
}

void TestDisplayFormat::duration_data()
{
    QTest::addColumn<qint32>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0 << "0 Secs";
    QTest::newRow("59 s") << 59 << "59 Secs";
    QTest::newRow("60 s") << 60 << "1 Minutes 0 Secs";
    QTest::newRow("3599 s") << 3599 << "59 Minutes 59 Secs";
    QTest::newRow("3600 s") << 3600 << "1 Hours 0 Minutes";
    QTest::newRow("one day") << 86400 << "1 Days 0 Hours 0 Minutes";
    // 90061 is 86400 + 3600 + 60 + 1; the last second is dropped, as the rows show seconds only
    // below one hour.
    QTest::newRow("90061 s") << 90061 << "1 Days 1 Hours 1 Minutes";
}

void TestDisplayFormat::duration()
{
    QFETCH(qint32, seconds);
    QFETCH(QString, text);
    QCOMPARE(formatDuration(seconds), text);
}

QTEST_GUILESS_MAIN(TestDisplayFormat)
#include "tst_displayformat.moc"
