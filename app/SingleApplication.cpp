#include "app/SingleApplication.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaMethod>

#include <unistd.h>

namespace {

// A message is a 32-bit big-endian length and that many bytes of UTF-8;
// the receiver answers with one acknowledgement byte.
// A request sets the length's top bit; its answer is one status byte (acknowledgement for
// success, refusal for failure), a 32-bit big-endian length and that many bytes of UTF-8.
constexpr char acknowledgement = '\x06';
constexpr char refusal = '\x15';
constexpr quint32 requestFlag = 0x80000000u;
constexpr qint64 maxMessageBytes = 1 << 20;
constexpr qint64 maxAnswerBytes = 64 << 20;

QByteArray frame(quint32 header, const QByteArray &payload)
{
    QByteArray bytes;
    QDataStream(&bytes, QIODevice::WriteOnly) << header;
    return bytes + payload;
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

QString instanceName(const QString &appId)
{
    return QStringLiteral("%1-%2").arg(appId).arg(getuid());
}

} // namespace

SingleApplication::SingleApplication(const QString &appId, QObject *parent)
    : QObject(parent)
    , serverName(instanceName(appId))
    , lock(QDir(QDir::tempPath()).filePath(serverName + QStringLiteral(".lock")))
{
    // A live instance holds its lock for months: only a dead owner makes it stale.
    lock.setStaleLockTime(0);
}

SingleApplication::~SingleApplication() = default;

bool SingleApplication::isRunning()
{
    if (primary)
        return false;
    return !claim();
}

bool SingleApplication::claim()
{
    if (!lock.tryLock(0))
        return false;
    // The lock is ours, so a socket left under the name belongs to a dead instance.
    QLocalServer::removeServer(serverName);
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(serverName))
        qWarning() << Q_FUNC_INFO << "cannot listen on" << serverName << server->errorString();
    connect(server, &QLocalServer::newConnection, this, &SingleApplication::acceptConnections);
    primary = true;
    return true;
}

bool SingleApplication::sendMessage(const QString &message, int timeoutMs)
{
    if (primary)
        return false;
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    const QByteArray payload = message.toUtf8();
    if (!writeAll(socket, frame(quint32(payload.size()), payload), deadline))
        return false;
    if (!socket.waitForReadyRead(int(deadline.remainingTime())))
        return false;
    return socket.read(1) == QByteArray(1, acknowledgement);
}

SingleApplication::RequestResult SingleApplication::sendRequest(const QString &request, int timeoutMs,
                                                                bool *success, QString *answer)
{
    if (primary)
        return RequestResult::NotDelivered;
    const QByteArray payload = request.toUtf8();
    if (payload.size() > maxMessageBytes)
        return RequestResult::NotDelivered;
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return RequestResult::NotDelivered;
    if (!writeAll(socket, frame(requestFlag | quint32(payload.size()), payload), deadline))
        return RequestResult::NoAnswer;
    // The instance may take a while (publishing scans the directory); every wait counts
    // against the one deadline, so a stopped instance cannot hold the launch longer.
    QByteArray received;
    for (;;) {
        // A close seen before the read still leaves what came with it to be read.
        const bool closed = socket.state() != QLocalSocket::ConnectedState;
        received += socket.readAll();
        if (received.size() >= 5) {
            quint32 length = 0;
            QDataStream(received.mid(1, 4)) >> length;
            if (length > maxAnswerBytes || (received[0] != acknowledgement && received[0] != refusal))
                return RequestResult::NoAnswer;
            if (received.size() >= 5 + qint64(length)) {
                *success = received[0] == acknowledgement;
                *answer = QString::fromUtf8(received.mid(5, length));
                return RequestResult::Answered;
            }
        }
        if (closed || deadline.hasExpired())
            return RequestResult::NoAnswer;
        socket.waitForReadyRead(int(deadline.remainingTime()));
    }
}

void SingleApplication::acceptConnections()
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        readMessage(socket);
    }
}

void SingleApplication::readMessage(QLocalSocket *socket)
{
    if (socket->property("zrimTaken").toBool() || socket->bytesAvailable() < 4)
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
    socket->skip(4);
    const QString message = QString::fromUtf8(socket->read(length));
    // One message per connection: anything after it is not read.
    socket->setProperty("zrimTaken", true);
    if (isRequest) {
        auto *request = new RemoteRequest(socket, message, this);
        if (isSignalConnected(QMetaMethod::fromSignal(&SingleApplication::requestReceived)))
            emit requestReceived(request);
        else
            request->reply(false, QStringLiteral("The running instance takes no commands."));
        return;
    }
    socket->write(&acknowledgement, 1);
    socket->flush();
    socket->disconnectFromServer();
    emit messageReceived(message);
}

RemoteRequest::RemoteRequest(QLocalSocket *socket, const QString &text, QObject *parent)
    : QObject(parent)
    , socket(socket)
    , request(text)
{
}

RemoteRequest::~RemoteRequest()
{
    reply(false, QStringLiteral("The running instance did not handle the command."));
}

void RemoteRequest::reply(bool success, const QString &answer)
{
    if (answered)
        return;
    answered = true;
    if (socket && socket->state() == QLocalSocket::ConnectedState) {
        const QByteArray payload = answer.toUtf8();
        socket->write(QByteArray(1, success ? acknowledgement : refusal));
        socket->write(frame(quint32(payload.size()), payload));
        // Leaves once the answer is written; the launch reads it before it sees the close.
        socket->disconnectFromServer();
    }
    deleteLater();
}
