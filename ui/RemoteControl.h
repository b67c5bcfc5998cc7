#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>

class ControlCommand;
class MainWindow;

// Carries out the commands of later launches (ControlCommand) on the running program, as the
// window's new-directory form and directory menu would, and gives each a text answer:
// success with what was done or asked for, failure with a one-line reason.
class RemoteControl : public QObject
{
    Q_OBJECT

public:
    using Answer = std::function<void(bool success, const QString &text)>;

    explicit RemoteControl(MainWindow &window, QObject *parent = nullptr);

    // Answers every command exactly once; --exit answers, then ends the event loop with 0.
    void execute(const ControlCommand &command, const Answer &answer);

    // One "name: value" line per figure.
    QString statusText() const;

    // Why dir cannot be published ("Not a directory: DIR", "Can't read DIR: REASON" with the
    // system's reason); empty when it can.
    static QString publishRefusal(const QString &dir);

private:
    void publish(const QString &dir, const Answer &answer);
    void update(const QString &dir, const Answer &answer);
    void remove(const QString &dir, const Answer &answer);
    void links(const QString &type, const QString &dir, const Answer &answer);
    // Runs what the window's "Start service" (start) or "Stop service" runs; a start is
    // answered once the server listens or has failed to open its port.
    void setService(bool start, const Answer &answer);
    int mediaFileCount(const QString &dir) const;

    MainWindow &window;
    QElapsedTimer uptime;
};
