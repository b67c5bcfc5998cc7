/*
 * Runs a command-line program as a child process with bounded waits and turns its end into a
 * Result. The constructor starts it, then wait() or stop() brings it to an end and both finish in
 * collect(), which takes the exit state and the output. A process still alive at destruction is
 * killed.
 */
#include "ExternalTool.h"

#include <QStandardPaths>
#include <QTest>

namespace {

// Applies to each wait after a signal, so stop() can block for twice this long: once after
// terminate() and once after kill().
constexpr int kStopGraceMs = 5000;

} // namespace

QByteArray ExternalTool::Result::describe() const
{
    QByteArray text = command.toUtf8();
    if (!started)
        return text + ": could not be started";
    text += finished ? (crashed ? ": crashed" : ": exit code " + QByteArray::number(exitCode))
                     : QByteArray(": did not end before its deadline");
    // The end of what it said is where the reason is.
    if (!output.isEmpty())
        text += "\n--- output ---\n" + output.right(3000);
    if (!error.isEmpty())
        text += "\n--- error ---\n" + error.right(3000);
    return text;
}

QString ExternalTool::find(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

QString ExternalTool::missing(const QStringList &names)
{
    QStringList absent;
    for (const QString &name : names) {
        if (find(name).isEmpty())
            absent.append(name);
    }
    if (absent.isEmpty())
        return {};
    return absent.join(QStringLiteral(", ")) + QStringLiteral(" missing: scripts/install-deps --test installs them");
}

ExternalTool::Result ExternalTool::run(const QString &name, const QStringList &arguments, int deadlineMs,
                                       const QString &workingDirectory)
{
    ExternalTool tool(name, arguments, workingDirectory);
    return tool.wait(deadlineMs);
}

ExternalTool::ExternalTool(const QString &name, const QStringList &arguments, const QString &workingDirectory)
    : process(std::make_unique<QProcess>())
{
    const QString path = find(name);
    commandText = name + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    if (!workingDirectory.isEmpty())
        process->setWorkingDirectory(workingDirectory);
    // A tool that was not found is started by its bare name anyway; the failure then shows up as
    // started being false in the Result.
    process->setProgram(path.isEmpty() ? name : path);
    process->setArguments(arguments);
    process->start();
    // Blocks so that processId() is usable once the constructor returns. A failed start is not
    // reported here.
    process->waitForStarted(10000);
}

ExternalTool::~ExternalTool()
{
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(kStopGraceMs);
    }
}

bool ExternalTool::isRunning() const
{
    return process->state() == QProcess::Running;
}

qint64 ExternalTool::processId() const
{
    return process->processId();
}

ExternalTool::Result ExternalTool::wait(int deadlineMs)
{
    // Events run meanwhile: the program under test and other tools keep being served.
    const bool ended = QTest::qWaitFor([this] { return process->state() == QProcess::NotRunning; }, deadlineMs);
    if (!ended) {
        process->kill();
        process->waitForFinished(kStopGraceMs);
    }
    return collect(ended);
}

ExternalTool::Result ExternalTool::stop()
{
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(kStopGraceMs)) {
            process->kill();
            process->waitForFinished(kStopGraceMs);
        }
    }
    // Passes true even when SIGKILL was needed. A tool that dies from the signal counts as
    // crashed, so succeeded() holds only if it handles SIGTERM and exits with 0.
    return collect(true);
}

ExternalTool::Result ExternalTool::collect(bool finished)
{
    Result result;
    result.command = commandText;
    result.started = process->error() != QProcess::FailedToStart;
    // A tool killed at its deadline has finished false but crashed true, which is why describe()
    // looks at finished first.
    result.finished = finished && result.started;
    result.crashed = process->exitStatus() == QProcess::CrashExit;
    result.exitCode = process->exitCode();
    // Reading empties the buffers, so a second wait() or stop() returns a Result without this
    // output.
    result.output = process->readAllStandardOutput();
    result.error = process->readAllStandardError();
    return result;
}
