#include "app/ControlChannel.h"

#include "app/AppLog.h"
#include "app/ControlFrame.h"
#include "app/LocalAccount.h"
#include "app/RemoteRequest.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QLocalSocket>
#include <QMetaMethod>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ControlFrame;

namespace {

constexpr char socketName[] = "instance.socket";
// A connection that has not brought its whole message by then is dropped, so that silent
// local clients cannot pile up in the instance.
constexpr int silentConnectionMs = 5000;
// After an accept failed for want of descriptors, the next try waits this long.
constexpr int acceptPauseMs = 1000;
// A launch that finds the lock held but nobody listening yet looks again this often.
constexpr int connectRetryMs = 50;

std::optional<uid_t> peerAccount(int descriptor)
{
    ucred peer = {};
    socklen_t size = sizeof peer;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return std::nullopt;
    return peer.uid;
}

bool isServed(uid_t account)
{
    return account == ::geteuid() || account == 0;
}

// Writes everything before the deadline; false when the other side does not take it.
bool writeAll(QLocalSocket &socket, const QByteArray &bytes, const QDeadlineTimer &deadline)
{
    socket.write(bytes);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    return true;
}

} // namespace

ControlChannel::ControlChannel(const QString &programFolder, QObject *parent)
    : QObject(parent)
    , programFolder(programFolder)
    , folder(programFolder + QStringLiteral("/metadata"))
    , lock(folder)
{
}

ControlChannel::~ControlChannel()
{
    if (listener < 0)
        return;
    delete notifier;
    // Still under the lock, so no new instance has put up its socket yet.
    ::unlinkat(folder.descriptor(), socketName, 0);
    ::close(listener);
}

ControlChannel::Claim ControlChannel::claim()
{
    if (listener >= 0)
        return Claim::Claimed;
    if (!folder.open(true))
        return refuse(QStringLiteral("Cannot open %1: %2").arg(folder.path(), qt_error_string(folder.errorNumber())));
    // Two starts at once: the one that loses the lock looks at the winner.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (const std::optional<pid_t> holder = lock.holder())
            return claimHeld(*holder);
        if (const QString problem = prepareFolder(); !problem.isEmpty())
            return refuse(problem);
        switch (lock.tryLock()) {
        case InstanceLock::Result::Taken:
            return listen() ? Claim::Claimed : Claim::Refused;
        case InstanceLock::Result::Failed:
            return refuse(lock.errorString());
        case InstanceLock::Result::Held:
            break;
        }
    }
    return refuse(QStringLiteral("Cannot take the lock in %1: it changes hands all the time").arg(folder.path()));
}

ControlChannel::Claim ControlChannel::refuse(const QString &why)
{
    error = why;
    return Claim::Refused;
}

ControlChannel::Claim ControlChannel::claimHeld(pid_t holder)
{
    const std::optional<uid_t> account = instanceAccount(holder);
    // An instance this process cannot see is asked through its socket, which tells its account.
    if (!account || *account == ::geteuid())
        return Claim::Running;
    otherAccount(*account, true);
    return Claim::Refused;
}

std::optional<uid_t> ControlChannel::instanceAccount(pid_t holder) const
{
    if (const std::optional<uid_t> account = processAccount(holder))
        return account;
    // The socket is made by the instance itself, so its owner is the instance's account.
    return folder.ownerOf(socketName);
}

QString ControlChannel::prepareFolder()
{
    // Root too: files of its own there would keep the owner's instance from writing them.
    if (folder.owner() != ::geteuid()) {
        return QStringLiteral("%1 belongs to account %2: the ZRIM Source Server can start there only as that account.")
            .arg(folder.path(), accountName(folder.owner()));
    }
    // Whoever may write in it could put up a lock or a socket of their own there; a folder
    // made by an earlier version under a umask of 002 is such a folder.
    if (folder.isWritableByOthers()) {
        if (!folder.restrictToOwner())
            return QStringLiteral("Cannot make %1 writable by its owner only: %2")
                .arg(folder.path(), qt_error_string(folder.errorNumber()));
        qCWarning(zrimApp) << Q_FUNC_INFO << "made" << folder.path() << "writable by its owner only";
    }
    return {};
}

bool ControlChannel::listen()
{
    const auto fail = [this](int cause, int descriptor) {
        error = QStringLiteral("Cannot listen for commands on %1/%2: %3")
                    .arg(folder.path(), QLatin1String(socketName), qt_error_string(cause));
        if (descriptor >= 0)
            ::close(descriptor);
        return false;
    };
    // The lock is ours, so a socket left there belongs to a dead instance.
    if (::unlinkat(folder.descriptor(), socketName, 0) != 0 && errno != ENOENT)
        return fail(errno, -1);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0)
        return fail(errno, -1);
    const sockaddr_un address = folder.socketAddress(socketName);
    // Nobody can connect before listen(), and from then on only this account can.
    if (::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::fchmodat(folder.descriptor(), socketName, 0600, 0) != 0 || ::listen(descriptor, 64) != 0)
        return fail(errno, descriptor);
    listener = descriptor;
    notifier = new QSocketNotifier(qintptr(listener), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &ControlChannel::acceptConnections);
    return true;
}

void ControlChannel::acceptConnections()
{
    for (;;) {
        const int descriptor = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors, most likely: try again in a while instead of spinning.
                qCWarning(zrimApp) << Q_FUNC_INFO << "cannot accept a command connection:" << qt_error_string(errno);
                notifier->setEnabled(false);
                QTimer::singleShot(acceptPauseMs, notifier, [this] { notifier->setEnabled(true); });
            }
            return;
        }
        const std::optional<uid_t> peer = peerAccount(descriptor);
        if (peer && isServed(*peer)) {
            serve(descriptor);
            continue;
        }
        qCWarning(zrimApp) << Q_FUNC_INFO << "refused a command connection of account"
                   << (peer ? accountName(*peer) : QStringLiteral("unknown"));
        ::close(descriptor);
    }
}

void ControlChannel::serve(int descriptor)
{
    auto *socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(qintptr(descriptor))) {
        ::close(descriptor);
        delete socket;
        return;
    }
    QPointer<QTimer> silence = new QTimer(socket);
    silence->setSingleShot(true);
    connect(silence, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    silence->start(silentConnectionMs);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, silence] { readMessage(socket, silence); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    readMessage(socket, silence);
}

void ControlChannel::readMessage(QLocalSocket *socket, QPointer<QTimer> silence)
{
    // Without its timer the connection has had its one message: anything after it is not read.
    if (!silence || socket->bytesAvailable() < 4)
        return;
    quint32 header = 0;
    QDataStream(socket->peek(4)) >> header;
    const bool isRequest = header & requestFlag;
    const quint32 length = header & ~requestFlag;
    if (length > maxMessageBytes) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < 4 + qint64(length))
        return;
    delete silence;
    socket->skip(4);
    const QString message = QString::fromUtf8(socket->read(length));
    if (isRequest) {
        auto *request = new RemoteRequest(socket, message, this);
        if (isSignalConnected(QMetaMethod::fromSignal(&ControlChannel::requestReceived)))
            emit requestReceived(request);
        else
            request->reply(false, QStringLiteral("The running instance takes no commands."));
        return;
    }
    socket->write(&acknowledgement, 1);
    socket->flush();
    socket->disconnectFromServer();
    // Nothing but the log says what became of it: the window and the updater only look for
    // what they know.
    qCInfo(zrimApp) << "A later launch handed on its command line:" << message;
    emit messageReceived(message);
}

bool ControlChannel::isRunning()
{
    return folder.open(false) && lock.holder().has_value();
}

std::unique_ptr<QLocalSocket> ControlChannel::connectToInstance(const QDeadlineTimer &deadline, bool start,
                                                                Reach *failure)
{
    if (!folder.open(false)) {
        const std::optional<uid_t> owner = folder.ownerOnDisk();
        *failure = folder.errorNumber() == EACCES && owner ? otherAccount(*owner, start) : Reach::NoInstance;
        return nullptr;
    }
    for (;;) {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (descriptor < 0) {
            *failure = Reach::NoAnswer;
            return nullptr;
        }
        const sockaddr_un address = folder.socketAddress(socketName);
        if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            return checkedInstance(descriptor, start, failure);
        const int cause = errno;
        ::close(descriptor);
        // Only the instance's own account may connect: the socket's owner.
        if (cause == EACCES || cause == EPERM) {
            *failure = otherAccount(folder.ownerOf(socketName).value_or(folder.owner()), start);
            return nullptr;
        }
        // No socket yet, nobody listening on it, or its queue full: an instance that holds
        // the lock is starting, stopping or busy.
        const bool running = lock.holder().has_value();
        if (!running || deadline.hasExpired()) {
            *failure = running ? Reach::NoAnswer : Reach::NoInstance;
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(qMin<qint64>(connectRetryMs, deadline.remainingTime())));
    }
}

std::unique_ptr<QLocalSocket> ControlChannel::checkedInstance(int descriptor, bool start, Reach *failure)
{
    // The listener's credentials: a socket put up by another account gets nothing, except
    // root's commands; a start hands its command line to its own account's instance only.
    const std::optional<uid_t> peer = peerAccount(descriptor);
    if (!peer || (*peer != ::geteuid() && (start || ::geteuid() != 0))) {
        ::close(descriptor);
        *failure = otherAccount(peer.value_or(folder.owner()), start);
        return nullptr;
    }
    auto socket = std::make_unique<QLocalSocket>();
    if (!socket->setSocketDescriptor(qintptr(descriptor))) {
        ::close(descriptor);
        *failure = Reach::NoAnswer;
        return nullptr;
    }
    return socket;
}

ControlChannel::Reach ControlChannel::otherAccount(uid_t account, bool start)
{
    const QString name = accountName(account);
    error = start ? QStringLiteral("The ZRIM Source Server already runs in %1 as account %2.").arg(programFolder, name)
                  : QStringLiteral("The ZRIM Source Server in %1 runs as account %2: run the command as that account.")
                        .arg(programFolder, name);
    return Reach::OtherAccount;
}

ControlChannel::Reach ControlChannel::sendMessage(const QString &message, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    Reach failure = Reach::NoInstance;
    const std::unique_ptr<QLocalSocket> socket = connectToInstance(deadline, true, &failure);
    if (!socket)
        return failure;
    const QByteArray payload = message.toUtf8();
    if (!writeAll(*socket, frame(quint32(payload.size()), payload), deadline)
        || !socket->waitForReadyRead(int(deadline.remainingTime())))
        return Reach::NoAnswer;
    return socket->read(1) == QByteArray(1, acknowledgement) ? Reach::Reached : Reach::NoAnswer;
}

ControlChannel::Reach ControlChannel::sendRequest(const QString &request, int timeoutMs, bool *success,
                                                  QString *answer)
{
    const QByteArray payload = request.toUtf8();
    if (payload.size() > maxMessageBytes)
        return Reach::NoAnswer;
    QDeadlineTimer deadline(timeoutMs);
    Reach failure = Reach::NoInstance;
    const std::unique_ptr<QLocalSocket> socket = connectToInstance(deadline, false, &failure);
    if (!socket)
        return failure;
    if (!writeAll(*socket, frame(requestFlag | quint32(payload.size()), payload), deadline))
        return Reach::NoAnswer;
    // The instance may take a while (publishing scans the directory); every wait counts
    // against the one deadline, so a stopped instance cannot hold the launch longer.
    QByteArray received;
    for (;;) {
        // A close seen before the read still leaves what came with it to be read.
        const bool closed = socket->state() != QLocalSocket::ConnectedState;
        received += socket->readAll();
        if (received.size() >= 5) {
            quint32 length = 0;
            QDataStream(received.mid(1, 4)) >> length;
            if (length > maxAnswerBytes || (received[0] != acknowledgement && received[0] != refusal))
                return Reach::NoAnswer;
            if (received.size() >= 5 + qint64(length)) {
                *success = received[0] == acknowledgement;
                *answer = QString::fromUtf8(received.mid(5, length));
                return Reach::Reached;
            }
        }
        if (closed || deadline.hasExpired())
            return Reach::NoAnswer;
        socket->waitForReadyRead(int(deadline.remainingTime()));
    }
}
