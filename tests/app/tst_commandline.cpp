#include "ExternalTool.h"
#include "ProgramSandbox.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <optional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kDeadlineMs = 30000;

// The account the program runs as for a test of access rights: root may read everything.
struct Account
{
    uid_t uid = 0;
    gid_t gid = 0;
};

// Gives a folder its rights back when the test ends, so that it can be removed.
struct RightsBack
{
    QByteArray path;
    ~RightsBack() { ::chmod(path.constData(), 0755); }
};

} // namespace

// What the real program says about what it is given: a command line it refuses (an unknown
// option, a folder to publish or update that the program's account cannot read), and
// settings it cannot use.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void unknownOptionPrintsTheUsage_data();
    void unknownOptionPrintsTheUsage();
    void unknownOptionIsNotForwarded();
    void unreadableFolderIsNotPublished_data();
    void unreadableFolderIsNotPublished();
    void unreadableFileIsNamed();
    void unusableSettingsAreNamedAtStart();

private:
    // The folder whose zrim-source-server runs the program as account: the program folder
    // itself, or, as root, one with a script that starts it as that account.
    QString launcherFor(const QString &programFolder, const Account &account);
    // Hands the sandbox to account, so that the program can run there as it.
    bool handOver(const Account &account);
    // The account the program runs as where rights matter: this one, or nobody for root.
    // Empty when there is none to be had.
    static std::optional<Account> accountWithRights();

    std::unique_ptr<ProgramSandbox> sandbox;
};

void TestCommandLine::init()
{
    sandbox = std::make_unique<ProgramSandbox>();
    QVERIFY(sandbox->isValid());
}

void TestCommandLine::cleanup()
{
    sandbox.reset();
}

void TestCommandLine::unknownOptionPrintsTheUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("named");
    QTest::newRow("mistyped command") << QStringList{"--stauts"} << QByteArray("--stauts");
    QTest::newRow("after another argument") << QStringList{"film.torrent", "--verbose"} << QByteArray("--verbose");
    QTest::newRow("part of a command word") << QStringList{"--start"} << QByteArray("--start");
}

void TestCommandLine::unknownOptionPrintsTheUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, named);
    const QString folder = sandbox->makeProgramFolder();
    const ProgramSandbox::Launch launch = sandbox->launch(folder, arguments);
    QVERIFY2(launch.finished && launch.exitCode == 2, launch.describe().constData());
    QVERIFY(launch.output.isEmpty());
    QVERIFY2(launch.error.contains("Unknown option: " + named + "\n\nUsage: zrim-source-server"), launch.error.constData());
    // Nothing started: no instance answers, and the program folder holds nothing new.
    QVERIFY(!QFile::exists(folder + QStringLiteral("/metadata")));
    const ProgramSandbox::Launch status = sandbox->launch(folder, {QStringLiteral("--status")});
    QVERIFY2(status.finished && status.exitCode == 1, status.describe().constData());
}

void TestCommandLine::unknownOptionIsNotForwarded()
{
    // Later launches reach the instance of their own program folder.
    const QString later = sandbox->makeProgramFolder();
    ProgramProcess *instance = sandbox->start(later);
    QVERIFY2(sandbox->waitUntilServing(instance), instance->tail().constData());
    const ProgramSandbox::Launch refused = sandbox->launch(later, {QStringLiteral("--stauts")});
    QVERIFY2(refused.finished && refused.exitCode == 2, refused.describe().constData());

    // A command line forwarded after it arrives; the refused one never did.
    const ProgramSandbox::Launch forwarded = sandbox->launch(later, {QStringLiteral("after-the-typo")});
    QVERIFY2(forwarded.finished && forwarded.exitCode == 0, forwarded.describe().constData());
    QVERIFY2(instance->waitForLog("after-the-typo", kDeadlineMs) >= 0, instance->tail().constData());
    QVERIFY2(!instance->log().contains("stauts"), instance->tail().constData());
}

void TestCommandLine::unreadableFolderIsNotPublished_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("no rights") << 0;
    QTest::newRow("listed but not searched") << 0600;
    QTest::newRow("searched but not listed") << 0300;
}

std::optional<Account> TestCommandLine::accountWithRights()
{
    if (::getuid() != 0)
        return Account{::getuid(), ::getgid()};
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return std::nullopt;
    return Account{nobody->pw_uid, nobody->pw_gid};
}

void TestCommandLine::unreadableFolderIsNotPublished()
{
    QFETCH(int, mode);
    const std::optional<Account> rights = accountWithRights();
    if (!rights)
        QSKIP("running as root without the account nobody or setpriv: no account the rights apply to");
    const Account account = *rights;
    const QString folder = sandbox->makeProgramFolder({{QStringLiteral("AutoPublishSeconds"), 0}});
    const QString dir = sandbox->path(QStringLiteral("films"));
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/inside")));
    QVERIFY(QFile(dir + QStringLiteral("/inside/film.mp4")).open(QIODevice::WriteOnly));
    QVERIFY(handOver(account));
    const RightsBack rightsBack{QFile::encodeName(dir)};
    QCOMPARE(::chmod(rightsBack.path.constData(), mode_t(mode)), 0);
    const QString launcher = launcherFor(folder, account);
    QVERIFY(!launcher.isEmpty());
    const QByteArray refusal = "Can't read " + dir.toUtf8() + ": Permission denied\n";

    // Without an instance, the launch that would become one refuses and ends.
    const ProgramSandbox::Launch first = sandbox->launch(launcher, {QStringLiteral("--publish"), dir});
    QVERIFY2(first.finished && first.exitCode == 1 && first.error.endsWith(refusal), first.describe().constData());
    QVERIFY(first.output.isEmpty());

    // A running instance answers the same, and publishes nothing. It is known to run once it
    // has published a folder it can read.
    const QString readable = sandbox->path(QStringLiteral("readable"));
    QVERIFY(QDir().mkpath(readable));
    QFile kept(readable + QStringLiteral("/kept.mp4"));
    QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write(QByteArray(1000, 'k')) == 1000);
    kept.close();
    QVERIFY(handOver(account));
    ProgramProcess *instance = sandbox->start(launcher, {QStringLiteral("--publish"), readable});
    QVERIFY2(instance->waitForLog("Publishing " + readable.toUtf8(), kDeadlineMs) >= 0, instance->tail().constData());
    const ProgramSandbox::Launch forwarded = sandbox->launch(launcher, {QStringLiteral("--publish"), dir});
    QVERIFY2(forwarded.finished && forwarded.exitCode == 1 && forwarded.error.endsWith(refusal),
             forwarded.describe().constData());
    const ProgramSandbox::Launch status = sandbox->launch(launcher, {QStringLiteral("--status")});
    QVERIFY2(status.output.contains("public directories: 1\nmedia files: 1\n"), status.describe().constData());

    // A public folder that can no longer be read is not updated: its listing stays as it was.
    const RightsBack readableBack{QFile::encodeName(readable)};
    QCOMPARE(::chmod(readableBack.path.constData(), mode_t(mode)), 0);
    const ProgramSandbox::Launch update = sandbox->launch(launcher, {QStringLiteral("--update"), readable});
    QVERIFY2(update.finished && update.exitCode == 1
                 && update.error.endsWith("Can't read " + readable.toUtf8() + ": Permission denied\n"),
             update.describe().constData());
    QVERIFY(update.output.isEmpty());
    const ProgramSandbox::Launch after = sandbox->launch(launcher, {QStringLiteral("--status")});
    QVERIFY2(after.output.contains("public directories: 1\nmedia files: 1\n"), after.describe().constData());
    QVERIFY(instance->terminate(kDeadlineMs));
}

// A folder with one file the program's account may not read: the publish and the update say
// which file and why, and fail; --failures lists it, --status counts it, the log says it;
// once readable, an update publishes it.
void TestCommandLine::unreadableFileIsNamed()
{
    const std::optional<Account> rights = accountWithRights();
    if (!rights)
        QSKIP("running as root without the account nobody or setpriv: no account the rights apply to");
    const QString folder = sandbox->makeProgramFolder({{QStringLiteral("AutoPublishSeconds"), 0}});
    const QString dir = sandbox->path(QStringLiteral("films"));
    const QString readable = sandbox->path(QStringLiteral("readable"));
    QVERIFY(QDir().mkpath(readable) && QDir().mkpath(dir));
    for (const char *name : {"open.mp4", "locked.mp4"}) {
        QFile file(dir + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(100000, name[0])) == 100000);
    }
    const QString locked = dir + QStringLiteral("/locked.mp4");
    QVERIFY(handOver(*rights));
    const RightsBack rightsBack{QFile::encodeName(locked)};
    QCOMPARE(::chmod(rightsBack.path.constData(), 0), 0);
    const QString launcher = launcherFor(folder, *rights);
    QVERIFY(!launcher.isEmpty());
    ProgramProcess *instance = sandbox->start(launcher, {QStringLiteral("--publish"), readable});
    QVERIFY2(instance->waitForLog("Publishing " + readable.toUtf8(), kDeadlineMs) >= 0, instance->tail().constData());

    const QByteArray failure = "Can't publish " + locked.toUtf8() + ": Permission denied\n";
    const ProgramSandbox::Launch publish = sandbox->launch(launcher, {QStringLiteral("--publish"), dir});
    QVERIFY2(publish.finished && publish.exitCode == 1, publish.describe().constData());
    // The answer's lines end standard error (Qt may put a warning of its own before them).
    QVERIFY2(publish.error.endsWith("Publishing " + dir.toUtf8() + ": 2 media files\n" + failure),
             publish.describe().constData());
    QVERIFY(publish.output.isEmpty());
    const auto status = [&] { return sandbox->launch(launcher, {QStringLiteral("--status")}).output; };
    QVERIFY2(QTest::qWaitFor([&] { return status().contains("\npublished files: 1\n"); }, kDeadlineMs),
             instance->tail().constData());
    QVERIFY2(status().contains("\nfailed files: 1\n"), status().constData());
    const ProgramSandbox::Launch failures = sandbox->launch(launcher, {QStringLiteral("--failures")});
    QVERIFY2(failures.finished && failures.exitCode == 0, failures.describe().constData());
    QCOMPARE(failures.output, locked.toUtf8() + ": Permission denied\n");
    QVERIFY2(instance->log().contains("Create torrent failed! " + locked.toUtf8() + ": Permission denied\n"),
             instance->tail().constData());

    const ProgramSandbox::Launch update = sandbox->launch(launcher, {QStringLiteral("--update"), dir});
    QVERIFY2(update.finished && update.exitCode == 1, update.describe().constData());
    QVERIFY2(update.error.endsWith("Updating " + dir.toUtf8() + ": 2 media files\n" + failure),
             update.describe().constData());

    // Readable again: the update publishes it, and nothing is left failed.
    QCOMPARE(::chmod(rightsBack.path.constData(), 0644), 0);
    const ProgramSandbox::Launch fixed = sandbox->launch(launcher, {QStringLiteral("--update"), dir});
    QVERIFY2(fixed.finished && fixed.exitCode == 0, fixed.describe().constData());
    QCOMPARE(fixed.output, "Updating " + dir.toUtf8() + ": 2 media files\n");
    QVERIFY2(QTest::qWaitFor([&] { return status().contains("\npublished files: 2\n"); }, kDeadlineMs),
             instance->tail().constData());
    QVERIFY2(status().contains("\nfailed files: 0\n"), status().constData());
    QCOMPARE(sandbox->launch(launcher, {QStringLiteral("--failures")}).output, QByteArray());
    QVERIFY(instance->terminate(kDeadlineMs));
}

void TestCommandLine::unusableSettingsAreNamedAtStart()
{
    // Both fall back to a port the system chooses, so nothing collides with other tests.
    const QString folder = sandbox->makeProgramFolder({{QStringLiteral("httpport"), QStringLiteral("abc")},
                                                       {QStringLiteral("port"), QStringLiteral("-1")}});
    ProgramProcess *instance = sandbox->start(folder);
    QVERIFY2(sandbox->waitUntilServing(instance), instance->tail().constData());
    const QByteArray log = instance->log();
    QVERIFY2(log.contains("config.ini: httpport=abc cannot be used (not a port from 0 to 65535); using 0\n"),
             instance->tail().constData());
    QVERIFY2(log.contains("config.ini: port=-1 cannot be used (not a port from 0 to 65535); using 0\n"),
             instance->tail().constData());
    QVERIFY(instance->terminate(kDeadlineMs));
}

QString TestCommandLine::launcherFor(const QString &programFolder, const Account &account)
{
    if (account.uid == ::getuid())
        return programFolder;
    const QString launcher = programFolder + QStringLiteral("-as-account");
    QFile script(launcher + QStringLiteral("/zrim-source-server"));
    if (!QDir().mkpath(launcher) || !script.open(QIODevice::WriteOnly))
        return {};
    // Quoted for the shell: a clone may lie in a folder with spaces.
    const auto quoted = [](const QString &path) { return "'" + QFile::encodeName(path).replace("'", "'\\''") + "'"; };
    script.write("#!/bin/sh\nHOME=" + quoted(sandbox->path(QStringLiteral("tmp"))) + " exec setpriv --reuid="
                 + QByteArray::number(account.uid) + " --regid=" + QByteArray::number(account.gid) + " --clear-groups -- "
                 + quoted(programFolder + QStringLiteral("/zrim-source-server")) + " \"$@\"\n");
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther) ? launcher
                                                                                                        : QString();
}

bool TestCommandLine::handOver(const Account &account)
{
    if (account.uid == ::getuid())
        return true;
    // The sandbox's own folder only lets others through; everything inside becomes theirs.
    if (::chmod(QFile::encodeName(sandbox->path()).constData(), 0711) != 0)
        return false;
    const ExternalTool::Result reach = ExternalTool::run(
        QStringLiteral("setpriv"), {QStringLiteral("--reuid=%1").arg(account.uid), QStringLiteral("--regid=%1").arg(account.gid),
                                    QStringLiteral("--clear-groups"), QStringLiteral("test"), QStringLiteral("-x"), sandbox->path()},
        kDeadlineMs);
    if (!reach.succeeded()) {
        qWarning("the account %u cannot reach %s: a folder above it lets nobody else through", unsigned(account.uid),
                 qPrintable(sandbox->path()));
        return false;
    }
    const QDir root(sandbox->path());
    for (const QString &entry : root.entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot)) {
        const ExternalTool::Result owned = ExternalTool::run(
            QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(account.uid).arg(account.gid),
                                      root.filePath(entry)},
            kDeadlineMs);
        if (!owned.succeeded())
            return false;
    }
    return true;
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
