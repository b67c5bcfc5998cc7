/*
 * Writes small config.ini files into a temporary program folder, loads them through
 * ApplicationSettings and checks what the object reports: its list of unusable values, or the
 * access log getters. The tests go through open, which needs the folder that init has made and
 * registered. The expected warning texts pin both the complaint and the value used instead, so a
 * change to a getter's conversion shows up here as well as a change of wording.
 */
#include "app/ApplicationSettings.h"
#include "util/ProgramFolder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// A stored value that the program cannot use as it stands is named at start, with the value
// it uses instead; the fallbacks themselves are those of the getters. And the access log's
// settings.
class TestSettingsWarnings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void unusableValueIsNamed_data();
    void unusableValueIsNamed();
    void usableValuesSayNothing();
    void accessLogSettings_data();
    void accessLogSettings();

private:
    ApplicationSettings *open(const QByteArray &general);

    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<ApplicationSettings> store;
};

void TestSettingsWarnings::init()
{
    // QtTest calls init and cleanup around every data row, so no row sees the config.ini of
    // another.
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    setProgramFolder(folder->path());
}

void TestSettingsWarnings::cleanup()
{
    // The settings object goes first, while its folder still exists; the temporary directory,
    // whose destructor deletes the files, goes last.
    store.reset();
    setProgramFolder(QString());
    folder.reset();
}

// Replaces config.ini with the given key lines and loads it. The result belongs to store and dies
// at the next open or in cleanup, so don't keep it across calls; it is null when the file could
// not be written.
ApplicationSettings *TestSettingsWarnings::open(const QByteArray &general)
{
    store.reset();
    // WriteOnly truncates, so nothing of an earlier call's content remains. The section header is
    // added here and callers pass bare key lines.
    QFile file(folder->filePath(QStringLiteral("config.ini")));
    if (!file.open(QIODevice::WriteOnly) || file.write("[General]\n" + general) < 0)
        return nullptr;
    // The write is buffered; without closing first, the constructor below could read an empty
    // file.
    file.close();
    store = std::make_unique<ApplicationSettings>();
    return store.get();
}

void TestSettingsWarnings::unusableValueIsNamed_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("warning");
    const auto row = [](const char *name, const QByteArray &line, const char *warning) {
        QTest::newRow(name) << line << QString::fromUtf8(warning);
    };
    row("HTTP port not a number", "httpport=abc",
        "config.ini: httpport=abc cannot be used (not a port from 0 to 65535); using 0");
    // The low 16 bits remain: 68736 - 65536 = 3200. Text that is no number gives 0 instead.
    row("HTTP port beyond 16 bits", "httpport=68736",
        "config.ini: httpport=68736 cannot be used (not a port from 0 to 65535); using 3200");
    // A negative port does not wrap to 65536 - 80 = 65456; it gives 0.
    row("HTTP port negative", "httpport=-80",
        "config.ini: httpport=-80 cannot be used (not a port from 0 to 65535); using 0");
    row("HTTP port empty", "httpport=", "config.ini: httpport= cannot be used (not a port from 0 to 65535); using 0");
    // Wraps like the HTTP port: 99999 - 65536 = 34463.
    row("BitTorrent port beyond 16 bits", "port=99999",
        "config.ini: port=99999 cannot be used (not a port from 0 to 65535); using 34463");
    // The first number of the list is not picked out: the result is 0, and the warning still
    // quotes the whole text.
    row("BitTorrent port a list", "port=6881,6891",
        "config.ini: port=6881,6891 cannot be used (not a port from 0 to 65535); using 0");
    row("BitTorrent port with a fraction", "port=6881.5",
        "config.ini: port=6881.5 cannot be used (not a port from 0 to 65535); using 0");
    // A warning need not mean a replacement: 100 is 64 + 32 + 4, no power of two, yet it is
    // reported as the value in use.
    row("piece size not a power of two", "PieceSize=100",
        "config.ini: PieceSize=100 cannot be used (not 0 or a power of two (KiB)); using 100");
    row("piece size not a number", "PieceSize=1M",
        "config.ini: PieceSize=1M cannot be used (not 0 or a power of two (KiB)); using 0");
    row("upload limit not a number", "singleFileUploadLimit=fast",
        "config.ini: singleFileUploadLimit=fast cannot be used (not a 32-bit whole number); using 0");
    row("connections limit not a number", "singleFileConnectionsLimit=twenty",
        "config.ini: singleFileConnectionsLimit=twenty cannot be used (not a 32-bit whole number); using 0");
    // The conversion keeps the low 32 bits: the warning says what that makes of it.
    row("source limit beyond an int", "singleFileSourceLimit=99999999999",
        "config.ini: singleFileSourceLimit=99999999999 cannot be used (not a 32-bit whole number); using 1215752191");
    row("host choice not a number", "useWhat=domain",
        "config.ini: useWhat=domain cannot be used (not a 32-bit whole number); using 0");
    row("export type not a number", "exportLinksType=magnet",
        "config.ini: exportLinksType=magnet cannot be used (not a 32-bit whole number); using 0");
    // Leading digits do not count, so 10s gives 0 and not 10.
    row("watching not a number", "AutoPublishSeconds=10s",
        "config.ini: AutoPublishSeconds=10s cannot be used (not a 32-bit whole number); using 0");
    row("fetch period not a number", "xmlConfigHours=daily",
        "config.ini: xmlConfigHours=daily cannot be used (not a 32-bit whole number); using 0");
    row("web seed yes", "WebSeedInTorrents=yes",
        "config.ini: WebSeedInTorrents=yes cannot be used (not true or false); using true");
    // Even "no" ends up as true, the opposite of what it says, which makes the warning matter most
    // here.
    row("web seed no", "WebSeedInTorrents=no",
        "config.ini: WebSeedInTorrents=no cannot be used (not true or false); using true");
    row("access log files zero", "AccessLogFiles=0",
        "config.ini: AccessLogFiles=0 cannot be used (not a whole number from 1); using 1");
    // Neither the 1 of "1G" nor the default of 10 is used: the text is no number, and the result
    // is the lowest value allowed.
    row("access log size not a number", "AccessLogMegabytes=1G",
        "config.ini: AccessLogMegabytes=1G cannot be used (not a whole number from 1); using 1");
    row("debug log on", "DebugLog=on", "config.ini: DebugLog=on cannot be used (not true or false); using true");
    row("time range off", "useTimeRange=off", "config.ini: useTimeRange=off cannot be used (not true or false); using true");
    // Good entries survive a bad one: b.example has no port and is dropped, a.example:80 stays.
    // When no entry is left, as in the next row, the warning says "none".
    row("mirror without a port", "WebSeedMirrors=a.example:80,b.example",
        "config.ini: WebSeedMirrors=a.example:80,b.example cannot be used (not host:port addresses separated by commas); "
        "using a.example:80");
    row("mirror as a URL", "WebSeedMirrors=http://a.example:80/",
        "config.ini: WebSeedMirrors=http://a.example:80/ cannot be used (not host:port addresses separated by commas); "
        "using none");
}

void TestSettingsWarnings::unusableValueIsNamed()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, warning);
    const ApplicationSettings *settings = open(line + "\n");
    QVERIFY(settings);
    // Comparing the whole list also catches a second warning for the same line or one for an
    // absent key.
    QCOMPARE(settings->unusableValues(), QStringList{warning});
}

void TestSettingsWarnings::usableValuesSayNothing()
{
    // Absent keys take their defaults; stored values of the right form, the shipped sample's
    // among them, are used as they stand.
    QVERIFY(open(QByteArray()));
    QVERIFY(store->unusableValues().isEmpty());
    QFile sample(QStringLiteral(ZRIM_SOURCE_DIR "/config/config.ini"));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    // open adds its own section header, so the sample's is removed. The sample must end with a
    // line break, or port=0 would run into its last line.
    const QByteArray shipped = sample.readAll().replace("[General]\n", "");
    // The added lines sit at the edges of what is accepted: ports 0 and 65535, a negative limit, a
    // plus sign, spaces around a number, FALSE in capitals, 1 as a boolean, a bracketed IPv6
    // address and a trailing comma.
    const ApplicationSettings *settings =
        open(shipped + "port=0\nhttpport=65535\nPieceSize=1024\nsingleFileUploadLimit=-1\nuseWhat=1\n"
                       "AutoPublishSeconds= 10 \nWebSeedInTorrents=FALSE\nuseTimeRange=1\nxmlConfigHours=+6\n"
                       "AccessLog=access.log\nAccessLogFiles=1\nAccessLogMegabytes=100\nDebugLog=true\n"
                       "WebSeedMirrors=a.example:3200, [::1]:3201,\n");
    QVERIFY(settings);
    QCOMPARE(settings->unusableValues(), QStringList());
}

void TestSettingsWarnings::accessLogSettings_data()
{
    // QtTest runs this before init, when folder is still null, so rows write PROGRAM where the
    // test later puts the folder's path.
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("megabytes");
    // 5 files and 10 megabytes are the defaults; rows that leave a key out expect them again.
    QTest::newRow("off by default") << QByteArray() << QString() << 5 << 10;
    QTest::newRow("off by name") << QByteArray("AccessLog=Off\n") << QString() << 5 << 10;
    QTest::newRow("relative to the program folder") << QByteArray("AccessLog=logs/access.log\nAccessLogFiles=3\n")
                                                    << QStringLiteral("PROGRAM/logs/access.log") << 3 << 10;
    QTest::newRow("absolute") << QByteArray("AccessLog=/var/log/zrim/access.log\nAccessLogMegabytes=64\n")
                              << QStringLiteral("/var/log/zrim/access.log") << 5 << 64;
    // Values below 1 are raised to 1, not replaced by the defaults: both -3 and 0 give 1.
    QTest::newRow("at least one of one") << QByteArray("AccessLogFiles=-3\nAccessLogMegabytes=0\n") << QString() << 1 << 1;
}

void TestSettingsWarnings::accessLogSettings()
{
    QFETCH(QByteArray, lines);
    QFETCH(QString, path);
    QFETCH(int, files);
    QFETCH(int, megabytes);
    const ApplicationSettings *settings = open(lines);
    QVERIFY(settings);
    // An empty path has nothing to replace and stays empty, which is how a switched-off log is
    // expected to read.
    QCOMPARE(settings->accessLog(), QString(path).replace(QLatin1String("PROGRAM"), folder->path()));
    QCOMPARE(settings->accessLogFiles(), files);
    QCOMPARE(settings->accessLogMegabytes(), megabytes);
}

QTEST_GUILESS_MAIN(TestSettingsWarnings)
#include "tst_settingswarnings.moc"
