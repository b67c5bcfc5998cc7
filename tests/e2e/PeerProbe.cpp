/*
 * Sends one BitTorrent handshake over TCP and judges the listener by the start of its reply, with
 * connecting and reading sharing one deadline.
 */
#include "PeerProbe.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

PeerProbe::Answer PeerProbe::ask(int port, const QByteArray &infoHash, int deadlineMs)
{
    QDeadlineTimer deadline(deadlineMs);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return socket.error() == QAbstractSocket::ConnectionRefusedError ? Answer::NotSeeding : Answer::NoAnswer;
    // pstrlen, pstr, eight reserved bytes, info-hash, peer id.
    const QByteArray handshake = QByteArray(1, char(19)) + "BitTorrent protocol" + QByteArray(8, '\0') + infoHash
        + QByteArray("-ZT0001-e2eprobe0000");
    socket.write(handshake);
    QByteArray answer;
    // 48 bytes reach to the end of the info-hash: 1 + 19 + 8 + 20. The hash starts at 28, and the
    // peer id after it is not needed.
    while (answer.size() < 48 && !deadline.hasExpired()) {
        // A closed socket can still hold unread bytes.
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        socket.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 500)));
        answer += socket.readAll();
    }
    if (answer.size() >= 48)
        return answer.mid(28, 20) == infoHash ? Answer::Seeding : Answer::NotSeeding;
    return socket.state() == QAbstractSocket::ConnectedState ? Answer::NoAnswer : Answer::NotSeeding;
}
