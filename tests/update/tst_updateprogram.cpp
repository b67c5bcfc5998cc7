// The updater inside the real program: a second launch's "-exit" ends it, and a signed
// update named by the fetched document is installed and removed again after a restart.
#include "DocumentServer.h"
#include "EngineFixture.h"
#include "ProgramSandbox.h"
#include "UpdateSigner.h"
#include "UpdateSwarm.h"
#include "ZipWriter.h"

#include "update/ApplicationUpdate.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTest>

#include <memory>

namespace {

constexpr int kDeadline = 20000;
constexpr int kPiece = 16384;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each instance is a copy of the binary in a program folder of its own; all share the
// sandbox's temporary folder, where the single-instance lock and socket live.
class TestUpdateProgram : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void exitForwardedBySecondLaunchEndsTheProgram();
    void signedUpdateInstalledAndRemovedAfterRestart();

private:
    // Forwards "-exit" and waits for the instance to end; its exit code, -1 on a crash.
    int exitInstance(ProgramProcess *instance);

    std::unique_ptr<ProgramSandbox> sandbox;
};

void TestUpdateProgram::init()
{
    sandbox = std::make_unique<ProgramSandbox>();
    QVERIFY(sandbox->isValid());
}

void TestUpdateProgram::cleanup()
{
    sandbox.reset();
}

int TestUpdateProgram::exitInstance(ProgramProcess *instance)
{
    // A launch gives up quietly (exit 0) when the instance does not acknowledge its message
    // within 5 s, as a busy instance on a loaded machine may not; "-exit" is then sent again,
    // a bounded number of times.
    for (int attempt = 0; attempt < 3 && instance->isRunning(); ++attempt) {
        const ProgramSandbox::Launch launch = sandbox->launch(instance->folder(), {QStringLiteral("-exit")});
        if (!launch.finished || launch.exitCode != 0)
            return -1;
        instance->waitForEnd(kDeadline);
    }
    if (instance->isRunning())
        return -1;
    return instance->crashed() ? -1 : instance->exitCode();
}

void TestUpdateProgram::exitForwardedBySecondLaunchEndsTheProgram()
{
    // The updater's debug line shows that the message reached it.
    const QString folder = sandbox->makeProgramFolder({{QStringLiteral("DebugLog"), true}});
    ProgramProcess *first = sandbox->start(folder);
    QVERIFY2(sandbox->waitUntilServing(first), first->tail().constData());

    QCOMPARE(exitInstance(first), 0);
    const QByteArray log = first->log();
    QVERIFY2(log.contains("ApplicationUpdate::remoteArguments"), log.constData());
    // An orderly shutdown: the engine saved its session state on the way out.
    QVERIFY(QFile::exists(folder + "/metadata/.ses_state"));
}

// The document comes from a loopback server, the update from a loopback swarm; the
// program installs the archive into its folder and deletes the download at its next start.
void TestUpdateProgram::signedUpdateInstalledAndRemovedAfterRestart()
{
    ZipWriter archive;
    archive.add(ZipWriter::file("docs/readme.txt", "read me"));
    archive.add(ZipWriter::file("data/blob.bin", EngineFixture::pattern(3 * kPiece, 9)));
    UpdateSwarm swarm;
    QVERIFY(swarm.start({{QStringLiteral("update.zip"), archive.bytes()}}, kPiece));
    const UpdateSwarm::Update &update = swarm.update(QStringLiteral("update.zip"));
    const UpdateSigner publisher('p');

    DocumentServer server;
    QVERIFY(server.isListening());
    const QString link = swarm.magnet(update.fileName);
    server.setDocument("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<content>\n <trackerlist>"
                       + swarm.announce().toUtf8() + ",http://127.0.0.1:1/announce</trackerlist>\n"
                       " <appupdate version=\"1.3.0\" signature=\"" + publisher.signFile(QStringLiteral("1.3.0"), update.seedPath).toUtf8()
                       + "\">" + link.toHtmlEscaped().toUtf8() + "</appupdate>\n</content>\n");

    const QString folder = sandbox->makeProgramFolder(
        {{QStringLiteral("xmlConfigUrl"), server.url()}, {QStringLiteral("UpdatePublicKey"), publisher.publicKeyHex()}});
    ProgramProcess *first = sandbox->start(folder);
    QVERIFY2(sandbox->waitUntilServing(first), first->tail().constData());
    QTRY_COMPARE_WITH_TIMEOUT(readAll(folder + "/docs/readme.txt"), QByteArray("read me"), 90000);
    QCOMPARE(exitInstance(first), 0);

    const QString hex = EngineFixture::hexOf(update.hash);
    QVERIFY(QFile::exists(folder + "/downloads/update.zip"));
    QVERIFY(QFile::exists(folder + "/metadata/" + hex + ".resume"));
    QVERIFY(QFile::exists(folder + "/metadata/" + hex + ".torrent"));
    QSettings config(folder + "/config.ini", QSettings::IniFormat);
    const ApplicationUpdate::AppConfig cached =
        ApplicationUpdate::parseXml(qUncompress(config.value(QStringLiteral("xmlCache")).toByteArray()));
    QCOMPARE(cached.trackerList, (QStringList{swarm.announce(), QStringLiteral("http://127.0.0.1:1/announce")}));
    QCOMPARE(cached.version, QStringLiteral("1.3.0"));
    QCOMPARE(cached.appUpdate, link);

    // The next start deletes the installed update's torrent and data, and leaves what it installed.
    ProgramProcess *second = sandbox->start(folder);
    QVERIFY2(sandbox->waitUntilServing(second), second->tail().constData());
    // Three files deleted one after the other by another process: a look in between would see
    // some of them still there.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(folder + "/downloads/update.zip")
                                 && !QFile::exists(folder + "/metadata/" + hex + ".resume")
                                 && !QFile::exists(folder + "/metadata/" + hex + ".torrent"),
                             kDeadline);
    QCOMPARE(exitInstance(second), 0);
    QCOMPARE(readAll(folder + "/docs/readme.txt"), QByteArray("read me"));
    QVERIFY(!QFile::exists(folder + "/metadata/" + hex + ".resume"));
}

QTEST_GUILESS_MAIN(TestUpdateProgram)
#include "tst_updateprogram.moc"
