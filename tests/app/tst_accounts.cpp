/*
 * Starts the program in sandboxed folders under different user ids and checks who may run there,
 * command its instance or leave files. launch() runs a process to its end, while start() and
 * plant() leave theirs in runs, which cleanup() kills before the sandbox goes. A test gives the
 * folder its owner before an instance starts in it, and waits with waitUntilServing() before it
 * sends that instance commands. The same binary is also the hostile side: called with --plant,
 * main() runs plantAndListen() instead of the tests.
 */
#include "app/InstanceFolder.h"

#include "OtherAccount.h"
#include "ProgramSandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The limit of a single wait, not of a test: a test with several launches may take a multiple of
// it.
constexpr int deadlineMs = 30000;

// Who owns each entry of a folder (path relative to it → user id).
std::map<QString, uid_t> owners(const QString &folder)
{
    std::map<QString, uid_t> found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info = {};
        // lstat gives the owner of a symbolic link itself. An entry that vanished since it was
        // listed is left out of the map.
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
            found[QDir(folder).relativeFilePath(path)] = info.st_uid;
    }
    return found;
}

// Empty when every entry there before still has its owner and no entry belongs to stranger.
QString ownersChanged(const std::map<QString, uid_t> &before, const std::map<QString, uid_t> &after, uid_t stranger)
{
    QStringList changes;
    // An entry that is gone is accepted, since only a changed owner matters here. One that passed
    // from root to the stranger is reported by both loops.
    for (const auto &[path, uid] : before) {
        const auto now = after.find(path);
        if (now != after.end() && now->second != uid)
            changes.append(QStringLiteral("%1 now belongs to uid %2").arg(path).arg(now->second));
    }
    // Covers entries created since the first snapshot, which the loop above cannot see.
    for (const auto &[path, uid] : after) {
        if (uid == stranger)
            changes.append(QStringLiteral("%1 belongs to uid %2").arg(path).arg(uid));
    }
    return changes.join(QLatin1Char('\n'));
}

// What a start and a command by another account are told about the folder's instance.
QByteArray startRefusal(const QString &folder, const QString &owner)
{
    // arg() with both values replaces them in one pass, so a percent sign in the folder's path is
    // not taken for a place marker. The closing newline makes a search match to the end of the
    // line.
    return QStringLiteral("The ZRIM Source Server already runs in %1 as account %2.\n").arg(folder, owner).toUtf8();
}

QByteArray commandRefusal(const QString &folder, const QString &owner)
{
    return QStringLiteral("The ZRIM Source Server in %1 runs as account %2: run the command as that account.\n")
        .arg(folder, owner)
        .toUtf8();
}

bool isRunning(QProcess &process)
{
    // Reaps a process that ended meanwhile, so that the answer is current.
    process.waitForFinished(0);
    return process.state() == QProcess::Running;
}

// How a launch ended.
struct Launch
{
    bool finished = false;
    // Stays -1 for a process that crashed or was killed at the deadline, so that comparing it with
    // 0 or 1 fails.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // The text for a failed check. Each stream is cut to its last 3000 bytes, so a talkative run
    // cannot flood the report.
    QByteArray describe() const
    {
        return (finished ? "exit code " + QByteArray::number(exitCode) : QByteArray("did not end")) + "\n--- out ---\n"
            + out.right(3000) + "\n--- err ---\n" + err.right(3000);
    }
};

} // namespace

// Two local accounts meet at a program folder: the real program run as root and as accounts
// that nobody uses (through setpriv), each with temporary, runtime and home folders of its own.
class TestAccounts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void secondAccountCannotStart_data();
    void secondAccountCannotStart();
    void folderOfAnotherAccountRefusesAStart_data();
    void folderOfAnotherAccountRefusesAStart();
    void plantedChannelCapturesNothing_data();
    void plantedChannelCapturesNothing();
    void metadataThatOthersMayWrite_data();
    void metadataThatOthersMayWrite();

private:
    // Runs the program of folder as the account (root when null) in its own folders.
    void prepare(QProcess &process, const OtherAccount *account, const QString &program, const QStringList &arguments,
                 const QString &tmp = {});
    Launch launch(const OtherAccount *account, const QString &folder, const QStringList &arguments,
                  const QString &tmp = {});
    // Returns at once, unlike launch(). The process belongs to runs and the pointer is good until
    // cleanup(); growth of the vector moves the unique_ptr, not the process.
    QProcess *start(const OtherAccount *account, const QString &folder, const QString &tmp = {});
    // Waits until the instance of folder answers --status of account.
    bool waitUntilServing(const OtherAccount *account, const QString &folder);
    // Puts up, as account, a lock held and a socket that anyone may connect to, at the paths
    // given; the socket records what it receives.
    QProcess *plant(const OtherAccount &account, const QString &lockPath, const QString &socketPath);
    QString mediaFolder();
    // What the last run started wrote.
    QByteArray lastLog() const;

    // New for each test. It is removed only after runs is emptied, because the processes have
    // their working folders and logs in it.
    std::unique_ptr<ProgramSandbox> sandbox;
    std::vector<std::unique_ptr<QProcess>> runs;
    // The first two unused ids: 61234 and 61235 when the user database knows neither.
    OtherAccount account{0};
    OtherAccount stranger{1};
    // The number of the newest log, which lastLog() reads. Only start() advances it, so launches
    // and planters in between do not matter.
    int logs = 0;
};

void TestAccounts::initTestCase()
{
    // A skip in initTestCase() skips all the test functions, so none of them runs without root's
    // rights or setpriv.
    if (const QString reason = OtherAccount::unavailableReason(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
}

void TestAccounts::init()
{
    sandbox = std::make_unique<ProgramSandbox>();
    QVERIFY(sandbox->isValid());
    // Every account enters the sandbox; what it may write there is up to each test.
    QVERIFY(QFile::setPermissions(sandbox->path(), QFile::permissions(sandbox->path()) | QFile::ExeOther | QFile::ReadOther));
    if (const QString closed = OtherAccount::closedFolderOnTheWay(sandbox->path()); !closed.isEmpty())
        QSKIP(qPrintable(QStringLiteral("other accounts cannot enter %1").arg(closed)));
    // A null pointer stands for root, here as in prepare(), launch() and start(). The folder names
    // have to match those that prepare() builds.
    for (const OtherAccount *who : std::initializer_list<const OtherAccount *>{nullptr, &account, &stranger}) {
        const QString home = sandbox->path(who ? QStringLiteral("home-%1").arg(who->uid()) : QStringLiteral("home-root"));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/tmp")) && QDir().mkpath(home + QStringLiteral("/runtime")));
        // XDG_RUNTIME_DIR is meant to be open to its user alone. The mode is set while root still
        // owns the folder; own() then hands over the home with all it holds.
        QVERIFY(QFile::setPermissions(home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        if (who)
            QVERIFY(who->own(home));
    }
}

void TestAccounts::cleanup()
{
    // Ends what a test left running, also when a failed check returned from it early. Waiting
    // after the kill makes sure that no process still writes into the sandbox while it is removed.
    for (const auto &run : runs) {
        run->kill();
        run->waitForFinished(deadlineMs);
    }
    runs.clear();
    sandbox.reset();
}

void TestAccounts::prepare(QProcess &process, const OtherAccount *account, const QString &program,
                           const QStringList &arguments, const QString &tmp)
{
    const QString home = sandbox->path(account ? QStringLiteral("home-%1").arg(account->uid()) : QStringLiteral("home-root"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Without this Qt may send its messages to the system's log when stderr is no terminal, and
    // neither launch() nor the log files would see them.
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home);
    // tmp replaces the temporary folder alone; home and runtime folder stay the account's own.
    // This lets a test point one account at a folder shared with others.
    env.insert(QStringLiteral("TMPDIR"), tmp.isEmpty() ? home + QStringLiteral("/tmp") : tmp);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home);
    if (account) {
        // setpriv replaces itself with the program, so the process id and exit code seen through
        // QProcess are the program's own. The signals sent to an instance or a planter depend on
        // that.
        account->prepare(process, program, arguments);
    } else {
        process.setProgram(program);
        process.setArguments(arguments);
    }
}

Launch TestAccounts::launch(const OtherAccount *account, const QString &folder, const QStringList &arguments,
                            const QString &tmp)
{
    QProcess process;
    prepare(process, account, folder + QStringLiteral("/zrim-source-server"), arguments, tmp);
    process.start();
    Launch result;
    // The wait also reads both pipes into QProcess's buffers, so a process with much output cannot
    // block on a full pipe.
    result.finished = process.waitForFinished(deadlineMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QProcess *TestAccounts::start(const OtherAccount *account, const QString &folder, const QString &tmp)
{
    // Entered into runs before it starts, so cleanup() finds it whatever the test does next.
    QProcess *process = runs.emplace_back(std::make_unique<QProcess>()).get();
    prepare(*process, account, folder + QStringLiteral("/zrim-source-server"), {}, tmp);
    // A log file, not a pipe that nobody reads while the test waits.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardOutputFile(sandbox->path(QStringLiteral("run%1.log").arg(++logs)));
    process->start();
    return process;
}

QByteArray TestAccounts::lastLog() const
{
    QFile log(sandbox->path(QStringLiteral("run%1.log").arg(logs)));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

bool TestAccounts::waitUntilServing(const OtherAccount *account, const QString &folder)
{
    // Each try is a complete --status launch. Exit code 0 shows that the instance is up and also
    // that it answers this account, which a look at its process would not tell.
    return QTest::qWaitFor([&] { return launch(account, folder, {QStringLiteral("--status")}).exitCode == 0; },
                           deadlineMs);
}

QProcess *TestAccounts::plant(const OtherAccount &planter, const QString &lockPath, const QString &socketPath)
{
    QProcess *process = runs.emplace_back(std::make_unique<QProcess>()).get();
    // The program is the copy of this test binary that the test has put into the sandbox. With its
    // own name these make the four arguments that main() looks for.
    planter.prepare(*process, sandbox->path(QStringLiteral("planter")),
                    {QStringLiteral("--plant"), lockPath, socketPath});
    process->start();
    (void)QTest::qWaitFor([process] { return process->canReadLine() || process->state() == QProcess::NotRunning; },
                          deadlineMs);
    // Also reached when the planter ended or stayed silent until the deadline; the caller tells by
    // reading the "planted" line.
    return process;
}

QString TestAccounts::mediaFolder()
{
    const QString media = sandbox->path(QStringLiteral("media"));
    QDir().mkpath(media);
    QFile file(media + QStringLiteral("/clip.mkv"));
    // Only a warning, because QVERIFY returns without a value and cannot be used in a function
    // that gives one.
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(300000, 'z')) != 300000)
        qWarning("cannot write %s", qPrintable(file.fileName()));
    return media;
}

void TestAccounts::secondAccountCannotStart_data()
{
    QTest::addColumn<bool>("rootOwns");
    QTest::newRow("root's instance, the account's launches") << true;
    QTest::newRow("the account's instance, root's launches") << false;
}

// The instance keeps running and the folder keeps its owner's files; root may still command
// an account's instance (as the service's operator does), no other account may.
void TestAccounts::secondAccountCannotStart()
{
    QFETCH(bool, rootOwns);
    const OtherAccount *owner = rootOwns ? nullptr : &account;
    const OtherAccount *other = rootOwns ? &account : nullptr;
    const QString ownerName = rootOwns ? QStringLiteral("root") : account.name();
    const uid_t otherUid = rootOwns ? account.uid() : 0;
    const QString folder = sandbox->makeProgramFolder({{QStringLiteral("AutoPublishSeconds"), 0}});
    const QString media = mediaFolder();
    // The folder was made by root, so only the account has to be given it; for a null owner it
    // already has the right one.
    if (owner)
        QVERIFY(owner->own(folder));
    QProcess *instance = start(owner, folder);
    QVERIFY(waitUntilServing(owner, folder));
    // Taken once the instance serves, so that the files it makes at its start belong to the state
    // compared with at the end.
    const auto before = owners(folder);

    const Launch second = launch(other, folder, {});
    QCOMPARE(second.exitCode, 1);
    QVERIFY2(second.err.contains(startRefusal(folder, ownerName)), second.describe().constData());

    const QByteArray refused = commandRefusal(folder, ownerName);
    const Launch status = launch(other, folder, {QStringLiteral("--status")});
    const Launch publish = launch(other, folder, {QStringLiteral("--publish"), media});
    // The account is refused both commands at root's instance and gets nothing on stdout, where an
    // answer would be. Root is let through: its --status came before its --publish and so still
    // counts 0 directories.
    if (rootOwns) {
        for (const Launch &command : {status, publish}) {
            QCOMPARE(command.exitCode, 1);
            QVERIFY2(command.err.contains(refused), command.describe().constData());
            QVERIFY(command.out.isEmpty());
        }
    } else {
        QVERIFY2(status.exitCode == 0 && status.out.contains("public directories: 0"), status.describe().constData());
        QVERIFY2(publish.exitCode == 0, publish.describe().constData());
    }
    const Launch ownStatus = launch(owner, folder, {QStringLiteral("--status")});
    // The owner's view shows what the other's --publish did: a refused one leaves 0 public
    // directories, root's accepted one makes it 1.
    QVERIFY2(ownStatus.out.contains(rootOwns ? "public directories: 0" : "public directories: 1"), ownStatus.describe().constData());
    QVERIFY(isRunning(*instance));

    const Launch exit = launch(owner, folder, {QStringLiteral("--exit")});
    QVERIFY2(exit.exitCode == 0, exit.describe().constData());
    QVERIFY(instance->waitForFinished(deadlineMs));
    QCOMPARE(instance->exitCode(), 0);
    // Compared after the exit, so files written while shutting down count too. In the account's
    // folder otherUid is 0, so a file that root's commands had left there would be reported.
    const QString changed = ownersChanged(before, owners(folder), otherUid);
    QVERIFY2(changed.isEmpty(), qPrintable(changed));
}

void TestAccounts::folderOfAnotherAccountRefusesAStart_data()
{
    QTest::addColumn<bool>("rootStarts");
    QTest::addColumn<bool>("withMetadata");
    QTest::addColumn<QString>("error");
    // Filled in two steps. The rows put the text "%1" back in place of %1 and the account in place
    // of %2; the test then replaces the remaining %1 with the folder, which is not known before it
    // runs.
    const QString onlyThere = QStringLiteral("%1/metadata belongs to account %2: the ZRIM Source Server can start there only as that account.");
    QTest::newRow("the account where root has run") << false << true << onlyThere.arg(QStringLiteral("%1"), QStringLiteral("root"));
    QTest::newRow("the account where nobody has run") << false << false << "Cannot open %1/metadata: Permission denied";
    // Root's files there would keep the account's own instance from writing them later.
    QTest::newRow("root where the account has run") << true << true << onlyThere.arg(QStringLiteral("%1"), account.name());
}

// With no instance running, a start in a folder of another account says why it cannot be
// this account's; it writes nothing there, and a command finds no instance.
void TestAccounts::folderOfAnotherAccountRefusesAStart()
{
    QFETCH(bool, rootStarts);
    QFETCH(bool, withMetadata);
    QFETCH(QString, error);
    const OtherAccount *starter = rootStarts ? nullptr : &account;
    const QString folder = sandbox->makeProgramFolder();
    // Made before own() below, so that in root's row metadata passes to the account along with the
    // folder. In the other row it stays root's.
    if (withMetadata)
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/metadata")));
    if (rootStarts)
        QVERIFY(account.own(folder));
    const auto before = owners(folder);

    // With no instance to take the command, --publish is itself a start and has to fail with the
    // same error. --status starts nothing and gets another message further down.
    for (const QStringList &arguments : {QStringList(), QStringList{QStringLiteral("--publish"), mediaFolder()}}) {
        const Launch started = launch(starter, folder, arguments);
        QCOMPARE(started.exitCode, 1);
        QVERIFY2(started.err.contains((error.arg(folder) + QLatin1Char('\n')).toUtf8()), started.describe().constData());
    }
    const Launch status = launch(starter, folder, {QStringLiteral("--status")});
    QCOMPARE(status.exitCode, 1);
    QVERIFY2(status.err.contains("No instance of the ZRIM Source Server is running.\n"), status.describe().constData());
    // Stricter than ownersChanged(): a new or a vanished entry also makes the maps differ. A
    // changed content would not show.
    QVERIFY(owners(folder) == before);
}

void TestAccounts::plantedChannelCapturesNothing_data()
{
    QTest::addColumn<bool>("inProgramFolder");
    QTest::newRow("in a program folder that others may write") << true;
    QTest::newRow("in the shared temporary folder") << false;
}

// Another account puts up a lock and a socket for everyone where the account's instance
// would look for them. The account's launches send it nothing: in its program folder they
// are refused, naming the planter; in the shared temporary folder they are never looked at.
void TestAccounts::plantedChannelCapturesNothing()
{
    QFETCH(bool, inProgramFolder);
    // The folder this binary was built in may be closed to other accounts, while init() has made
    // sure that they can enter the sandbox.
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), sandbox->path(QStringLiteral("planter"))));
    const QString folder = sandbox->makeProgramFolder();
    QVERIFY(account.own(folder));
    const QString shared = sandbox->path(QStringLiteral("shared-tmp"));
    QVERIFY(QDir().mkpath(shared));
    // The mode of a usual /tmp: everyone may create entries, but the sticky bit lets no account
    // remove or rename those of another.
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    // The stranger has to create metadata inside the account's folder, which takes write
    // permission for others; this comes before plant().
    if (inProgramFolder)
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    const QString where = inProgramFolder ? folder + QStringLiteral("/metadata") : shared;
    // These have to be the names the program itself looks for, or the planted files would prove
    // nothing. For uid 61234 the shared folder gets velloran-61234 and velloran-61234.lock.
    const QString socketName = inProgramFolder ? QStringLiteral("instance.socket") : QStringLiteral("velloran-%1").arg(account.uid());
    const QString lockName = inProgramFolder ? QStringLiteral("instance.lock") : socketName + QStringLiteral(".lock");
    QProcess *planter = plant(stranger, where + QLatin1Char('/') + lockName, where + QLatin1Char('/') + socketName);
    // The planter prints this only once it holds the lock and listens, so every launch below meets
    // a finished trap.
    QCOMPARE(planter->readLine(), QByteArray("planted\n"));

    // In the program folder no instance is started: the planter poses as one. In the shared case a
    // real instance starts beside the trap, with that folder as its TMPDIR, and has to serve as
    // usual.
    QProcess *instance = inProgramFolder ? nullptr : start(&account, folder, shared);
    if (instance)
        QVERIFY(waitUntilServing(&account, folder));
    const Launch status = launch(&account, folder, {QStringLiteral("--status")}, shared);
    const Launch exit = launch(&account, folder, {QStringLiteral("--exit")}, shared);
    if (inProgramFolder) {
        for (const Launch &command : {status, exit}) {
            // The stranger made metadata, the lock and the socket, so the refusal has to name the
            // stranger and not the account that owns the program folder.
            QCOMPARE(command.exitCode, 1);
            QVERIFY2(command.err.contains(commandRefusal(folder, stranger.name())), command.describe().constData());
        }
        const Launch started = launch(&account, folder, {}, shared);
        QCOMPARE(started.exitCode, 1);
        QVERIFY2(started.err.contains(startRefusal(folder, stranger.name())), started.describe().constData());
    } else {
        QVERIFY2(status.exitCode == 0 && status.out.contains("public directories: 0"), status.describe().constData());
        QVERIFY2(exit.exitCode == 0, exit.describe().constData());
        QVERIFY(instance->waitForFinished(deadlineMs));
        QCOMPARE(instance->exitCode(), 0);
    }
    // Still alive here means that it was listening during all the launches, so its count covers
    // them.
    QVERIFY(isRunning(*planter));
    ::kill(pid_t(planter->processId()), SIGTERM);
    QVERIFY(planter->waitForFinished(deadlineMs));
    // The "planted" line was read before, so only the final count is left. It tells of bytes, not
    // of connections: one opened and closed without data would also give 0.
    QCOMPARE(planter->readAll(), QByteArray("received 0 bytes\n"));
}

void TestAccounts::metadataThatOthersMayWrite_data()
{
    QTest::addColumn<bool>("strangersLock");
    QTest::newRow("left as it was: made the owner's only") << false;
    QTest::newRow("with a stranger's lock file: refused") << true;
}

// An earlier version under a umask of 002 made such a folder; meanwhile anyone may have left
// files there.
void TestAccounts::metadataThatOthersMayWrite()
{
    QFETCH(bool, strangersLock);
    const QString folder = sandbox->makeProgramFolder();
    const QString metadata = folder + QStringLiteral("/metadata");
    QVERIFY(QDir().mkpath(metadata));
    QVERIFY(account.own(folder));
    QCOMPARE(::chmod(QFile::encodeName(metadata).constData(), 0777), 0);
    // Written after own(), or the account would have been given the lock file as well and there
    // would be no stranger's file to find.
    if (strangersLock) {
        QFile lock(metadata + QStringLiteral("/instance.lock"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        QCOMPARE(::fchown(lock.handle(), stranger.uid(), stranger.uid()), 0);
    }

    QProcess *instance = start(&account, folder);
    if (strangersLock) {
        QVERIFY(instance->waitForFinished(deadlineMs));
        QCOMPARE(instance->exitCode(), 1);
        // start() sends the output to a log file and not to a pipe, so the message is read from
        // there. The instance has ended, so the log is complete.
        const QByteArray log = lastLog();
        QVERIFY2(log.contains(metadata.toUtf8() + "/instance.lock does not belong to the owner of " + metadata.toUtf8()
                              + ": remove it\n"),
                 log.constData());
    } else {
        QVERIFY(waitUntilServing(&account, folder));
    }
    // Checked in both rows: the group and others lose the right to write even when the start is
    // refused because of the lock file.
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(metadata).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0755u);
}

namespace {

// Set in a signal handler and read in the loop, which is what this type is for; volatile keeps the
// loop from reusing an old value.
volatile std::sig_atomic_t planterEnds = 0;

// Binds a socket at path through its folder's descriptor, so that any path length works.
int listenAt(const QString &path)
{
    InstanceFolder folder(QFileInfo(path).path());
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // folder has to live until bind() is done, as the address leads through its descriptor. If it
    // cannot be opened, the empty address has no Unix family, bind() refuses it and the function
    // gives -1.
    const sockaddr_un address = folder.open(true) ? folder.socketAddress(QFile::encodeName(QFileInfo(path).fileName()).constData())
                                                  : sockaddr_un{};
    if (descriptor < 0 || ::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::chmod(QFile::encodeName(path).constData(), 0777) != 0 || ::listen(descriptor, 16) != 0)
        return -1;
    return descriptor;
}

// The planter: a folder, a lock and a socket open to everyone; then it counts every byte
// that reaches the socket until SIGTERM.
int plantAndListen(const QString &lockPath, const QString &socketPath)
{
    const QString folder = QFileInfo(lockPath).path();
    // The results are not looked at: the shared folder already exists and is root's, so the chmod
    // fails there without harm. A folder that cannot be used shows when the lock is opened.
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    const int lock = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // Start and length stay 0, which locks the whole file however long it grows. The lock lasts
    // while the process runs, so the descriptor is kept open.
    flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    const int listener = listenAt(socketPath);
    // fchmod is needed although open() was given 0666, because the umask takes bits away from the
    // mode of a new file.
    if (lock < 0 || ::fchmod(lock, 0666) != 0 || ::fcntl(lock, F_SETLK, &range) != 0 || listener < 0) {
        std::printf("cannot plant: %s\n", qPrintable(qt_error_string(errno)));
        return 1;
    }
    // Installed before "planted" is printed: the test may send SIGTERM any time after that line,
    // and the default action would end the process without its count.
    std::signal(SIGTERM, [](int) { planterEnds = 1; });
    std::printf("planted\n");
    // Into a pipe stdout is buffered in full, so without the flush the line would stay here and
    // the test would wait until its deadline.
    std::fflush(stdout);
    std::vector<pollfd> watched{{listener, POLLIN, 0}};
    qint64 received = 0;
    while (!planterEnds) {
        // The timeout of 100 ms limits the delay when SIGTERM arrives between the check of
        // planterEnds and the call. An interrupted poll gives -1 and leads back to that check as
        // well.
        if (::poll(watched.data(), nfds_t(watched.size()), 100) <= 0)
            continue;
        // Entry 0 is the listener, those after it are connections. A new one has no events yet and
        // is read in a later round; a failed accept leaves -1, which poll ignores.
        if (watched[0].revents & POLLIN)
            watched.push_back({::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), POLLIN, 0});
        for (std::size_t i = 1; i < watched.size(); ++i) {
            char buffer[4096];
            if (watched[i].fd >= 0 && (watched[i].revents & (POLLIN | POLLHUP))) {
                const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
                received += got > 0 ? got : 0;
                // At the end of the stream or on an error the entry stays in place with -1, so the
                // loop's indices hold and the descriptor is closed once.
                if (got <= 0)
                    ::close(std::exchange(watched[i].fd, -1));
            }
        }
    }
    std::printf("received %lld bytes\n", static_cast<long long>(received));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Decided before any Qt object exists and before QTest sees the arguments, since it would
    // reject --plant as an unknown option.
    if (argc == 4 && qstrcmp(argv[1], "--plant") == 0)
        return plantAndListen(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QCoreApplication application(argc, argv);
    TestAccounts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accounts.moc"
