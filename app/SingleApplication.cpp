#include "app/SingleApplication.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

#include <unistd.h>

namespace {

// A message is a 32-bit big-endian length and that many bytes of UTF-8;
// the receiver answers with one acknowledgement byte.
constexpr char acknowledgement = '\x06';
constexpr qint64 maxMessageBytes = 1 << 20;

QString instanceName(const QString &appId)
{
    return QStringLiteral("%1-%2").arg(appId).arg(getuid());
}

} // namespace

SingleApplication::SingleApplication(const QString &appId, int &argc, char **argv)
    : QApplication(argc, argv)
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
    QByteArray frame;
    QDataStream(&frame, QIODevice::WriteOnly) << quint32(payload.size());
    frame += payload;
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    if (!socket.waitForReadyRead(int(deadline.remainingTime())))
        return false;
    return socket.read(1) == QByteArray(1, acknowledgement);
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
    if (socket->bytesAvailable() < 4)
        return;
    quint32 length = 0;
    QDataStream(socket->peek(4)) >> length;
    if (length > maxMessageBytes) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < 4 + qint64(length))
        return;
    socket->skip(4);
    const QString message = QString::fromUtf8(socket->read(length));
    socket->write(&acknowledgement, 1);
    socket->flush();
    socket->disconnectFromServer();
    emit messageReceived(message);
}

void SingleApplication::setActivationWindow(QWidget *window, bool activateOnMessage)
{
    activationWindow = window;
    disconnect(this, &SingleApplication::messageReceived, this, &SingleApplication::activateWindow);
    if (activateOnMessage)
        connect(this, &SingleApplication::messageReceived, this, &SingleApplication::activateWindow);
}

void SingleApplication::activateWindow()
{
    if (!activationWindow)
        return;
    activationWindow->setWindowState(activationWindow->windowState() & ~Qt::WindowMinimized);
    activationWindow->raise();
    activationWindow->activateWindow();
}
