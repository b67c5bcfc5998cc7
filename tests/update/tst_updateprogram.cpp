// The updater inside the real program: a second launch's "-exit" ends it, and a signed
// update named by the fetched document is installed and removed again after a restart.
#include "DocumentServer.h"
#include "EngineFixture.h"
#include "UpdateSigner.h"
#include "UpdateSwarm.h"
#include "ZipWriter.h"

#include "update/ApplicationUpdate.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDeadline = 20000;
constexpr int kPiece = 16384;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each instance is a copy of the binary in a program folder of its own; all share one
// private temporary folder, where the single-instance lock and socket live.
class TestUpdateProgram : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void exitForwardedBySecondLaunchEndsTheProgram();
    void signedUpdateInstalledAndRemovedAfterRestart();

private:
    QString makeProgramFolder(const QByteArray &settings = {});
    QProcess *start(const QString &folder, const QStringList &arguments = {});
    bool waitUntilServing(QProcess *instance);
    int forward(const QStringList &arguments);
    // Forwards "-exit" and waits for the instance to end; its exit code, -1 on a crash.
    int exitInstance(QProcess *instance);

    std::unique_ptr<QTemporaryDir> root;
    std::vector<std::unique_ptr<QProcess>> processes;
};

void TestUpdateProgram::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    QVERIFY(QDir(root->path()).mkdir(QStringLiteral("tmp")));
}

void TestUpdateProgram::cleanup()
{
    for (const auto &process : processes) {
        process->kill();
        process->waitForFinished(kDeadline);
    }
    processes.clear();
    root.reset();
}

QString TestUpdateProgram::makeProgramFolder(const QByteArray &settings)
{
    static int count = 0;
    const QString folder = root->filePath(QStringLiteral("program%1").arg(++count));
    if (!QDir().mkpath(folder) || !QFile::copy(QStringLiteral(ZRIM_PROGRAM), folder + "/zrim-source-server"))
        qFatal("cannot prepare %s", qPrintable(folder));
    QFile config(folder + "/config.ini");
    if (!config.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(config.fileName()));
    // Downloads stay inside the fixture; port 0 lets the system pick the HTTP port.
    config.write("[General]\ndownloadDir=" + QFile::encodeName(folder) + "/downloads\nhttpport=0\n");
    const int first = EngineFixture::freePortRange();
    config.write("port=" + QByteArray::number(first) + "\n" + settings);
    return folder;
}

QProcess *TestUpdateProgram::start(const QString &folder, const QStringList &arguments)
{
    QProcess *process = processes.emplace_back(std::make_unique<QProcess>()).get();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    env.insert(QStringLiteral("TMPDIR"), root->filePath(QStringLiteral("tmp")));
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(folder);
    process->start(folder + "/zrim-source-server", arguments);
    return process;
}

// Ready means the instance has put up its socket and its event loop answers.
bool TestUpdateProgram::waitUntilServing(QProcess *instance)
{
    const QString socket = root->filePath(QStringLiteral("tmp/velloran-%1").arg(getuid()));
    if (!QTest::qWaitFor([&] { return QFile::exists(socket) || instance->state() == QProcess::NotRunning; },
                         kDeadline))
        return false;
    return instance->state() == QProcess::Running && forward({QStringLiteral("ping")}) == 0;
}

int TestUpdateProgram::forward(const QStringList &arguments)
{
    QProcess *launch = start(makeProgramFolder(), arguments);
    if (!launch->waitForFinished(kDeadline))
        return -1;
    return launch->exitStatus() == QProcess::NormalExit ? launch->exitCode() : -1;
}

int TestUpdateProgram::exitInstance(QProcess *instance)
{
    if (forward({QStringLiteral("-exit")}) != 0 || !instance->waitForFinished(kDeadline))
        return -1;
    return instance->exitStatus() == QProcess::NormalExit ? instance->exitCode() : -1;
}

void TestUpdateProgram::exitForwardedBySecondLaunchEndsTheProgram()
{
    const QString folder = makeProgramFolder();
    QProcess *first = start(folder);
    QVERIFY(waitUntilServing(first));

    QCOMPARE(exitInstance(first), 0);
    const QByteArray log = first->readAllStandardError();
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
                       " <appupdate version=\"1.3.0\" signature=\"" + publisher.signFile(update.seedPath).toUtf8()
                       + "\">" + link.toHtmlEscaped().toUtf8() + "</appupdate>\n</content>\n");

    const QString folder = makeProgramFolder("xmlConfigUrl=" + server.url().toUtf8() + "\nUpdatePublicKey="
                                             + publisher.publicKeyHex().toUtf8() + "\n");
    QProcess *first = start(folder);
    QVERIFY(waitUntilServing(first));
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
    QProcess *second = start(folder);
    QVERIFY(waitUntilServing(second));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(folder + "/downloads/update.zip"), kDeadline);
    QVERIFY(!QFile::exists(folder + "/metadata/" + hex + ".resume"));
    QVERIFY(!QFile::exists(folder + "/metadata/" + hex + ".torrent"));
    QCOMPARE(exitInstance(second), 0);
    QCOMPARE(readAll(folder + "/docs/readme.txt"), QByteArray("read me"));
    QVERIFY(!QFile::exists(folder + "/metadata/" + hex + ".resume"));
}

QTEST_GUILESS_MAIN(TestUpdateProgram)
#include "tst_updateprogram.moc"
