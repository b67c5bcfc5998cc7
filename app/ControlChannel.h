#pragma once

#include "app/InstanceFolder.h"
#include "app/InstanceLock.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QDeadlineTimer;
class QLocalSocket;
class QSocketNotifier;
class QTimer;
class RemoteRequest;

// The single-instance control channel of a program folder: one running instance per program
// folder, whatever the account, and the later launches that hand it their command line (a
// message) or a command that wants an answer (a request).
//
// The instance holds the folder's instance lock and listens on instance.socket beside it, both
// in the program folder's metadata/, which a start makes writable by its owner only. Only the instance's own
// account may connect to the socket, and the instance serves a connection only when the
// peer's credentials (SO_PEERCRED) are its own account's or root's. A later launch sends
// nothing to an instance that runs as another account, unless the launch is root's. Later
// launches never take the lock, so a command can never keep a start from starting.
//
// Works over any QCoreApplication, without widgets; the instance's side needs its event loop.
// A process has one channel per program folder (see InstanceLock).
class ControlChannel : public QObject
{
    Q_OBJECT

public:
    explicit ControlChannel(const QString &programFolder, QObject *parent = nullptr);
    ~ControlChannel() override;

    enum class Claim {
        Claimed, // this process is the instance now and receives messages and requests
        Running, // an instance of this account runs there: hand it the command line
        Refused, // errorString() says why: another account's instance runs there, the folder
                 // cannot be this account's, or the socket could not listen
    };
    // Only a start calls it. A start refused because an instance runs there writes nothing in
    // the program folder. Claiming again after Claimed changes nothing.
    Claim claim();

    enum class Reach {
        Reached,      // delivered (a message) or answered (a request)
        NoInstance,   // no instance runs in the folder
        OtherAccount, // the instance runs as another account; errorString() names it
        NoAnswer,     // an instance runs but took or answered nothing within the time
    };
    // Hands a start's command line to the running instance within the timeout.
    Reach sendMessage(const QString &message, int timeoutMs);
    // Sends a command and waits, at most timeoutMs in all, for the instance's answer
    // (requestReceived there); *success and *answer hold it when Reached.
    Reach sendRequest(const QString &request, int timeoutMs, bool *success, QString *answer);

    // True when an instance holds the folder's lock now. Never takes it. The instance itself
    // does not ask.
    bool isRunning();

    // The operator's line for the last Refused or OtherAccount.
    QString errorString() const { return error; }

signals:
    // A start's command line (sendMessage).
    void messageReceived(const QString &message);
    // A command that wants an answer (sendRequest). Without a receiver it is answered as
    // not handled at once.
    void requestReceived(RemoteRequest *request);

private:
    Claim refuse(const QString &why);
    Claim claimHeld(pid_t holder);
    QString prepareFolder();
    bool listen();
    void acceptConnections();
    void serve(int descriptor);
    void readMessage(QLocalSocket *socket, QPointer<QTimer> silence);

    std::unique_ptr<QLocalSocket> connectToInstance(const QDeadlineTimer &deadline, bool start, Reach *failure);
    std::unique_ptr<QLocalSocket> checkedInstance(int descriptor, bool start, Reach *failure);
    Reach otherAccount(uid_t account, bool start);
    std::optional<uid_t> instanceAccount(pid_t holder) const;

    QString programFolder;
    InstanceFolder folder;
    InstanceLock lock;
    int listener = -1;
    QSocketNotifier *notifier = nullptr;
    QString error;
};
