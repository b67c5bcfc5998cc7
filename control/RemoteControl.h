#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class ControlCommand;
class SourceServerCore;
struct FileFailure;
struct StatusFigures;

// Carries out the commands of later launches (ControlCommand) on the running program through
// its core, and gives each a text answer: success with what was done or asked for, failure
// with the reason (a publish or an update also names, a line each, the files it could not
// publish).
class RemoteControl : public QObject
{
    Q_OBJECT

public:
    using Answer = std::function<void(bool success, const QString &text)>;

    explicit RemoteControl(SourceServerCore &core, QObject *parent = nullptr);

    // Answers every command exactly once; --exit answers, then ends the event loop with 0.
    void execute(const ControlCommand &command, const Answer &answer);

    // One "name: value" line per figure.
    static QString statusText(const StatusFigures &figures);
    // One "FILE: REASON" line per file; empty when none failed.
    static QString failuresText(const QList<FileFailure> &failures);

private:
    void links(const QString &type, const QString &dir, const Answer &answer);
    // A start is answered once the server listens or has failed to open its port.
    void startService(const Answer &answer);
    void stopService(const Answer &answer);

    SourceServerCore &core;
};
