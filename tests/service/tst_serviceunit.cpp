#include "ProgramEnvironment.h"
#include "TestPorts.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

constexpr int deadlineMs = 20000;

// The [Service] section of a unit file: every key with its values in order (keys such as
// Environment may repeat). Comments, blank lines and other sections are left out.
QMultiMap<QString, QString> serviceSection(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        qFatal("cannot read %s", qPrintable(path));
    QMultiMap<QString, QString> keys;
    QString section;
    for (const QString &raw : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            section = line;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (section == QLatin1String("[Service]") && equals > 0)
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

} // namespace

// The unit file the README gives operators: its command line, run as systemd would run it
// (in its working directory, with its environment and nothing of a desktop session), must
// start the program headless, serve HTTP, and end in order on the unit's stop signal.
class TestServiceUnit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unitRunsHeadlessAndStopsOnItsSignal();

private:
    QMultiMap<QString, QString> unit;
};

void TestServiceUnit::initTestCase()
{
    unit = serviceSection(QStringLiteral(ZRIM_SOURCE_DIR "/docs/zrim-source-server.service"));
    QCOMPARE(unit.values(QStringLiteral("ExecStart")).size(), 1);
    QCOMPARE(unit.value(QStringLiteral("Type"), QStringLiteral("simple")), QStringLiteral("simple"));
}

void TestServiceUnit::unitRunsHeadlessAndStopsOnItsSignal()
{
    // ExecStart's program lies in the working directory, which the program writes into:
    // that folder becomes a temporary program folder here, the arguments stay as they are.
    const QString workingDirectory = unit.value(QStringLiteral("WorkingDirectory"));
    QStringList command = QProcess::splitCommand(unit.value(QStringLiteral("ExecStart")));
    QVERIFY(!command.isEmpty());
    const QString unitProgram = command.takeFirst();
    QVERIFY2(QDir::isAbsolutePath(unitProgram), qPrintable(unitProgram));
    QCOMPARE(QFileInfo(unitProgram).path(), workingDirectory);
    QVERIFY2(command.contains(QLatin1String("--headless")), "the unit must run the program headless");

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.filePath(QStringLiteral("program"));
    const QString program = folder + QLatin1Char('/') + QFileInfo(unitProgram).fileName();
    const ProgramEnvironment isolation(root.filePath(QStringLiteral("account")));
    QVERIFY(QDir().mkpath(folder) && isolation.isValid());
    QVERIFY(QFile::copy(QStringLiteral(ZRIM_PROGRAM), program));
    const int httpPort = TestPorts::take(1);
    const int apiPort = TestPorts::take(1);
    const int bittorrentPort = TestPorts::take(11);
    QVERIFY(httpPort != 0 && apiPort != 0 && bittorrentPort != 0);
    QFile config(folder + QStringLiteral("/config.ini"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[General]\ndownloadDir=" + QFile::encodeName(folder) + "/downloads\nhttpport="
                 + QByteArray::number(httpPort) + "\nApiPort=" + QByteArray::number(apiPort)
                 + "\nport=" + QByteArray::number(bittorrentPort)
                 + "\nAutoPublishSeconds=0\n");
    config.close();

    // systemd starts services with a bare environment: no display and no platform choice,
    // so being headless has to come from the command line itself. Only the account's
    // folders are private to the test.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    isolation.isolate(env);
    // The service account's home is the program folder.
    env.insert(QStringLiteral("HOME"), folder);
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    for (const QString &assignment : unit.values(QStringLiteral("Environment"))) {
        for (const QString &pair : QProcess::splitCommand(assignment)) {
            const qsizetype equals = pair.indexOf(QLatin1Char('='));
            if (equals > 0)
                env.insert(pair.left(equals), pair.mid(equals + 1));
        }
    }
    QProcess service;
    service.setProcessEnvironment(env);
    service.setWorkingDirectory(folder);
    service.start(program, command);
    QVERIFY(service.waitForStarted(deadlineMs));

    // Nothing is published, so any path gets the fixed 400 answer once the server listens.
    QByteArray answer;
    QByteArray errors;
    QTRY_VERIFY2_WITH_TIMEOUT(
        [&] {
            answer.clear();
            QTcpSocket client;
            client.connectToHost(QHostAddress::LocalHost, httpPort);
            if (!client.waitForConnected(1000))
                return false;
            client.write("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
            while (client.waitForReadyRead(2000))
                answer += client.readAll();
            return !answer.isEmpty() || service.state() != QProcess::Running;
        }(),
        (errors += service.readAllStandardError()).constData(), deadlineMs);
    QCOMPARE(service.state(), QProcess::Running);
    QVERIFY2(answer.startsWith("HTTP/1.1 400 Bad Request\r\n"), answer.constData());

    const QString stopSignal = unit.value(QStringLiteral("KillSignal"), QStringLiteral("SIGTERM"));
    QCOMPARE(stopSignal, QStringLiteral("SIGTERM"));
    QCOMPARE(::kill(pid_t(service.processId()), SIGTERM), 0);
    QVERIFY(service.waitForFinished(deadlineMs));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
    // Headless for real: no window, drawn offscreen or otherwise.
    QVERIFY((errors += service.readAllStandardError()).contains("Running headless: no window"));
    // The orderly shutdown ran: the engine saved its session state in the program folder.
    QVERIFY(QFile::exists(folder + QStringLiteral("/metadata/.ses_state")));
}

QTEST_GUILESS_MAIN(TestServiceUnit)
#include "tst_serviceunit.moc"
