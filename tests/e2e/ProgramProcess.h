#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

// One run of the real program. Its standard output and error go together into a log file
// (a pipe that nobody reads while a test waits on a client would stall the program), which
// the test reads as it grows.
class ProgramProcess
{
public:
    // Runs folder's copy of the program in the environment, in workingDirectory (the program
    // folder when empty).
    ProgramProcess(const QString &folder, const QStringList &arguments, const QProcessEnvironment &env,
                   const QString &logPath, const QString &workingDirectory = QString());
    ~ProgramProcess();

    QString folder() const { return programFolder; }
    qint64 processId() const;
    bool isRunning() const;

    QByteArray log() const;
    // The last bytes of the log, for failure messages.
    QByteArray tail(int bytes = 6000) const;
    // Waits until text appears in the log at or after position from; where it starts, or -1
    // when the deadline passed or the program ended without writing it.
    qsizetype waitForLog(const QByteArray &text, int deadlineMs, qsizetype from = 0) const;
    qsizetype logSize() const;

    // SIGTERM and wait for the end; true when it ended by itself with exit code 0.
    bool terminate(int deadlineMs);
    // SIGKILL and wait for the end.
    void kill();
    // Waits for the end; true when it ended by itself in time.
    bool waitForEnd(int deadlineMs);
    // Meaningful once it has ended.
    bool crashed() const;
    int exitCode() const;

private:
    QString programFolder;
    QString logPath;
    std::unique_ptr<QProcess> process;
};
