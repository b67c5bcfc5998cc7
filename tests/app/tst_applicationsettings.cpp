/*
 * Checks how ApplicationSettings reads, defaults, normalises and persists the values of
 * config.ini, using real files in a temporary folder. A case usually writes raw ini text first and
 * only then asks for the store, because the store is opened lazily and must find the file in
 * place. Destroying the store is the step that brings its changes to disk, so cases that check
 * persistence or file contents drop or reopen it before they look. Table-driven cases pair a data
 * slot with a slot that runs once per row. The last case starts this same binary again as a child
 * process, to run one of the other cases under different mounts.
 */
#include "app/ApplicationSettings.h"
#include "util/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Each case runs against a fresh program folder with a config.ini written by hand.
class TestApplicationSettings : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test slot, and for a data-driven slot
    // around each row, so rows share no file and no open store.
    void init();
    void cleanup();

    void defaultsOfAnEmptyFile();
    void gettersDoNotWriteDefaults();
    void storedValues_data();
    void storedValues();
    void movieExts_data();
    void movieExts();
    void webSeedMirrors_data();
    void webSeedMirrors();
    void serverAddress_data();
    void serverAddress();
    void settersPersist();
    void linkedConfigIsWrittenWhereItLeads();
    void xmlCacheRoundTrip_data();
    void xmlCacheRoundTrip();
    void corruptXmlCacheReadsEmpty();
    void httpAddress();
    void downloadDir();
    void downloadDirWithoutAFixedVolume();

private:
    void writeConfig(const QByteArray &general);
    // The store on the folder's config.ini, opened on first use.
    ApplicationSettings *settings();
    ApplicationSettings *reopen();
    QString configPath() const { return folder->filePath(QStringLiteral("config.ini")); }

    // Owns the directory on disk: destroying it deletes the config.ini inside. Declared before the
    // store, so member destruction also closes the store first.
    std::unique_ptr<QTemporaryDir> folder;
    // Null until settings() is called and again after writeConfig() or cleanup(). At most one
    // store is open on the file at a time.
    std::unique_ptr<ApplicationSettings> store;
};

// Sets the program folder before any store exists, since settings() builds the store without
// passing it a path. No store is opened here, so a case can still choose what the file holds, or
// leave it absent.
void TestApplicationSettings::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    setProgramFolder(folder->path());
}

// The store goes first, while its folder still exists, because closing it may write. The folder is
// deleted last, once the program folder setting has stopped pointing to it.
void TestApplicationSettings::cleanup()
{
    store.reset();
    setProgramFolder(QString());
    folder.reset();
}

// Replaces the whole file and closes any open store, so that the next settings() call reads the
// new text instead of values held in memory. The argument is a run of key=value lines that bring
// their own line ends; an empty argument leaves just the section header. The file is flushed and
// closed when the local QFile goes out of scope.
void TestApplicationSettings::writeConfig(const QByteArray &general)
{
    store.reset();
    QFile file(configPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\n" + general);
}

// The returned pointer is borrowed. It dangles after reopen() or writeConfig(), so callers must
// fetch it again after either.
ApplicationSettings *TestApplicationSettings::settings()
{
    if (!store)
        store = std::make_unique<ApplicationSettings>();
    return store.get();
}

// Forces a round trip through the disk: the old store is destroyed, and the values then read come
// from the file, not from memory.
ApplicationSettings *TestApplicationSettings::reopen()
{
    store.reset();
    return settings();
}

// Pins the value each getter falls back to when its key is absent. The quint16 casts are needed
// because QCOMPARE wants both sides to have the same type.
void TestApplicationSettings::defaultsOfAnEmptyFile()
{
    writeConfig("");
    ApplicationSettings *s = settings();
    QCOMPARE(s->comment(), QString());
    QCOMPARE(s->pieceSize(), 0);
    QCOMPARE(s->port(), quint16(6881));
    QCOMPARE(s->httpPort(), quint16(3200));
    QCOMPARE(s->singleFileUploadLimit(), 0);
    QCOMPARE(s->singleFileConnectionsLimit(), 20);
    QCOMPARE(s->singleFileSourceLimit(), 25);
    QCOMPARE(s->useWhat(), 0);
    QCOMPARE(s->domainName(), QString());
    QCOMPARE(s->xmlCache(), QByteArray());
    QCOMPARE(s->exportLinksType(), 0);
    QCOMPARE(s->useTimeRange(), false);
    QCOMPARE(s->timeRange(), QStringList());
    QCOMPARE(s->movieExts(), QStringList());
    QCOMPARE(s->webSeedInTorrents(), true);
    QCOMPARE(s->autoPublishSeconds(), 10);
    QCOMPARE(s->xmlConfigUrl(), QString());
    QCOMPARE(s->xmlConfigHours(), 6);
    QCOMPARE(s->updatePublicKey(), QString());
    QCOMPARE(s->metadataDir(), folder->path() + QStringLiteral("/metadata"));
    // Asking for the metadata path must not create the directory.
    QVERIFY(!QDir(s->metadataDir()).exists());
}

// No config.ini is written here, so the file can appear only if reading a default also stores it.
// The store is closed before the check because a pending write would otherwise not be on disk yet.
void TestApplicationSettings::gettersDoNotWriteDefaults()
{
    ApplicationSettings *s = settings();
    s->port();
    s->httpAddress();
    s->downloadDir();
    s->movieExts();
    store.reset();
    QVERIFY(!QFile::exists(configPath()));
}

// The expected values differ from the defaults, so a getter that ignored the file would fail. An
// unparsable number reads as 0, not as the default: port=abc gives 0 and not 6881. Oversized ports
// wrap: 70000 - 65536 = 4464. In the time range row the blank after the comma is not part of the
// second item.
void TestApplicationSettings::storedValues_data()
{
    // The rows spell out QByteArray because Qt Test stores a bare string literal as QString, which
    // would not match this column's type.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("getter");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("port above 65535 keeps its low 16 bits") << QByteArray("port=70000") << "port" << QVariant(quint16(70000 & 0xFFFF));
    QTest::newRow("port not a number") << QByteArray("port=abc") << "port" << QVariant(quint16(0));
    QTest::newRow("httpport above 65535 keeps its low 16 bits") << QByteArray("httpport=70000") << "httpPort" << QVariant(quint16(70000 & 0xFFFF));
    QTest::newRow("httpport negative is no unsigned number") << QByteArray("httpport=-1") << "httpPort" << QVariant(quint16(0));
    QTest::newRow("limit not a number") << QByteArray("singleFileConnectionsLimit=many") << "singleFileConnectionsLimit" << QVariant(0);
    QTest::newRow("piece size") << QByteArray("PieceSize=4194304") << "pieceSize" << QVariant(4194304);
    QTest::newRow("comment") << QByteArray("Comment=from the source server") << "comment" << QVariant(QStringLiteral("from the source server"));
    QTest::newRow("boolean") << QByteArray("useTimeRange=true") << "useTimeRange" << QVariant(true);
    QTest::newRow("web seed off") << QByteArray("WebSeedInTorrents=false") << "webSeedInTorrents" << QVariant(false);
    QTest::newRow("watching off") << QByteArray("AutoPublishSeconds=0") << "autoPublishSeconds" << QVariant(0);
    QTest::newRow("document address") << QByteArray("xmlConfigUrl=http://127.0.0.1:8080/config.xml") << "xmlConfigUrl" << QVariant(QStringLiteral("http://127.0.0.1:8080/config.xml"));
    QTest::newRow("fetch period") << QByteArray("xmlConfigHours=12") << "xmlConfigHours" << QVariant(12);
    QTest::newRow("update key") << QByteArray("UpdatePublicKey=00ff") << "updatePublicKey" << QVariant(QStringLiteral("00ff"));
    QTest::newRow("time range") << QByteArray("timeRange=2026-01-01, 2026-12-31") << "timeRange" << QVariant(QStringList{"2026-01-01", "2026-12-31"});
}

void TestApplicationSettings::storedValues()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, getter);
    QFETCH(QVariant, value);
    writeConfig(line + '\n');
    ApplicationSettings *s = settings();
    // Maps the getter name of a row to a call on the open store. A new name in the data table
    // needs an entry here: a missing one yields an empty std::function, and calling that throws.
    // The QVariant keeps the getter's own type, so port rows must expect a quint16.
    const QHash<QString, std::function<QVariant()>> getters = {
        {"port", [s] { return QVariant(s->port()); }},
        {"httpPort", [s] { return QVariant(s->httpPort()); }},
        {"singleFileConnectionsLimit", [s] { return QVariant(s->singleFileConnectionsLimit()); }},
        {"pieceSize", [s] { return QVariant(s->pieceSize()); }},
        {"comment", [s] { return QVariant(s->comment()); }},
        {"useTimeRange", [s] { return QVariant(s->useTimeRange()); }},
        {"timeRange", [s] { return QVariant(s->timeRange()); }},
        {"webSeedInTorrents", [s] { return QVariant(s->webSeedInTorrents()); }},
        {"autoPublishSeconds", [s] { return QVariant(s->autoPublishSeconds()); }},
        {"xmlConfigUrl", [s] { return QVariant(s->xmlConfigUrl()); }},
        {"xmlConfigHours", [s] { return QVariant(s->xmlConfigHours()); }},
        {"updatePublicKey", [s] { return QVariant(s->updatePublicKey()); }},
    };
    QCOMPARE(getters.value(getter)(), value);
}

// Extensions come back in lower case and in file order. An empty item after a trailing comma is
// kept, yet a wholly blank value gives an empty list and not a list of one empty string.
void TestApplicationSettings::movieExts_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("exts");
    QTest::newRow("upper and mixed case") << QByteArray("MovieExts=AVI,Mkv,mp4") << QStringList{"avi", "mkv", "mp4"};
    QTest::newRow("single item") << QByteArray("MovieExts=RMVB") << QStringList{"rmvb"};
    QTest::newRow("trailing comma keeps an empty item") << QByteArray("MovieExts=avi,") << QStringList{"avi", ""};
    QTest::newRow("blank") << QByteArray("MovieExts=") << QStringList();
}

void TestApplicationSettings::movieExts()
{
    QFETCH(QByteArray, line);
    QFETCH(QStringList, exts);
    writeConfig(line + '\n');
    QCOMPARE(settings()->movieExts(), exts);
}

// Unlike movie extensions, mirrors are filtered on reading: blanks around items are trimmed, empty
// items and repeats go, and the first occurrence sets the order. In the repeat row five items
// shrink to two. In the last row a URL, a name without a port and a port of 0 are dropped, while
// the usable item after them survives.
void TestApplicationSettings::webSeedMirrors_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("mirrors");
    QTest::newRow("absent") << QByteArray() << QStringList();
    QTest::newRow("empty") << QByteArray("WebSeedMirrors=") << QStringList();
    QTest::newRow("one") << QByteArray("WebSeedMirrors=mirror.example.org:3200") << QStringList{"mirror.example.org:3200"};
    QTest::newRow("in order, trimmed")
        << QByteArray("WebSeedMirrors=b.example:80 , 192.0.2.7:3200,[2001:db8::1]:3201")
        << QStringList{"b.example:80", "192.0.2.7:3200", "[2001:db8::1]:3201"};
    QTest::newRow("each once, empty items out")
        << QByteArray("WebSeedMirrors=a.example:80,,a.example:80,b.example:81,")
        << QStringList{"a.example:80", "b.example:81"};
    QTest::newRow("unusable items out")
        << QByteArray("WebSeedMirrors=http://a.example:80/,b.example,c.example:0,d.example:81")
        << QStringList{"d.example:81"};
}

void TestApplicationSettings::webSeedMirrors()
{
    QFETCH(QByteArray, line);
    QFETCH(QStringList, mirrors);
    writeConfig(line + '\n');
    QCOMPARE(settings()->webSeedMirrors(), mirrors);
}

// The accepted form is host:port with nothing before or after it. The rows fix the port's limits:
// 0 and 65536 fail, 65535 passes. An IPv6 host needs brackets because its own colons would leave
// the start of the port ambiguous; "::1:3200" is itself a valid IPv6 address.
void TestApplicationSettings::serverAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("name") << "films.example.org:3200" << true;
    QTest::newRow("one-label name") << "mirror2:80" << true;
    QTest::newRow("IPv4") << "192.0.2.1:65535" << true;
    QTest::newRow("IPv6 in brackets") << "[::1]:3200" << true;
    QTest::newRow("no port") << "films.example.org" << false;
    QTest::newRow("port 0") << "films.example.org:0" << false;
    QTest::newRow("port beyond 16 bits") << "films.example.org:65536" << false;
    QTest::newRow("empty port") << "films.example.org:" << false;
    QTest::newRow("no host") << ":3200" << false;
    QTest::newRow("a URL") << "http://films.example.org:3200" << false;
    QTest::newRow("a path") << "films.example.org:3200/x" << false;
    QTest::newRow("a user") << "me@films.example.org:3200" << false;
    QTest::newRow("a blank") << "films example:3200" << false;
    QTest::newRow("IPv6 without brackets") << "::1:3200" << false;
    QTest::newRow("no IPv6 in brackets") << "[films]:3200" << false;
}

// The check is static, so this case opens no store and needs no config.ini.
void TestApplicationSettings::serverAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(ApplicationSettings::isServerAddress(text), valid);
}

// The Debian package links config.ini into the program's state folder; the program folder
// itself takes no file (here a folder in the way of the lock file shows it, whatever the
// account's rights).
void TestApplicationSettings::linkedConfigIsWrittenWhereItLeads()
{
    QTemporaryDir state;
    QVERIFY(state.isValid());
    const QString target = state.filePath(QStringLiteral("config.ini"));
    QFile existing(target);
    QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("[General]\nhttpport=3300\n") > 0);
    existing.close();
    // The first argument is the existing file and the second is the link to create, so config.ini
    // in the program folder becomes the link.
    QVERIFY(QFile::link(target, configPath()));
    // A directory with this name prevents a lock file from being created beside the link, so
    // saving can succeed only by working at the link's target.
    QVERIFY(QDir(folder->path()).mkdir(QStringLiteral("config.ini.lock")));

    ApplicationSettings *s = settings();
    QCOMPARE(s->httpPort(), quint16(3300));
    s->setHttpPort(3400);
    s->setWebSeedMirrors({QStringLiteral("m.example.org:80")});
    // Reopening flushes both setters to the target and makes the next read come from there.
    s = reopen();
    QCOMPARE(s->httpPort(), quint16(3400));
    // A save that put a new file in place of config.ini would turn the link into a plain file; the
    // value alone would not reveal that.
    QVERIFY(QFileInfo(configPath()).isSymLink());
    QFile written(target);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll().contains("httpport=3400"));
}

// Starts without a config.ini, so the setters must also bring the file into being. The values
// differ from the defaults, for example 7 against 20 connections, so a lost write cannot pass as a
// stored one.
void TestApplicationSettings::settersPersist()
{
    ApplicationSettings *s = settings();
    s->setSingleFileUploadLimit(100);
    s->setSingleFileConnectionsLimit(7);
    s->setSingleFileSourceLimit(9);
    s->setUseWhat(1);
    s->setDomainName(QStringLiteral("video.example"));
    s->setHttpAddress(QStringLiteral("10.0.0.5"));
    s->setHttpPort(8080);
    s->setExportLinksType(2);
    s->setUseTimeRange(true);
    s->setTimeRange({QStringLiteral("a"), QStringLiteral("b")});
    s->setWebSeedMirrors({QStringLiteral("a.example:80"), QStringLiteral("[::1]:3201")});

    s = reopen();
    QCOMPARE(s->webSeedMirrors(), QStringList({"a.example:80", "[::1]:3201"}));
    // An empty list must remove the key. An absent key and an empty one both read as an empty
    // list, so the raw text is searched as well. The values compared afterwards have then survived
    // a second save of the file.
    s->setWebSeedMirrors({});
    s = reopen();
    QCOMPARE(s->webSeedMirrors(), QStringList());
    QFile written(configPath());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(!written.readAll().contains("WebSeedMirrors"));
    QCOMPARE(s->singleFileUploadLimit(), 100);
    QCOMPARE(s->singleFileConnectionsLimit(), 7);
    QCOMPARE(s->singleFileSourceLimit(), 9);
    QCOMPARE(s->useWhat(), 1);
    QCOMPARE(s->domainName(), QStringLiteral("video.example"));
    QCOMPARE(s->httpAddress(), QStringLiteral("10.0.0.5"));
    QCOMPARE(s->httpPort(), quint16(8080));
    QCOMPARE(s->exportLinksType(), 2);
    QCOMPARE(s->useTimeRange(), true);
    QCOMPARE(s->timeRange(), QStringList({"a", "b"}));

    // Getters would agree with setters under any key name, so the text itself is checked for the
    // exact key and section. On failure the whole file is printed.
    QFile file(configPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("httpport=8080\n"), text.constData());
    QVERIFY2(text.contains("[General]\n"), text.constData());
}

void TestApplicationSettings::xmlCacheRoundTrip_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("document") << QByteArray("<config><tracker>http://t/announce</tracker></config>");
    // The explicit length is needed because the leading zero byte would end a C string at once.
    // The 9 bytes are the eight written ones plus the literal's terminating zero. They include a
    // line break, an equals sign, a comma and a quote, which have a meaning of their own in ini
    // syntax.
    QTest::newRow("binary") << QByteArray("\0\1\2\xff\n=,\"", 9);
    QTest::newRow("empty") << QByteArray();
}

void TestApplicationSettings::xmlCacheRoundTrip()
{
    QFETCH(QByteArray, document);
    settings()->setXmlCache(document);
    QCOMPARE(reopen()->xmlCache(), document);
}

// Data that cannot be unpacked must read like an absent cache. The doubled backslashes put escapes
// into the file, which the ini reader turns into bytes; the header announces 16 bytes of unpacked
// data.
void TestApplicationSettings::corruptXmlCacheReadsEmpty()
{
    // A length header followed by bytes that are no zlib stream.
    writeConfig("xmlCache=@ByteArray(\\0\\0\\0\\x10garbage garbage)\n");
    QCOMPARE(settings()->xmlCache(), QByteArray());
}

// A key that is present but empty is returned as empty, while an absent key yields a computed
// address. That address depends on the machine, so only its being IPv4 is checked; text that is no
// address would fail too.
void TestApplicationSettings::httpAddress()
{
    writeConfig("HttpAddress=\n");
    QCOMPARE(settings()->httpAddress(), QString());

    writeConfig("");
    const QString fallback = settings()->httpAddress();
    QCOMPARE(QHostAddress(fallback).protocol(), QAbstractSocket::IPv4Protocol);
}

// A stored path is returned as written. The computed one depends on the machine's volumes, so
// normally just its shape is checked; the exact path is required when the environment variable is
// set, as it is in the child process of the next case.
void TestApplicationSettings::downloadDir()
{
    writeConfig("downloadDir=/srv/incoming\n");
    QCOMPARE(settings()->downloadDir(), QStringLiteral("/srv/incoming"));

    // "MediaFiles" on the largest fixed volume, or in the program folder when none
    // qualifies (the case downloadDirWithoutAFixedVolume makes); never a relative path.
    writeConfig("");
    const QString computed = settings()->downloadDir();
    const QString inProgramFolder = folder->path() + QStringLiteral("/MediaFiles");
    if (qEnvironmentVariableIsSet("ZRIM_NO_FIXED_VOLUME"))
        QCOMPARE(computed, inProgramFolder);
    QVERIFY2(QDir::isAbsolutePath(computed) && computed.endsWith(QStringLiteral("/MediaFiles")), qPrintable(computed));
}

// Runs downloadDir in a child process inside a private mount namespace where every
// volume on a block device is read-only, so that no volume qualifies; the temporary
// folder lies on a tmpfs there. The host's mounts are never touched: the child checks
// that its mount namespace differs from ours before it remounts anything. The test's own
// binary is opened before the tmpfs hides /tmp (the build may lie there) and run through
// that descriptor.
void TestApplicationSettings::downloadDirWithoutAFixedVolume()
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        QSKIP("unshare is missing");
    // The shell's $0 is the path of this binary, and descriptor 3 keeps it reachable after /tmp is
    // covered. Exit code 77 stands for an environment that cannot run the case, 1 for a failed
    // step. The loop is part of a pipeline and may run in a subshell, where exit leaves only that
    // subshell, so the outer "|| exit 1" passes the failure on. The final exec makes the test's
    // exit code the child's, and its argument limits the run to downloadDir, so the child does not
    // start another child.
    const QString script = QStringLiteral(
        "[ \"$(readlink /proc/self/ns/mnt)\" != \"$HOST_NS\" ] || exit 77\n"
        "exec 3< \"$0\" || exit 1\n"
        "mount -t tmpfs tmpfs /tmp || exit 77\n"
        "awk '$1 ~ /^\\/dev\\// {print $2}' /proc/self/mounts | while read -r point; do\n"
        "  mount -o remount,bind,ro \"$point\" || exit 1\n"
        "done || exit 1\n"
        "exec /proc/self/fd/3 downloadDir\n");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZRIM_NO_FIXED_VOLUME"), QStringLiteral("1"));
    // Makes the child's QTemporaryDir land on the fresh tmpfs, which stays writable while the
    // block device volumes do not.
    environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    environment.insert(QStringLiteral("HOST_NS"), QFile::symLinkTarget(QStringLiteral("/proc/self/ns/mnt")));
    child.setProcessEnvironment(environment);
    // Error messages of unshare and mount go to standard error; merging the channels lets the
    // search below find them and puts them in the failure text.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Private propagation keeps mounts made in the child's namespace from spreading back to the
    // host.
    child.start(unshare, {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                          QStringLiteral("sh"), QStringLiteral("-c"), script,
                          QCoreApplication::applicationFilePath()});
    QVERIFY(child.waitForFinished(30000));
    const QByteArray output = child.readAll();
    // Lacking the rights to create or change mounts counts as a skip. This must be tested before
    // the exit code check, which would report it as a failure.
    if (child.exitCode() == 77 || output.contains("Operation not permitted"))
        QSKIP("no private mount namespace here (needs root)");
    // Qt Test exits with the number of failed tests, so 0 means downloadDir passed; the exit
    // status separately catches a crash.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
}

// The generated main creates the application object that applicationFilePath() relies on and hands
// the command line to Qt Test, which is how the child gets to run a single named slot. The moc
// output is included below because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestApplicationSettings)
#include "tst_applicationsettings.moc"
