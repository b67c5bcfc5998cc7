// The real program driven over its remote-control listener: the token made from the shell,
// kept only as a hash, replaced by the next; the calls answering what the shell answers.
#include "ApiClient.h"
#include "ProgramSandbox.h"
#include "TorrentFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Both limits are ceilings in milliseconds, not sleeps. This one covers waits for starting, for
// the log line and for the program's end.
constexpr int kStartMs = 30000;
constexpr int kPublishMs = 60000;

} // namespace

// Qt Test runs each private slot as a test of its own. Each builds its own sandbox and program
// folder, so a token made in one cannot reach the other.
class TestRemoteControl : public QObject
{
    Q_OBJECT

private slots:
    void tokenFromTheShellDrivesTheProgram();
    void withoutAnInstanceNoToken();
};

// One chain whose steps depend on their order: no token, first token, publishing, second token,
// restart. The client keeps whatever token it was last given.
void TestRemoteControl::tokenFromTheShellDrivesTheProgram()
{
    ProgramSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.setDisplay(false);
    const QString folder = sandbox.makeProgramFolder({{QStringLiteral("AutoPublishSeconds"), 0}});
    QVERIFY(!folder.isEmpty());
    // Read back from the folder's settings, so that the client and the expected log line use the
    // port this folder was given.
    const quint16 port = quint16(ProgramSandbox::setting(folder, QStringLiteral("ApiPort")).toInt());
    QTemporaryDir mediaFolder;
    QVERIFY(mediaFolder.isValid());
    const QString media = mediaFolder.filePath(QStringLiteral("media"));
    QVERIFY(QDir().mkpath(media));
    QVERIFY(!writeMediaFile(media, QStringLiteral("a.mkv"), 400000, 1).isEmpty());
    // Two files, which is the 2 expected in the publish message and in publishedFiles below.
    QVERIFY(!writeMediaFile(media, QStringLiteral("b c.mp4"), 200000, 2).isEmpty());

    ProgramProcess *program = sandbox.start(folder);
    QVERIFY2(sandbox.waitUntilServing(program, kStartMs), program->tail().constData());
    QVERIFY(program->waitForLog("Remote control: listening on 127.0.0.1 port " + QByteArray::number(port), kStartMs) >= 0);

    // Until a token is made, nothing but the way to make one.
    ApiClient client(port);
    // 403 is the answer while no token exists; a token that has been replaced gives 401 further
    // down.
    QCOMPARE(client.get("/api/v1/status").status, 403);

    const ProgramSandbox::Launch first = sandbox.launch(folder, {QStringLiteral("--api-token")});
    QVERIFY2(first.finished && first.exitCode == 0, first.describe().constData());
    const QByteArray token = first.output.trimmed();
    QCOMPARE(token.size(), 43);
    // trimmed() has already taken the line end off, so a newline found here would mean more than
    // one line of output.
    QVERIFY(!token.contains('\n'));
    client.setToken(QString::fromLatin1(token));
    const ApiClient::Answer status = client.get("/api/v1/status");
    QCOMPARE(status.status, 200);
    QCOMPARE(status.json().value(QStringLiteral("http")).toObject().value(QStringLiteral("serving")).toBool(), true);

    // Published over the API: the same links as the shell's.
    const ApiClient::Answer publish = client.send(
        "POST", "/api/v1/directories", QJsonDocument(QJsonObject{{QStringLiteral("path"), media}}).toJson());
    QCOMPARE(publish.status, 200);
    QCOMPARE(publish.json().value(QStringLiteral("message")).toString(), QStringLiteral("Publishing %1: 2 media files").arg(media));
    // The answer above already names 2 files, but the count in the status is polled, as it may
    // reach 2 only later.
    QTRY_COMPARE_WITH_TIMEOUT(client.get("/api/v1/status").json().value(QStringLiteral("publishedFiles")).toInt(), 2,
                              kPublishMs);
    const ProgramSandbox::Launch links = sandbox.launch(folder, {QStringLiteral("--links"), QStringLiteral("magnet")});
    QVERIFY2(links.exitCode == 0, links.describe().constData());
    // Byte for byte, once line ends agree: "a\nb\n" from the shell becomes "a\r\nb\r\n". replace()
    // edits in place and links is const, hence the copy.
    QCOMPARE(client.get("/api/v1/links?type=magnet").body, QByteArray(links.output).replace("\n", "\r\n"));

    // A new token replaces the old one at once; neither is ever stored.
    const ProgramSandbox::Launch second = sandbox.launch(folder, {QStringLiteral("--api-token")});
    QVERIFY2(second.exitCode == 0, second.describe().constData());
    // The client still holds the first token here, so this has to come before setToken().
    QCOMPARE(client.get("/api/v1/status").status, 401);
    client.setToken(QString::fromLatin1(second.output.trimmed()));
    QCOMPARE(client.get("/api/v1/status").status, 200);
    QFile config(folder + QStringLiteral("/config.ini"));
    QVERIFY(config.open(QIODevice::ReadOnly));
    const QByteArray stored = config.readAll();
    // Finding the hash shows that the token was recorded, which gives the two absence checks below
    // their meaning.
    QVERIFY(stored.contains("ApiTokenHash=sha256:"));
    QVERIFY(!stored.contains(token));
    QVERIFY(!stored.contains(second.output.trimmed()));
    // Nor logged.
    QVERIFY(!program->log().contains(token));
    QVERIFY(!program->log().contains(second.output.trimmed()));

    // The hash outlives the run: the same token works after a restart.
    QVERIFY(sandbox.launch(folder, {QStringLiteral("--exit")}).exitCode == 0);
    // Exit code 0 belongs to the short --exit launch. The running program is waited for
    // separately, so that the next start does not overlap it.
    QVERIFY(program->waitForEnd(kStartMs));
    program = sandbox.start(folder);
    QVERIFY2(sandbox.waitUntilServing(program, kStartMs), program->tail().constData());
    // Polled, because this start does not wait for the listener's log line. The client still
    // carries the second token.
    QTRY_COMPARE_WITH_TIMEOUT(client.get("/api/v1/status").status, 200, kStartMs);
    QVERIFY(sandbox.launch(folder, {QStringLiteral("--exit")}).exitCode == 0);
    QVERIFY(program->waitForEnd(kStartMs));
}

void TestRemoteControl::withoutAnInstanceNoToken()
{
    ProgramSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.setDisplay(false);
    const QString folder = sandbox.makeProgramFolder();
    const ProgramSandbox::Launch launch = sandbox.launch(folder, {QStringLiteral("--api-token")});
    // finished is checked as well, so a launch that hangs does not pass for a refusal.
    QVERIFY2(launch.finished && launch.exitCode == 1, launch.describe().constData());
    QVERIFY(launch.error.contains("No instance of the ZRIM Source Server is running."));
    QVERIFY(ProgramSandbox::setting(folder, QStringLiteral("ApiTokenHash")).toString().isEmpty());
}

// Runs on QCoreApplication, without a GUI. The moc include below is needed because the Q_OBJECT
// class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestRemoteControl)
#include "tst_remotecontrol.moc"
