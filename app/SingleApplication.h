#pragma once

#include <QApplication>
#include <QLockFile>
#include <QPointer>


class QLocalServer;
class QLocalSocket;
class QWidget;

// A QApplication that is the only running instance per user, under an application id.
// The instance that first claims the id's lock file listens on a local socket; later
// launches deliver a text to it. A lock left by a crashed instance is taken over.
class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    SingleApplication(const QString &appId, int &argc, char **argv);
    ~SingleApplication() override;

    // True when another instance holds the id. When none does, this process claims the
    // id and starts receiving messages, and the answer is false.
    bool isRunning();

    // Delivers the text to the running instance; true once it acknowledged receipt
    // within the timeout.
    bool sendMessage(const QString &message, int timeoutMs);

    // The window that is un-minimised, raised and activated on messages.
    void setActivationWindow(QWidget *window, bool activateOnMessage = true);

public slots:
    // Takes the minimised state off the activation window, raises and focuses it;
    // a hidden window stays hidden.
    void activateWindow();

signals:
    void messageReceived(const QString &message);

private:
    bool claim();
    void acceptConnections();
    void readMessage(QLocalSocket *socket);

    QString serverName;
    QLockFile lock;
    bool primary = false;
    QLocalServer *server = nullptr;
    QPointer<QWidget> activationWindow;
};
