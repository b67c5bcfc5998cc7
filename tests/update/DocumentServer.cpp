/*
 * Serves canned HTTP replies: a socket gathers request bytes until the header ends, receives the
 * answer chosen by request number, and is then closed. Setting a new list restarts the numbering,
 * so the next request gets its first answer.
 */
#include "DocumentServer.h"

#include <QTcpSocket>

DocumentServer::DocumentServer()
{
    connect(&server, &QTcpServer::newConnection, this, &DocumentServer::accept);
    // Port 0 lets the system pick a free port, which url() reads back.
    server.listen(QHostAddress::LocalHost, 0);
}

QString DocumentServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
}

void DocumentServer::setAnswers(const QList<Answer> &list)
{
    answers = list;
    requests = 0;
}

void DocumentServer::accept()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void DocumentServer::answer(QTcpSocket *socket)
{
    // The request is complete at its empty line; its content does not matter here.
    const QByteArray seen = socket->property("seen").toByteArray() + socket->readAll();
    // A request may arrive in several pieces, so the bytes so far are kept on the socket between
    // readyRead signals.
    socket->setProperty("seen", seen);
    if (!seen.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);
    ++requests;
    // With two answers, requests 1, 2 and 3 take indexes 0, 1 and 1.
    const Answer reply = answers.isEmpty() ? Answer{404, {}, false}
                                           : answers.at(qMin(requests, int(answers.size())) - 1);
    // A silent request still counts, and its connection stays open.
    if (reply.silent)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n"
                      "Content-Type: text/xml\r\nConnection: close\r\nContent-Length: "
                      + QByteArray::number(reply.body.size()) + "\r\n\r\n";
    socket->write(head + reply.body);
    socket->disconnectFromHost();
}
