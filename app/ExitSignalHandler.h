#pragma once

#include <QObject>

// Turns SIGTERM and SIGINT into an orderly end of the event loop. The handlers only
// restore the default disposition (so a second signal is not caught) and write the
// signal number to a pipe; the GUI thread reads it, logs and asks the loop to exit 0.
class ExitSignalHandler : public QObject
{
    Q_OBJECT

public:
    explicit ExitSignalHandler(QObject *parent = nullptr);
    ~ExitSignalHandler() override;

private:
    void readSignal();
};
