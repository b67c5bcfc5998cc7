/*
 * Takes one Debian package through its life on the real machine, with the test slots as
 * consecutive stages rather than independent cases. Each stage leaves what later ones read: the
 * path of the built .deb, the installed package, the edited config.ini and the catalogue the
 * service wrote. initTestCase settles whether the machine may be touched, and installedHere tells
 * cleanupTestCase whether there is anything to undo. The lock file covers a whole run, while the
 * record file outlives a killed run, so that an account or group it made can still be told from
 * one that was there before.
 */
#include "ExternalTool.h"
#include "TestPorts.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMultiMap>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kToolMs = 240000;
// One minute, used for the service to begin answering, for a publication to show up in its status
// and for its exit after SIGTERM.
constexpr int kStartMs = 60000;
const QString kPackage = QStringLiteral("zrim-source-server");
const QString kProgramFolder = QStringLiteral("/usr/lib/zrim-source-server");
const QString kState = QStringLiteral("/var/lib/zrim-source-server");
const QString kUnit = QStringLiteral("/lib/systemd/system/zrim-source-server.service");
const QString kEnabled = QStringLiteral("/etc/systemd/system/multi-user.target.wants/zrim-source-server.service");
// Runs of this test from other build trees (other accounts' TMPDIRs, other namespaces) share the
// machine's package database: the lock makes them take turns, and the record names what a run
// that died halfway left installed, for the next run to take away.
const QString kLockFolder = QStringLiteral("/run/lock");
// Cleanup closes this file but leaves it in place: flock belongs to the opened file, so after a
// removal one run could lock a new file while another still held the old one.
const QString kLock = kLockFolder + QStringLiteral("/zrim-source-server-package-test.lock");
const QString kLeftover = kLockFolder + QStringLiteral("/zrim-source-server-package-test.installed");
constexpr int kTurnMs = 600000;

bool isInstalled()
{
    const ExternalTool::Result query = ExternalTool::run(
        QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), kPackage}, 30000);
    // A package removed but not purged reads "deinstall ok config-files" and so counts as not
    // installed, as does a query that fails. Callers that care about such remains look for the
    // state folder too.
    return query.output.contains("install ok installed");
}

// A file that cannot be opened gives the same empty array as an empty file, so comparisons of two
// results need a check that they are not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The [Service] section of a unit file, key by key (comments and other sections left out).
QMultiMap<QString, QString> serviceSection(const QString &path)
{
    QMultiMap<QString, QString> keys;
    QString section;
    for (const QString &raw : QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('[')))
            section = line;
        // Only the first equals sign splits the line: "ExecStart=/bin/x --a=b" gives the key
        // ExecStart and the value "/bin/x --a=b". A line without one, or starting with one, has no
        // key and is dropped by equals > 0.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (section == QLatin1String("[Service]") && !line.startsWith(QLatin1Char('#')) && equals > 0)
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

// The package's program that a run killed halfway left running: only it runs that file.
void endPackagedPrograms()
{
    const QString program = kProgramFolder + QStringLiteral("/zrim-source-server");
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // The kernel resolves this link to the real file, so a program started through /usr/bin
        // still shows its path in the program folder. Once that file is unlinked, the kernel
        // appends " (deleted)".
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        // Entries such as "self" convert to 0 and are turned away here; kill() with pid 0 would
        // signal this test's own process group.
        if (pid.toInt() > 0 && (exe == program || exe == program + QStringLiteral(" (deleted)")))
            ::kill(pid_t(pid.toInt()), SIGKILL);
    }
}

// The test writes as root, so whatever the service must be able to change has to be handed to its
// account afterwards.
bool chownTo(const QString &path, const passwd &account)
{
    return ::chown(QFile::encodeName(path).constData(), account.pw_uid, account.pw_gid) == 0;
}

} // namespace

// The Debian package on this machine: built from this build tree, installed, its service's
// command line run as systemd would (systemd does not run here), upgraded, removed and
// purged. It installs into the real system, so it runs only as root and leaves a machine
// that has the package already alone. Runs from other build trees take turns (a lock in
// /run/lock), and what a run killed halfway installed is taken away by the next. Nothing else
// it uses is shared with other tests: the program's ports are free ones, its files are the
// package's own.
class TestDebianPackage : public QObject
{
    Q_OBJECT

private slots:
    // cleanupTestCase runs even when this slot skips or fails, so it has to cope with members that
    // still have their initial values.
    void initTestCase();
    void cleanupTestCase();

    // Qt Test runs the slots in the order of their declaration, and each stage builds on the one
    // before; moving one breaks those after it.
    void buildsWithoutLintianErrors();
    void installCreatesTheAccountAndItsFolder();
    void serviceCommandServesAndStops();
    void upgradeKeepsTheState();
    void removeKeepsTheStatePurgeTakesIt();

private:
    // zrim-source-server with these arguments as the account zrim, ending within the deadline.
    ExternalTool::Result asAccount(const QStringList &arguments, int deadlineMs = 30000);
    // The number after "name: " in the program's --status output, or -1 when there is no such
    // line.
    qint64 statusFigure(const QString &name);

    // Waits for the machine's package to be this run's alone; false when another run holds it on.
    bool takeTurn();
    // The package, the account and the group that the run which wrote the record made: gone.
    void takeAwayLeftover();
    void takeAway(bool account, bool group);

    std::unique_ptr<QTemporaryDir> work;
    // The open descriptor of the lock file, -1 until it is opened; the turn lasts as long as it
    // stays open.
    int lock = -1;
    QString deb;
    // Set just before dpkg is called, not after it succeeds, so that a half-done installation is
    // cleaned up as well.
    bool installedHere = false;
    bool accountBefore = false;
    bool groupBefore = false;
    // This is the runuser process; the packaged program is its child, which matters when a signal
    // is to reach the program.
    std::unique_ptr<QProcess> service;
    quint16 httpPort = 0;
    // The bytes of config.ini after this test's own edits, which upgrade and removal must leave as
    // they are.
    QByteArray configBefore;
};

void TestDebianPackage::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("installs the package into this machine's system: runs as root only");
    const QString missing = ExternalTool::missing({QStringLiteral("dpkg"), QStringLiteral("dpkg-query"),
                                                   QStringLiteral("cpack"), QStringLiteral("lintian"),
                                                   QStringLiteral("dpkg-shlibdeps"), QStringLiteral("runuser"),
                                                   QStringLiteral("curl")});
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    // The turn comes before any look at the package: until the lock is held, what is installed may
    // belong to a run still at work.
    if (!takeTurn())
        QSKIP("another run of this test has held the machine's package for minutes: left to it");
    // Leftovers go before the next check, which would otherwise take them for the machine's own
    // package and skip on every later run.
    takeAwayLeftover();
    if (isInstalled() || QFileInfo::exists(kState) || QFileInfo::exists(kProgramFolder))
        QSKIP("this machine has the package or its folders already: they are left alone");
    // Asked after the leftovers are gone and before the installation, so that only an account or
    // group that is not the test's own counts as there before.
    accountBefore = ::getpwnam("zrim") != nullptr;
    groupBefore = ::getgrnam("zrim") != nullptr;
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
}

void TestDebianPackage::cleanupTestCase()
{
    if (service && service->state() != QProcess::NotRunning) {
        service->kill();
        service->waitForFinished(10000);
    }
    if (installedHere) {
        // The record is removed only after this call; a run killed during the clean-up then still
        // leaves the next one its instructions.
        takeAway(!accountBefore, !groupBefore);
        QFile::remove(kLeftover);
    }
    // Closing the descriptor releases the lock, so it comes last, once the machine is back as it
    // was found.
    if (lock >= 0)
        ::close(lock);
}

bool TestDebianPackage::takeTurn()
{
    QDir().mkpath(kLockFolder);
    // O_CLOEXEC keeps the descriptor out of the tools and the service started later. A child that
    // inherited it would hold the lock for as long as it lived, even after this run had ended.
    lock = ::open(QFile::encodeName(kLock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0)
        return false;
    QDeadlineTimer turn(kTurnMs);
    // A blocking flock could not keep the deadline, so the lock is tried every 200 ms for up to
    // ten minutes.
    while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (turn.hasExpired())
            return false;
        QTest::qWait(200);
    }
    return true;
}

void TestDebianPackage::takeAwayLeftover()
{
    const QByteArray record = readAll(kLeftover);
    if (!record.isEmpty()) {
        qInfo("taking away what a run that ended halfway installed: %s", record.trimmed().constData());
        // The program has to end before the account can go, since userdel refuses an account that
        // still has running processes.
        endPackagedPrograms();
        takeAway(record.contains("account"), record.contains("group"));
    }
    QFile::remove(kLeftover);
}

void TestDebianPackage::takeAway(bool account, bool group)
{
    // The state folder is the sign of a package that was removed but not purged, which
    // isInstalled() does not report. Results of the tools are not checked, so each step is tried
    // whatever became of the one before.
    if (isInstalled() || QFileInfo::exists(kState))
        ExternalTool::run(QStringLiteral("dpkg"), {QStringLiteral("--purge"), kPackage}, kToolMs);
    // Debian keeps system accounts on a purge; the test takes away the one it made.
    if (account && ::getpwnam("zrim"))
        ExternalTool::run(QStringLiteral("userdel"), {QStringLiteral("zrim")}, 30000);
    // userdel may already have taken the group of the same name with it, so the group is looked up
    // again first.
    if (group && ::getgrnam("zrim"))
        ExternalTool::run(QStringLiteral("groupdel"), {QStringLiteral("zrim")}, 30000);
}

ExternalTool::Result TestDebianPackage::asAccount(const QStringList &arguments, int deadlineMs)
{
    // The "--" ends runuser's own options; what follows, such as --status, reaches the program.
    return ExternalTool::run(QStringLiteral("runuser"),
                             QStringList{QStringLiteral("-u"), QStringLiteral("zrim"), QStringLiteral("--"),
                                         QStringLiteral("/usr/bin/zrim-source-server")}
                                 + arguments,
                             deadlineMs, kState);
}

qint64 TestDebianPackage::statusFigure(const QString &name)
{
    const ExternalTool::Result status = asAccount({QStringLiteral("--status")});
    for (const QByteArray &line : status.output.split('\n')) {
        if (line.startsWith(name.toUtf8() + ": "))
            return line.mid(name.size() + 2).trimmed().toLongLong();
    }
    return -1;
}

void TestDebianPackage::buildsWithoutLintianErrors()
{
    const ExternalTool::Result cpack = ExternalTool::run(
        QStringLiteral("cpack"),
        {QStringLiteral("--config"), QStringLiteral(ZRIM_BINARY_DIR "/CPackConfig.cmake"), QStringLiteral("-B"),
         work->path()},
        kToolMs);
    QVERIFY2(cpack.succeeded(), cpack.describe().constData());
    deb = work->filePath(QStringLiteral("zrim-source-server_" ZRIM_VERSION "_amd64.deb"));
    QVERIFY2(QFileInfo::exists(deb), qPrintable(deb));

    // Its dependencies are those of the libraries it links.
    const ExternalTool::Result fields = ExternalTool::run(
        QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb, QStringLiteral("Depends")}, 30000);
    QVERIFY2(fields.succeeded(), fields.describe().constData());
    // Plain substrings, so version bounds and package names with a suffix, such as libqt6core6t64,
    // match as well.
    for (const char *library : {"libqt6core6", "libtorrent-rasterbar2.0", "libc6", "adduser"})
        QVERIFY2(fields.output.contains(library), fields.output.constData());

    // Only errors change the exit code; other findings are printed below without failing the test.
    const ExternalTool::Result lintian =
        ExternalTool::run(QStringLiteral("lintian"), {QStringLiteral("--fail-on"), QStringLiteral("error"), deb}, kToolMs);
    QVERIFY2(lintian.finished && lintian.exitCode == 0, lintian.describe().constData());
    if (!lintian.output.trimmed().isEmpty())
        qInfo().noquote() << "lintian:" << lintian.output.trimmed();
}

void TestDebianPackage::installCreatesTheAccountAndItsFolder()
{
    QVERIFY(!deb.isEmpty());
    installedHere = true;
    {
        // The record must be on disk before dpkg starts, and the block closes the file. With
        // neither account nor group there before, it reads "package account group";
        // takeAwayLeftover looks for those two words.
        QFile record(kLeftover);
        QVERIFY(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
        record.write(QByteArray("package") + (accountBefore ? "" : " account") + (groupBefore ? "" : " group") + '\n');
    }
    const ExternalTool::Result install = ExternalTool::run(QStringLiteral("dpkg"), {QStringLiteral("-i"), deb}, kToolMs);
    QVERIFY2(install.succeeded(), install.describe().constData());
    QVERIFY(isInstalled());

    const passwd *account = ::getpwnam("zrim");
    QVERIFY(account);
    QCOMPARE(QString::fromLocal8Bit(account->pw_dir), kState);
    QVERIFY(QFileInfo(kProgramFolder + QStringLiteral("/zrim-source-server")).isExecutable());
    QVERIFY(QFileInfo::exists(kProgramFolder + QStringLiteral("/velloran_zh_CN.qm")));
    // canonicalFilePath follows every link, so this compares the file finally reached, not the
    // text of the link.
    QCOMPARE(QFileInfo(QStringLiteral("/usr/bin/zrim-source-server")).canonicalFilePath(),
             kProgramFolder + QStringLiteral("/zrim-source-server"));
    // The program folder's writable parts lead into the account's state folder.
    for (const char *entry : {"config.ini", "metadata", "torrents"}) {
        const QFileInfo link(kProgramFolder + QLatin1Char('/') + QLatin1String(entry));
        QVERIFY2(link.isSymLink(), entry);
        const QFileInfo target(kState + QLatin1Char('/') + QLatin1String(entry));
        QCOMPARE(link.symLinkTarget(), target.filePath());
        QVERIFY2(target.exists(), entry);
        QCOMPARE(target.ownerId(), account->pw_uid);
    }
    QCOMPARE(QFileInfo(kState).ownerId(), account->pw_uid);
    // The sample, with the downloads in the state folder.
    QVERIFY(readAll(kState + QStringLiteral("/config.ini")).contains("downloadDir=" + kState.toUtf8() + "/downloads"));
    // Enabled, but held back until the operator has looked at config.ini.
    QVERIFY(QFileInfo(kEnabled).isSymLink());
    QVERIFY(readAll(kUnit).contains("ConditionPathExists=" + kState.toUtf8() + "/config-reviewed"));
    QVERIFY(!QFileInfo::exists(kState + QStringLiteral("/config-reviewed")));
}

void TestDebianPackage::serviceCommandServesAndStops()
{
    const passwd *account = ::getpwnam("zrim");
    QVERIFY(account);
    // What the operator sets before the start: ports of this test's own, the address links carry.
    httpPort = quint16(TestPorts::take(1));
    const int apiPort = TestPorts::take(1);
    const int bittorrentPort = TestPorts::take(11);
    QVERIFY(httpPort != 0 && apiPort != 0 && bittorrentPort != 0);
    const QString config = kState + QStringLiteral("/config.ini");
    {
        // QSettings writes the file at the latest when it is destroyed, so the block has to end
        // before the file is given to the account and read back.
        QSettings settings(config, QSettings::IniFormat);
        settings.setValue(QStringLiteral("httpport"), httpPort);
        settings.setValue(QStringLiteral("ApiPort"), apiPort);
        settings.setValue(QStringLiteral("port"), bittorrentPort);
        settings.setValue(QStringLiteral("HttpAddress"), QStringLiteral("127.0.0.1"));
    }
    QVERIFY(chownTo(config, *account));
    configBefore = readAll(config);
    const QString media = kState + QStringLiteral("/media");
    // Its temporary and runtime folders are its own, as the unit's private /tmp makes them.
    const QString tmp = kState + QStringLiteral("/tmp");
    const QString runtime = kState + QStringLiteral("/runtime");
    for (const QString &folder : {media, tmp, runtime})
        QVERIFY(QDir().mkpath(folder) && chownTo(folder, *account));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray film(300000, 'z');
    {
        QFile file(media + QStringLiteral("/film.mkv"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(film) == film.size());
    }
    QVERIFY(chownTo(media + QStringLiteral("/film.mkv"), *account));

    // The unit's command line as systemd runs it: its account, its folder, no desktop.
    const QMultiMap<QString, QString> unit = serviceSection(kUnit);
    QCOMPARE(unit.value(QStringLiteral("User")), QStringLiteral("zrim"));
    QStringList command = QProcess::splitCommand(unit.value(QStringLiteral("ExecStart")));
    QVERIFY(!command.isEmpty());
    service = std::make_unique<QProcess>();
    // Starts empty instead of copying the test's environment, so a display or session variable of
    // the caller cannot reach the service.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("HOME"), kState);
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    service->setProcessEnvironment(environment);
    service->setWorkingDirectory(unit.value(QStringLiteral("WorkingDirectory")));
    service->setProcessChannelMode(QProcess::MergedChannels);
    // A file needs no reader, whereas an undrained pipe could fill up and block the service; its
    // last 3000 bytes explain a timeout.
    service->setStandardOutputFile(work->filePath(QStringLiteral("service.log")));
    service->start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), unit.value(QStringLiteral("User")),
                                                          QStringLiteral("--")}
                                                  + command);
    QVERIFY(service->waitForStarted());
    const auto log = [this] { return readAll(work->filePath(QStringLiteral("service.log"))).right(3000); };
    // statusFigure gives -1 until the status has this line, so any figure from 0 up ends the wait.
    // Each try starts the program anew with --status.
    QTRY_VERIFY2_WITH_TIMEOUT(statusFigure(QStringLiteral("http serving")) >= 0, log().constData(), kStartMs);

    const ExternalTool::Result publish = asAccount({QStringLiteral("--publish"), media});
    QVERIFY2(publish.succeeded(), publish.describe().constData());
    QTRY_VERIFY2_WITH_TIMEOUT(statusFigure(QStringLiteral("published files")) == 1, log().constData(), kStartMs);
    QCOMPARE(statusFigure(QStringLiteral("http port")), qint64(httpPort));
    const ExternalTool::Result links = asAccount({QStringLiteral("--links"), QStringLiteral("http")});
    QVERIFY2(links.succeeded(), links.describe().constData());
    const QByteArray link = links.output.trimmed();
    const QByteArray prefix = "http://127.0.0.1:" + QByteArray::number(httpPort);
    QVERIFY2(link.startsWith(prefix + '/'), link.constData());
    const ExternalTool::Result served = ExternalTool::run(QStringLiteral("curl"),
                                                         {QStringLiteral("-sf"), QString::fromUtf8(link)}, 30000);
    QVERIFY2(served.succeeded(), served.describe().left(600).constData());
    QCOMPARE(served.output, film);
    // Without -f, curl succeeds on an HTTP error too and prints the code; a request for the bare
    // root must get 400.
    const ExternalTool::Result refused = ExternalTool::run(
        QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                 QStringLiteral("-w"), QStringLiteral("%{http_code}"), QString::fromLatin1(prefix + '/')},
        30000);
    QCOMPARE(refused.output, QByteArray("400"));

    // systemd's stop: SIGTERM to the program (runuser's child), which ends in order.
    const QByteArray children = readAll(QStringLiteral("/proc/%1/task/%1/children").arg(service->processId())).trimmed();
    const pid_t program = pid_t(children.split(' ').first().toInt());
    QVERIFY2(program > 0, children.constData());
    QVERIFY(::kill(program, SIGTERM) == 0);
    QVERIFY(service->waitForFinished(kStartMs));
    QCOMPARE(service->exitStatus(), QProcess::NormalExit);
    QCOMPARE(service->exitCode(), 0);
    QVERIFY(QFileInfo::exists(kState + QStringLiteral("/metadata/model.state")));
    QCOMPARE(QDir(kState + QStringLiteral("/torrents")).entryList(QDir::Files).size(), 1);
}

void TestDebianPackage::upgradeKeepsTheState()
{
    const QString state = kState + QStringLiteral("/metadata/model.state");
    const QByteArray catalogue = readAll(state);
    // If an earlier stage had failed, both sides of the comparisons below could be empty and
    // agree, so empty data ends the stage here.
    QVERIFY(!catalogue.isEmpty() && !configBefore.isEmpty());
    const QDateTime catalogueTime = QFileInfo(state).lastModified();
    const QStringList torrents = QDir(kState + QStringLiteral("/torrents")).entryList(QDir::Files);

    const ExternalTool::Result again = ExternalTool::run(QStringLiteral("dpkg"), {QStringLiteral("-i"), deb}, kToolMs);
    QVERIFY2(again.succeeded(), again.describe().constData());
    QCOMPARE(readAll(kState + QStringLiteral("/config.ini")), configBefore);
    QCOMPARE(readAll(state), catalogue);
    // The time catches a file that was written again with the same bytes, which comparing contents
    // would miss.
    QCOMPARE(QFileInfo(state).lastModified(), catalogueTime);
    QCOMPARE(QDir(kState + QStringLiteral("/torrents")).entryList(QDir::Files), torrents);
}

void TestDebianPackage::removeKeepsTheStatePurgeTakesIt()
{
    const ExternalTool::Result remove = ExternalTool::run(QStringLiteral("dpkg"), {QStringLiteral("-r"), kPackage}, kToolMs);
    QVERIFY2(remove.succeeded(), remove.describe().constData());
    QVERIFY(!QFileInfo::exists(kProgramFolder + QStringLiteral("/zrim-source-server")));
    // A link left dangling would pass an exists() check, because its target is already gone;
    // isSymLink still sees it.
    QVERIFY(!QFileInfo(QStringLiteral("/usr/bin/zrim-source-server")).isSymLink());
    QCOMPARE(readAll(kState + QStringLiteral("/config.ini")), configBefore);

    const ExternalTool::Result purge = ExternalTool::run(QStringLiteral("dpkg"), {QStringLiteral("-P"), kPackage}, kToolMs);
    QVERIFY2(purge.succeeded(), purge.describe().constData());
    QVERIFY(!QFileInfo::exists(kState));
    QVERIFY(!QFileInfo::exists(kProgramFolder));
    QVERIFY(!QFileInfo(kEnabled).isSymLink());
    QVERIFY(!isInstalled());
}

QTEST_GUILESS_MAIN(TestDebianPackage)
#include "tst_debianpackage.moc"
