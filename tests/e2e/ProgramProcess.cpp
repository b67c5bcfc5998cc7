/*
 * Runs one copy of the server and watches it from outside, through its process state and its log
 * file. The constructor starts it with both channels appended to the log, and waitForLog() polls
 * that file until a text appears or the run ends. terminate() and kill() signal the process by its
 * id and wait, after which crashed() and exitCode() tell how it ended.
 */
#include "ProgramProcess.h"

#include <QFile>
#include <QTest>

#include <csignal>

ProgramProcess::ProgramProcess(const QString &folder, const QStringList &arguments, const QProcessEnvironment &env,
                               const QString &logPath, const QString &workingDirectory)
    : programFolder(folder)
    , logPath(logPath)
    , process(std::make_unique<QProcess>())
{
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(workingDirectory.isEmpty() ? folder : workingDirectory);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps what an earlier run left in the same file, so offsets into it stay valid.
    process->setStandardOutputFile(logPath, QIODevice::Append);
    process->start(folder + QStringLiteral("/zrim-source-server"), arguments);
    process->waitForStarted(10000);
}

ProgramProcess::~ProgramProcess()
{
    if (process->state() != QProcess::NotRunning)
        kill();
}

qint64 ProgramProcess::processId() const
{
    return process->processId();
}

bool ProgramProcess::isRunning() const
{
    // Reaps a program that ended meanwhile, so that the answer is current.
    process->waitForFinished(0);
    return process->state() == QProcess::Running;
}

QByteArray ProgramProcess::log() const
{
    QFile file(logPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qsizetype ProgramProcess::logSize() const
{
    return qsizetype(QFile(logPath).size());
}

QByteArray ProgramProcess::tail(int bytes) const
{
    return "--- end of the program's log (" + logPath.toUtf8() + ") ---\n" + log().right(bytes);
}

qsizetype ProgramProcess::waitForLog(const QByteArray &text, int deadlineMs, qsizetype from) const
{
    qsizetype found = -1;
    const auto seen = [&] {
        // The whole file is read again at each poll, and from is a byte offset into it. Passing an
        // earlier logSize() skips old lines: with from 500, a match at 480 is ignored.
        found = log().indexOf(text, from);
        return found >= 0;
    };
    (void)QTest::qWaitFor([&] { return seen() || !isRunning(); }, deadlineMs);
    // A line written just before the end still counts.
    return found >= 0 ? found : (seen() ? found : -1);
}

bool ProgramProcess::terminate(int deadlineMs)
{
    // processId() is 0 once the process has ended, and signalling process 0 would hit the test's
    // own process group, so this check must come before the signal.
    if (process->state() == QProcess::NotRunning)
        return !crashed() && exitCode() == 0;
    ::kill(pid_t(process->processId()), SIGTERM);
    // A program that outlives the deadline is left running; kill() or the destructor ends it.
    return waitForEnd(deadlineMs) && !crashed() && exitCode() == 0;
}

void ProgramProcess::kill()
{
    if (process->state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process->processId()), SIGKILL);
    process->waitForFinished(10000);
}

bool ProgramProcess::waitForEnd(int deadlineMs)
{
    return QTest::qWaitFor([this] { return !isRunning(); }, deadlineMs);
}

bool ProgramProcess::crashed() const
{
    return process->exitStatus() == QProcess::CrashExit;
}

int ProgramProcess::exitCode() const
{
    return process->exitCode();
}
