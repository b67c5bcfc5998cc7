#pragma once

#include <QObject>
#include <QLockFile>
#include <QPointer>


class QLocalServer;
class QLocalSocket;

// A command of a later launch that waits for an answer from the running instance. It is
// answered once, through reply(), now or later; a request destroyed unanswered answers that
// it was not handled. It deletes itself once answered.
class RemoteRequest : public QObject
{
    Q_OBJECT

public:
    ~RemoteRequest() override;

    QString text() const { return request; }
    // Sends the answer; success tells the launch to exit 0, failure 1. Later calls do nothing.
    void reply(bool success, const QString &answer);
    bool isAnswered() const { return answered; }

private:
    friend class SingleApplication;
    RemoteRequest(QLocalSocket *socket, const QString &text, QObject *parent);

    QPointer<QLocalSocket> socket;
    QString request;
    bool answered = false;
};

// Makes a process the only running instance per user, under an application id, over any
// QCoreApplication (no widget is needed). The instance that first claims the id's lock file
// listens on a local socket; later launches deliver a text to it. A lock left by a crashed
// instance is taken over.
class SingleApplication : public QObject
{
    Q_OBJECT

public:
    explicit SingleApplication(const QString &appId, QObject *parent = nullptr);
    ~SingleApplication() override;

    // True when another instance holds the id. When none does, this process claims the
    // id and starts receiving messages, and the answer is false.
    bool isRunning();

    // Delivers the text to the running instance; true once it acknowledged receipt
    // within the timeout.
    bool sendMessage(const QString &message, int timeoutMs);

    enum class RequestResult {
        Answered, // *success and *answer hold the running instance's answer
        NotDelivered, // no running instance took the request
        NoAnswer, // delivered, but no complete answer came within the timeout
    };
    // Sends a command to the running instance and waits, at most timeoutMs in all, for its
    // answer (requestReceived there).
    RequestResult sendRequest(const QString &request, int timeoutMs, bool *success, QString *answer);

signals:
    void messageReceived(const QString &message);
    // A command that wants an answer (sendRequest). Without a receiver it is answered as
    // not handled at once.
    void requestReceived(RemoteRequest *request);

private:
    bool claim();
    void acceptConnections();
    void readMessage(QLocalSocket *socket);

    QString serverName;
    QLockFile lock;
    bool primary = false;
    QLocalServer *server = nullptr;
};
