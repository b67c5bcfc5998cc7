/*
 * Sends a command's answer back over the connection it came on, with the destructor using the same
 * path as a last resort.
 */
#include "app/RemoteRequest.h"

#include "app/ControlFrame.h"

#include <QLocalSocket>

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
    // The launch may have gone by now; its answer is then dropped, yet the request still counts as
    // answered.
    if (socket && socket->state() == QLocalSocket::ConnectedState) {
        const QByteArray payload = answer.toUtf8();
        socket->write(QByteArray(1, success ? ControlFrame::acknowledgement : ControlFrame::refusal));
        // "ok" goes out as length 00 00 00 02, then its two bytes.
        socket->write(ControlFrame::frame(quint32(payload.size()), payload));
        // Leaves once the answer is written; the launch reads it before it sees the close.
        socket->disconnectFromServer();
    }
    deleteLater();
}
