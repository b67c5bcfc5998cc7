// A real update through the real engine: a plain libtorrent session seeds the update, a
// loopback opentracker introduces the two, the document names the update, and the
// updater installs it only with its publisher's valid signature.
#include "DocumentServer.h"
#include "EngineFixture.h"
#include "MessageLog.h"
#include "UpdateSigner.h"
#include "UpdateSwarm.h"
#include "ZipWriter.h"

#include "app/ApplicationSettings.h"
#include "engine/TorrentManager.h"
#include "update/ApplicationUpdate.h"
#include "util/CommandLineMessage.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <libtorrent/torrent_status.hpp>

#include <map>
#include <memory>

namespace {

using namespace std::chrono_literals;

// Piece length of the torrents in bytes, and the unit in which test data is sized to span several
// pieces.
constexpr int kPiece = 16384;
// Milliseconds allowed for a step that includes the download.
constexpr int kDeadline = 60000;

const QByteArray newTool = "#!/bin/sh\necho new tool\n";
// Writes the folder it runs in, which must be its own.
const QByteArray installer = "#!/bin/sh\npwd > installed-marker\n";

// What a test needs to offer an update and find its traces later, with the publisher's valid
// signature made in advance.
struct Update
{
    QString fileName;
    QString torrent;
    lt::sha1_hash hash;
    QString signature;
};

// A missing or unreadable file gives empty bytes, so a comparison with expected content fails
// instead of needing its own check.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The swarm, the document server and the signed updates are made once and shared, while each test
// row gets its own fixture, log and updater. The update tests offer a document through start(),
// wait for a log message or a file that marks the outcome, and then check the folders, the session
// and the cached document.
class TestApplicationUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void signedArchiveIsUnpacked();
    void signedProgramIsStarted_data();
    void signedProgramIsStarted();
    void refusedUpdate_data();
    void refusedUpdate();
    void unknownFileType();
    void startUpRemovesTheLastUpdate_data();
    void startUpRemovesTheLastUpdate();
    void remoteArguments_data();
    void remoteArguments();

private:
    // The two forms in which the document can name an update: a magnet link, or the path of a
    // .torrent on disk.
    enum class Link { Magnet, TorrentPath };
    QString linkOf(const Update &update, Link kind) const;
    // The document offering the update as version 1.3.0.
    QByteArray offer(const Update &update, Link kind, const QString &signature) const;
    // Writes the settings, starts the engine and the updater, which fetches at once.
    bool start(const QByteArray &document, const QString &publicKey);
    // Where the engine puts the update's file.
    QString downloaded(const Update &update) const;
    // The engine's saved file for this torrent: its info-hash in hex followed by the suffix.
    QString copyOf(const Update &update, const char *suffix) const;

    UpdateSwarm swarm;
    // Keyed by file name and filled once in initTestCase(); the tests look entries up with at().
    std::map<QString, Update> updates;
    DocumentServer server;
    const UpdateSigner publisher{'p'};

    // The updater refers to the engine inside the fixture, so it is declared last and is destroyed
    // first.
    std::unique_ptr<EngineFixture> fixture;
    std::unique_ptr<MessageLog> log;
    std::unique_ptr<ApplicationUpdate> update;
};

void TestApplicationUpdate::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
    QVERIFY(server.isListening());

    ZipWriter archive;
    ZipWriter::Entry tool = ZipWriter::file("tool", newTool, 0100755);
    tool.deflated = true;
    archive.add(tool);
    archive.add(ZipWriter::file("docs/readme.txt", "read me"));
    // Enough data that the update spans several pieces.
    archive.add(ZipWriter::file("data/blob.bin", EngineFixture::pattern(3 * kPiece, 7)));
    // Programs get a long comment so that they, too, span several pieces.
    const auto padded = [](const QByteArray &script) {
        return script + "# " + EngineFixture::pattern(3 * kPiece, int(script.size())).toHex() + '\n';
    };
    QVERIFY(swarm.start({{QStringLiteral("update.zip"), archive.bytes()},
                         {QStringLiteral("install.run"), padded(installer)},
                         {QStringLiteral("setup.EXE"), padded(installer + "# setup\n")},
                         {QStringLiteral("notes.txt"), padded("not a program\n")}},
                        kPiece));
    for (const QString &name : {QStringLiteral("update.zip"), QStringLiteral("install.run"),
                                QStringLiteral("setup.EXE"), QStringLiteral("notes.txt")}) {
        const UpdateSwarm::Update &one = swarm.update(name);
        updates[name] = {name, one.torrent, one.hash, publisher.signFile(QStringLiteral("1.3.0"), one.seedPath)};
    }
}

void TestApplicationUpdate::cleanupTestCase()
{
}

void TestApplicationUpdate::init()
{
    // The engine is not started here: a test may first place files in the program folder, and
    // start() has to write the settings beforehand.
    fixture = std::make_unique<EngineFixture>();
    log = std::make_unique<MessageLog>();
}

void TestApplicationUpdate::cleanup()
{
    // The updater goes first because it holds a reference to the fixture's engine.
    update.reset();
    log.reset();
    fixture.reset();
}

QString TestApplicationUpdate::linkOf(const Update &update, Link kind) const
{
    return kind == Link::TorrentPath ? update.torrent : swarm.magnet(update.fileName);
}

QByteArray TestApplicationUpdate::offer(const Update &update, Link kind, const QString &signature) const
{
    QByteArray attributes = "version=\"1.3.0\"";
    // A null signature leaves the attribute out; an empty one that is not null would still write
    // signature="".
    if (!signature.isNull())
        attributes += " signature=\"" + signature.toUtf8() + "\"";
    // The link is escaped because the "&" between a magnet link's parameters would make the XML
    // malformed.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<content>\n"
           " <trackerlist>" + swarm.announce().toUtf8() + "</trackerlist>\n"
           " <appupdate " + attributes + ">" + linkOf(update, kind).toHtmlEscaped().toUtf8() + "</appupdate>\n"
           "</content>\n";
}

bool TestApplicationUpdate::start(const QByteArray &document, const QString &publicKey)
{
    {
        QSettings config(fixture->path(QStringLiteral("config.ini")), QSettings::IniFormat);
        config.setValue(QStringLiteral("xmlConfigUrl"), server.url());
        if (!publicKey.isEmpty())
            config.setValue(QStringLiteral("UpdatePublicKey"), publicKey);
    }
    server.setDocument(document);
    if (!fixture->startEngine())
        return false;
    ApplicationUpdate::Schedule schedule;
    schedule.firstFetch = 10ms;
    update = std::make_unique<ApplicationUpdate>(*fixture->engine(), fixture->settings(), schedule);
    return true;
}

QString TestApplicationUpdate::downloaded(const Update &update) const
{
    return fixture->downloadDir() + QLatin1Char('/') + update.fileName;
}

QString TestApplicationUpdate::copyOf(const Update &update, const char *suffix) const
{
    return fixture->metadataPath(EngineFixture::hexOf(update.hash) + QLatin1String(suffix));
}

// The archive lands in the program folder; a program there that is running is replaced.
void TestApplicationUpdate::signedArchiveIsUnpacked()
{
    const Update &archive = updates.at(QStringLiteral("update.zip"));
    const QString tool = fixture->path(QStringLiteral("tool"));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), tool));
    QProcess running;
    running.start(tool, {QStringLiteral("120")});
    QVERIFY(running.waitForStarted(5000));

    QVERIFY(start(offer(archive, Link::Magnet, archive.signature), publisher.publicKeyHex()));
    QTRY_VERIFY_WITH_TIMEOUT(log->count(QStringLiteral("Download update finished!")) == 1, kDeadline);

    QCOMPARE(readAll(tool), newTool);
    QVERIFY(QFileInfo(tool).isExecutable());
    QCOMPARE(readAll(fixture->path(QStringLiteral("docs/readme.txt"))), QByteArray("read me"));
    QCOMPARE(running.state(), QProcess::Running);
    running.kill();
    running.waitForFinished(5000);

    // Recorded as installed; the torrent seeds on until the next start.
    const ApplicationUpdate::AppConfig cached = ApplicationUpdate::parseXml(fixture->settings().xmlCache());
    QCOMPARE(cached.version, QStringLiteral("1.3.0"));
    QCOMPARE(cached.appUpdate, linkOf(archive, Link::Magnet));
    QCOMPARE(cached.trackerList, QStringList{swarm.announce()});
    QVERIFY(fixture->engine()->findTorrent(archive.hash).is_valid());
    QVERIFY(QFile::exists(downloaded(archive)));
}

void TestApplicationUpdate::signedProgramIsStarted_data()
{
    QTest::addColumn<QString>("fileName");
    // The enum travels through the data table as an int and is cast back in the test.
    QTest::addColumn<int>("link");
    QTest::newRow("install.run from a magnet link") << "install.run" << int(Link::Magnet);
    // The upper-case suffix shows that the file type is recognised regardless of case.
    QTest::newRow("setup.EXE from a .torrent file") << "setup.EXE" << int(Link::TorrentPath);
}

void TestApplicationUpdate::signedProgramIsStarted()
{
    QFETCH(QString, fileName);
    QFETCH(int, link);
    const Update &program = updates.at(fileName);

    QVERIFY(start(offer(program, Link(link), program.signature), publisher.publicKeyHex()));
    const QString marker = fixture->downloadDir() + QStringLiteral("/installed-marker");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker) && readAll(marker).endsWith('\n'), kDeadline);

    QCOMPARE(readAll(marker).trimmed(), QFileInfo(fixture->downloadDir()).canonicalFilePath().toUtf8());
    QCOMPARE(QFile::permissions(downloaded(program)) & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(ApplicationUpdate::parseXml(fixture->settings().xmlCache()).version, QStringLiteral("1.3.0"));
}

void TestApplicationUpdate::refusedUpdate_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<QString>("reason");

    const UpdateSigner stranger('s');
    const QString mismatch = QStringLiteral("the signature does not match the downloaded file, its name and its version");
    const QString v = QStringLiteral("1.3.0");
    const auto bytesOf = [this](const QString &name) { return readAll(swarm.update(name).seedPath); };
    QTest::newRow("program, wrong signature")
        << "install.run" << stranger.signFile(v, swarm.update(QStringLiteral("install.run")).seedPath) << true
        << mismatch;
    QTest::newRow("archive, wrong signature")
        << "update.zip" << updates.at(QStringLiteral("install.run")).signature << true << mismatch;
    // A genuine old update offered again as a new one.
    QTest::newRow("program signed for an older version")
        << "install.run"
        << publisher.signUpdate(QStringLiteral("1.1.0"), QStringLiteral("install.run"), bytesOf(QStringLiteral("install.run")))
        << true << mismatch;
    QTest::newRow("archive signed for another file name")
        << "update.zip" << publisher.signUpdate(v, QStringLiteral("other.zip"), bytesOf(QStringLiteral("update.zip")))
        << true << mismatch;
    QTest::newRow("archive, no key") << "update.zip" << updates.at(QStringLiteral("update.zip")).signature << false
                                     << "no trusted key, the setting UpdatePublicKey is empty";
    QTest::newRow("program, no signature") << "install.run" << QString() << true
                                           << "the update carries no signature";
    QTest::newRow("archive, malformed signature")
        << "update.zip" << updates.at(QStringLiteral("update.zip")).signature.left(100) << true
        << "the signature is not 128 hexadecimal digits";
}

void TestApplicationUpdate::refusedUpdate()
{
    QFETCH(QString, fileName);
    QFETCH(QString, signature);
    QFETCH(bool, withKey);
    QFETCH(QString, reason);
    const Update &refused = updates.at(fileName);

    QVERIFY(start(offer(refused, Link::Magnet, signature), withKey ? publisher.publicKeyHex() : QString()));
    QTRY_VERIFY_WITH_TIMEOUT(log->count(QStringLiteral("Update refused: ") + reason) == 1, kDeadline);

    // The torrent goes with its data and its saved files.
    QTRY_VERIFY_WITH_TIMEOUT(!fixture->engine()->findTorrent(refused.hash).is_valid(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(downloaded(refused)), 10000);
    QVERIFY(!QFile::exists(copyOf(refused, ".torrent")));
    QVERIFY(!QFile::exists(copyOf(refused, ".resume")));
    // Nothing ran, nothing was unpacked, nothing was recorded.
    QVERIFY(!QFile::exists(fixture->downloadDir() + QStringLiteral("/installed-marker")));
    QVERIFY(!QFile::exists(fixture->path(QStringLiteral("tool"))));
    QVERIFY(!QFile::exists(fixture->path(QStringLiteral("docs"))));
    QCOMPARE(ApplicationUpdate::parseXml(fixture->settings().xmlCache()).version, QString());
}

void TestApplicationUpdate::unknownFileType()
{
    const Update &notes = updates.at(QStringLiteral("notes.txt"));
    QVERIFY(start(offer(notes, Link::Magnet, notes.signature), publisher.publicKeyHex()));
    QTRY_VERIFY_WITH_TIMEOUT(log->count(QStringLiteral("Unknow file type!")) == 1, kDeadline);
    QCOMPARE(ApplicationUpdate::parseXml(fixture->settings().xmlCache()).version, QString());
    QVERIFY(QFile::exists(downloaded(notes)));
}

void TestApplicationUpdate::startUpRemovesTheLastUpdate_data()
{
    QTest::addColumn<int>("link");
    QTest::addColumn<bool>("restart");
    QTest::newRow("magnet link, after a restart") << int(Link::Magnet) << true;
    QTest::newRow(".torrent file, after a restart") << int(Link::TorrentPath) << true;
    // Here the engine keeps running, so the clean-up meets a live torrent and not just its files.
    QTest::newRow("magnet link, torrent still in the session") << int(Link::Magnet) << false;
}

void TestApplicationUpdate::startUpRemovesTheLastUpdate()
{
    QFETCH(int, link);
    QFETCH(bool, restart);
    const Update &archive = updates.at(QStringLiteral("update.zip"));

    QVERIFY(start(offer(archive, Link(link), archive.signature), publisher.publicKeyHex()));
    QTRY_VERIFY_WITH_TIMEOUT(log->count(QStringLiteral("Download update finished!")) == 1, kDeadline);
    QVERIFY(QFile::exists(downloaded(archive)));
    // The engine writes the copy once its pump has seen the metadata arrive.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(copyOf(archive, ".torrent")), 10000);

    update.reset();
    if (restart) {
        // As at exit: resume data and session state are saved, then everything is deleted.
        fixture->engine()->stopSession();
        QVERIFY(QFile::exists(copyOf(archive, ".resume")));
        fixture->restartEngine();
        QVERIFY(!fixture->engine()->findTorrent(archive.hash).is_valid());
    }
    ApplicationUpdate::Schedule schedule;
    schedule.firstFetch = 1h;
    update = std::make_unique<ApplicationUpdate>(*fixture->engine(), fixture->settings(), schedule);
    QTRY_VERIFY_WITH_TIMEOUT(log->count(QStringLiteral("Try to remove last update files!")) == 1, 10000);

    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(downloaded(archive)), 10000);
    QVERIFY(!QFile::exists(copyOf(archive, ".torrent")));
    QVERIFY(!QFile::exists(copyOf(archive, ".resume")));
    QTRY_VERIFY_WITH_TIMEOUT(!fixture->engine()->findTorrent(archive.hash).is_valid(), 10000);
    // What the update installed stays.
    QCOMPARE(readAll(fixture->path(QStringLiteral("tool"))), newTool);
}

void TestApplicationUpdate::remoteArguments_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("quits");
    QTest::newRow("program path, then -exit") << "/opt/zrim/zrim-source-server\n-exit" << true;
    QTest::newRow("--exit") << "/opt/zrim/zrim-source-server\n--exit" << true;
    QTest::newRow("inside another word") << "x-exity" << false;
    QTest::newRow("a file name holding -exit") << "/opt/zrim/zrim-source-server\n/films/pre-exit-scene.mkv" << false;
    QTest::newRow("a file name ending in -exit") << "/opt/zrim/zrim-source-server\n/films/pre-exit" << false;
    QTest::newRow("-exit after other arguments") << "/opt/zrim/zrim-source-server\n/films/a.mkv\n-exit" << true;
    // As a later launch forwards it: no argument passes for two.
    QTest::newRow("a file name with a line feed before -exit")
        << joinForwardedArguments({QStringLiteral("/opt/zrim/zrim-source-server"), QStringLiteral("/films/x\n-exit")})
        << false;
    QTest::newRow("-exit forwarded") << joinForwardedArguments({QStringLiteral("/opt/zrim/zrim-source-server"),
                                                                QStringLiteral("-exit")})
                                     << true;
    QTest::newRow("-EXIT") << "/opt/zrim/zrim-source-server\n-EXIT" << false;
    QTest::newRow("other arguments") << "/opt/zrim/zrim-source-server\n--status" << false;
}

// The application's own event loop: it is the one "-exit" ends.
void TestApplicationUpdate::remoteArguments()
{
    QFETCH(QString, message);
    QFETCH(bool, quits);
    ApplicationUpdate::Schedule schedule;
    schedule.firstFetch = 1h;
    update = std::make_unique<ApplicationUpdate>(*fixture->engine(), fixture->settings(), schedule);

    QTimer deliver;
    deliver.setSingleShot(true);
    connect(&deliver, &QTimer::timeout, update.get(), [this, message] { update->remoteArguments(message); });
    deliver.start(0);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
    giveUp.start(1000);
    QCOMPARE(QCoreApplication::exec(), quits ? 0 : 1);
    QCOMPARE(log->count(QStringLiteral("ApplicationUpdate::remoteArguments(const QString&)")), 1);
}

// This main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestApplicationUpdate)
#include "tst_applicationupdate.moc"
