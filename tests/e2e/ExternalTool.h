#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// A program no one here wrote (curl, ffprobe, aria2c, ...), run with a deadline.
class ExternalTool
{
public:
    struct Result
    {
        bool started = false;
        bool finished = false; // ended by itself before the deadline (a crash counts as ended)
        bool crashed = false;
        int exitCode = -1;
        QByteArray output;
        QByteArray error;

        bool succeeded() const { return finished && !crashed && exitCode == 0; }
        // The command and what it printed, for a failure message.
        QByteArray describe() const;
        QString command;
    };

    // The tool's path on PATH; empty when it is not installed.
    static QString find(const QString &name);
    // The message for a missing tool; empty when all are there.
    static QString missing(const QStringList &names);

    // Runs to the end or to the deadline (then it is killed). Both channels are collected.
    static Result run(const QString &name, const QStringList &arguments, int deadlineMs,
                      const QString &workingDirectory = QString());

    // The same, started now and waited for later, so that several run side by side.
    ExternalTool(const QString &name, const QStringList &arguments,
                 const QString &workingDirectory = QString());
    ~ExternalTool();
    bool isRunning() const;
    // Waits (letting events run) until it ends or the deadline passes; kills it then.
    Result wait(int deadlineMs);
    // SIGTERM, then SIGKILL when it does not end within a few seconds.
    Result stop();
    qint64 processId() const;

private:
    Result collect(bool finished);

    std::unique_ptr<QProcess> process;
    QString commandText;
};
