/*
 * Sets up program folders in a temporary directory, runs the real server in them and finds out
 * when a run is ready. makeProgramFolder() copies the binary and the shipped configuration and
 * lays the test's settings over it; the catalogue and cache writers can then prepare stored state
 * before start(). start() notes the identity of the socket already in the folder, and
 * waitUntilServing() compares against it to recognise the new run's socket, then confirms with a
 * ping sent through launch(). Runs stay owned by the sandbox, so the pointers start() returns are
 * valid only as long as it lives.
 */
#include "ProgramSandbox.h"

#include "TestPorts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <sys/stat.h>

namespace {

// The copy that ships in the program folder of the build.
const QString kProgram = QStringLiteral(ZRIM_PROGRAM);
const QString kShippedConfig = QStringLiteral(ZRIM_SOURCE_DIR "/config/config.ini");

} // namespace

// env is built from root's path, so root must stay declared before it in the class. When the
// temporary directory cannot be made, env gets an empty path; check isValid() before use.
ProgramSandbox::ProgramSandbox(const QString &base)
    : root(base.isEmpty() ? std::make_unique<QTemporaryDir>()
                          : std::make_unique<QTemporaryDir>(base + QStringLiteral("/sandbox-XXXXXX")))
    , env(std::make_unique<ProgramEnvironment>(root->isValid() ? root->path() : QString()))
{
}

ProgramSandbox::~ProgramSandbox()
{
    // kill() also waits for the end, so the programs are stopped before root removes the directory
    // they write to.
    for (Run &run : runs)
        run.process->kill();
    runs.clear();
}

QString ProgramSandbox::path(const QString &relative) const
{
    return relative.isEmpty() ? root->path() : root->filePath(relative);
}

QString ProgramSandbox::programFile()
{
    return kProgram;
}

QString ProgramSandbox::makeProgramFolder(const QVariantMap &settings, const QString &folder)
{
    // The counter moves only for folders named here: the first is program1, and a folder given by
    // the caller uses no number.
    const QString target = folder.isEmpty() ? path(QStringLiteral("program%1").arg(++folders)) : folder;
    const QString binary = target + QStringLiteral("/zrim-source-server");
    // QFile::copy does not overwrite, so a folder that already holds a program copy is refused.
    if (!QDir().mkpath(target) || !QFile::copy(kProgram, binary)) {
        qWarning("cannot copy %s into %s", qPrintable(kProgram), qPrintable(target));
        return {};
    }
    // The shipped defaults first (the media suffixes among them), then the test's own.
    if (!QFile::copy(kShippedConfig, target + QStringLiteral("/config.ini"))
        || !QFile::setPermissions(target + QStringLiteral("/config.ini"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther)) {
        qWarning("cannot copy %s into %s", qPrintable(kShippedConfig), qPrintable(target));
        return {};
    }
    // Ports are taken only where the test names none: they come from a shared stock.
    QVariantMap all = settings;
    if (!all.contains(QStringLiteral("httpport")))
        all.insert(QStringLiteral("httpport"), TestPorts::take(1));
    if (!all.contains(QStringLiteral("ApiPort")))
        all.insert(QStringLiteral("ApiPort"), TestPorts::take(1));
    // Eleven ports are requested from the stock, but only the number that take() returns goes into
    // the file.
    if (!all.contains(QStringLiteral("port")))
        all.insert(QStringLiteral("port"), TestPorts::take(11));
    if (!all.contains(QStringLiteral("HttpAddress")))
        all.insert(QStringLiteral("HttpAddress"), QStringLiteral("127.0.0.1"));
    if (!all.contains(QStringLiteral("downloadDir")))
        all.insert(QStringLiteral("downloadDir"), target + QStringLiteral("/downloads"));
    if (!writeSettings(target, all))
        return {};
    return target;
}

bool ProgramSandbox::writeSettings(const QString &folder, const QVariantMap &settings)
{
    QSettings config(folder + QStringLiteral("/config.ini"), QSettings::IniFormat);
    // Keys that are not in settings keep their value in the file, so writeXmlCache() can add its
    // one key to a finished configuration.
    for (auto it = settings.begin(); it != settings.end(); ++it)
        config.setValue(it.key(), it.value());
    // QSettings writes lazily; sync() forces the write now, so that status() can report its
    // failure and a program started next reads the new values.
    config.sync();
    if (config.status() != QSettings::NoError) {
        qWarning("cannot write %s/config.ini", qPrintable(folder));
        return false;
    }
    return true;
}

QVariant ProgramSandbox::setting(const QString &folder, const QString &key)
{
    return QSettings(folder + QStringLiteral("/config.ini"), QSettings::IniFormat).value(key);
}

bool ProgramSandbox::writeXmlCache(const QString &folder, const QByteArray &document)
{
    // The settings store keeps the document compressed with qCompress.
    return writeSettings(folder, {{QStringLiteral("xmlCache"), qCompress(document)}});
}

QByteArray ProgramSandbox::configurationDocument(const QStringList &trackers)
{
    // Escaping keeps the XML well-formed when a tracker URL has a query: a?x=1&y=2 is stored as
    // a?x=1&amp;y=2.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<content>\n <trackerlist>"
           + trackers.join(QLatin1Char(',')).toHtmlEscaped().toUtf8() + "</trackerlist>\n</content>\n";
}

ProgramSandbox::CatalogueEntry ProgramSandbox::scanForCatalogue(const QString &dir, const QStringList &suffixes)
{
    CatalogueEntry entry{dir, {}, {}};
    // Hidden entries are included, and links to directories are not descended into.
    QDirIterator it(dir, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // A file counts by what follows its last dot, in lower case: Film.part1.MKV needs mkv,
        // without a dot, in suffixes.
        if (info.isDir())
            entry.directories.append(path);
        else if (suffixes.contains(info.suffix().toLower()))
            entry.mediaFiles.append(path);
    }
    // The iterator follows the file system's order, which may differ between machines; sorting
    // makes the entry repeatable.
    entry.directories.sort();
    entry.mediaFiles.sort();
    return entry;
}

bool ProgramSandbox::writeCatalogue(const QString &folder, const QList<CatalogueEntry> &entries)
{
    // Strings: a quint32 byte count and big-endian UTF-16; lists: a quint32 count, then each.
    const auto string = [](QByteArray &out, const QString &text) {
        // The prefix counts bytes, not characters: "ab" is written as 00 00 00 04 00 61 00 62.
        const quint32 bytes = quint32(text.size() * 2);
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((bytes >> shift) & 0xff));
        for (const QChar c : text) {
            out.append(char(c.unicode() >> 8));
            out.append(char(c.unicode() & 0xff));
        }
    };
    const auto count = [](QByteArray &out, quint32 value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((value >> shift) & 0xff));
    };
    QByteArray bytes;
    count(bytes, quint32(entries.size()));
    for (const CatalogueEntry &entry : entries) {
        // The order within a record is fixed: the lower-cased key, the directory as given, the
        // sub-directories, then the media files. No field carries a tag, so a reader can go by
        // position alone.
        string(bytes, entry.dir.toLower());
        string(bytes, entry.dir);
        for (const QStringList &list : {entry.directories, entry.mediaFiles}) {
            count(bytes, quint32(list.size()));
            for (const QString &item : list)
                string(bytes, item);
        }
    }
    QDir().mkpath(folder + QStringLiteral("/metadata"));
    QFile file(folder + QStringLiteral("/metadata/model.state"));
    // A short write counts as a failure, since a cut file would end in the middle of a record.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

uint ProgramSandbox::qt4StringHash(const QString &text)
{
    uint h = 0;
    for (const QChar c : text) {
        // Each character shifts the hash by four bits: "ab" gives 0x61, then 0x610 + 0x62 = 0x672.
        h = (h << 4) + c.unicode();
        // Bits 28 to 31 are folded into bits 5 to 8 and then cleared, so the next shift loses
        // nothing and the result stays below 0x10000000.
        const uint g = h & 0xf0000000;
        if (g)
            h ^= g >> 23;
        h &= ~g;
    }
    return h;
}

ProgramProcess *ProgramSandbox::start(const QString &folder, const QStringList &arguments,
                                      const QString &workingDirectory)
{
    const QString log = path(QStringLiteral("run%1.log").arg(++logs));
    // The identity must be read before the program starts. Read afterwards, it could already be
    // the new socket's, and waitUntilServing() would wait for a change that never comes.
    Run run{nullptr, socketIdentity(folder)};
    run.process = std::make_unique<ProgramProcess>(folder, arguments, env->environment(display), log,
                                                   workingDirectory);
    runs.push_back(std::move(run));
    return runs.back().process.get();
}

QString ProgramSandbox::socketPath(const QString &folder)
{
    return folder + QStringLiteral("/metadata/instance.socket");
}

ProgramSandbox::SocketIdentity ProgramSandbox::socketIdentity(const QString &folder)
{
    struct stat info = {};
    // With no socket the inode stays 0, which waitUntilServing() takes as not up yet.
    if (::stat(QFile::encodeName(socketPath(folder)).constData(), &info) != 0)
        return {};
    // The inode alone is not enough: a socket made right after another was removed may get
    // the same number.
    return {info.st_ino, qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

bool ProgramSandbox::waitUntilServing(ProgramProcess *process, int deadlineMs)
{
    SocketIdentity before;
    // A process this sandbox did not start leaves before at zero, so any socket in its folder
    // counts as new.
    for (const Run &run : runs) {
        if (run.process.get() == process)
            before = run.socketBefore;
    }
    const bool socketUp = QTest::qWaitFor(
        [&] {
            const SocketIdentity now = socketIdentity(process->folder());
            // A socket file left by a killed run still has the old identity and is passed over.
            // The end of the process also stops the wait, so the next check has to tell the two
            // outcomes apart.
            return (now.inode != 0 && !(now == before)) || !process->isRunning();
        },
        deadlineMs);
    if (!socketUp || !process->isRunning())
        return false;
    // A command line that is no command is only logged; its launch ends at once with 0.
    const Launch ping = launch(process->folder(), {QStringLiteral("ping")}, deadlineMs);
    // The run may have ended while the ping was under way, so it is checked once more.
    return ping.finished && ping.exitCode == 0 && process->isRunning();
}

QByteArray ProgramSandbox::Launch::describe() const
{
    // The deadline is reported first, because the exit values of a launch that was killed describe
    // the kill.
    QByteArray text = finished ? (crashed ? "crashed" : "exit code " + QByteArray::number(exitCode))
                               : QByteArray("did not end before its deadline");
    return text + "\n--- standard output ---\n" + output.right(3000) + "\n--- standard error ---\n"
        + error.right(3000);
}

ProgramSandbox::Launch ProgramSandbox::launch(const QString &folder, const QStringList &arguments,
                                              int deadlineMs, const QString &workingDirectory)
{
    QProcess process;
    process.setProcessEnvironment(env->environment(display));
    process.setWorkingDirectory(workingDirectory.isEmpty() ? folder : workingDirectory);
    process.start(folder + QStringLiteral("/zrim-source-server"), arguments);
    Launch result;
    // Events run meanwhile, and the launch's output is collected as it comes.
    result.finished = process.waitForStarted(10000)
        && QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, deadlineMs);
    // This covers a launch that never started as well as one that overran. The wait after the kill
    // lets the exit status and the last output settle before they are read below.
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    // This is also true after a kill at the deadline, so look at finished first.
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    result.output = process.readAllStandardOutput();
    result.error = process.readAllStandardError();
    return result;
}
