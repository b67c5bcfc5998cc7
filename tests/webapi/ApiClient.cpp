/*
 * Speaks HTTP to a listener on the loopback address and returns its answers, or its stream of
 * events, in parsed form. get() goes through send() and raw(), which opens a new connection per
 * request; events() keeps one connection open, and next() takes one event at a time from it. Both
 * wait in pump(), which adds received bytes to a buffer until a given check finds it complete, and
 * which keeps this thread's Qt events running meanwhile.
 */
#include "ApiClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace {

constexpr int answerDeadlineMs = 30000;

// Reads the status line and fields of an answer from the front of buffer; false while they
// are not all there.
bool takeHeader(QByteArray &buffer, int &status, QMap<QByteArray, QByteArray> &fields)
{
    // An incomplete header leaves the buffer untouched, so the call can be repeated when more
    // bytes have come.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    buffer.remove(0, end + 4);
    status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Splitting at line feeds leaves a carriage return, which trimmed() removes. Names are
        // stored in lower case since HTTP ignores their case; a repeated field keeps its last
        // value.
        fields.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    return true;
}

} // namespace

QByteArray ApiClient::host() const
{
    return "127.0.0.1:" + QByteArray::number(port);
}

QByteArray ApiClient::standardFields() const
{
    QByteArray fields = "Host: " + host() + "\r\n";
    if (!token.isEmpty())
        fields += "Authorization: Bearer " + token.toLatin1() + "\r\n";
    return fields;
}

ApiClient::Answer ApiClient::get(const QByteArray &target) const
{
    return send("GET", target);
}

ApiClient::Answer ApiClient::send(const QByteArray &method, const QByteArray &target, const QByteArray &body) const
{
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\n" + standardFields();
    if (!body.isEmpty())
        request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    return raw(request + "Connection: close\r\n\r\n" + body);
}

ApiClient::Answer ApiClient::raw(const QByteArray &request) const
{
    Answer answer;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return answer;
    socket.write(request);
    QByteArray buffer;
    bool header = false;
    const auto complete = [&] {
        // Parsed once only, because takeHeader() removes the header and a second call would search
        // the body.
        if (!header)
            header = takeHeader(buffer, answer.status, answer.fields);
        // Without a content-length the lookup gives 0 and the answer is complete with its header.
        return header && buffer.size() >= answer.fields.value("content-length").toLongLong();
    };
    pump(socket, buffer, complete, answerDeadlineMs);
    answer.body = buffer.left(answer.fields.value("content-length").toLongLong());
    return answer;
}

std::unique_ptr<ApiClient::Events> ApiClient::events() const
{
    auto stream = std::make_unique<Events>();
    stream->socket = std::make_unique<QTcpSocket>();
    stream->socket->connectToHost(QHostAddress::LocalHost, port);
    if (stream->socket->waitForConnected(5000))
        stream->socket->write("GET /api/v1/events HTTP/1.1\r\n" + standardFields() + "Accept: text/event-stream\r\n\r\n");
    return stream;
}

bool ApiClient::Events::isOpen() const
{
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

ApiClient::Events::Event ApiClient::Events::next(int deadlineMs)
{
    Event event;
    const auto complete = [&] {
        if (!headerRead)
            headerRead = takeHeader(buffer, statusCode, headerFields);
        const qsizetype end = headerRead ? buffer.indexOf("\n\n") : -1;
        if (end < 0)
            return false;
        for (const QByteArray &line : buffer.left(end).split('\n')) {
            if (line.startsWith("event: "))
                event.name = QString::fromUtf8(line.mid(7));
            else if (line.startsWith("id: "))
                event.id = line.mid(4).toULongLong();
            else if (line.startsWith("data: "))
                event.data = QJsonDocument::fromJson(line.mid(6)).object();
        }
        // Bytes after the blank line stay for the next call, so two events received together come
        // out one by one.
        buffer.remove(0, end + 2);
        return true;
    };
    if (socket)
        pump(*socket, buffer, complete, deadlineMs);
    return event;
}

bool ApiClient::pump(QTcpSocket &socket, QByteArray &buffer, const std::function<bool()> &complete, int deadlineMs)
{
    // The listener's answers come from the core on this thread: its events must go on.
    const QDeadlineTimer deadline(deadlineMs);
    while (!complete()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
        // A long wait here would hold up the listener, which needs the loop to come round to
        // processEvents().
        socket.waitForReadyRead(5);
        buffer += socket.readAll();
        // After the peer has closed nothing more can come, so the last bytes get one final check.
        if (socket.state() == QAbstractSocket::UnconnectedState && socket.bytesAvailable() == 0)
            return complete();
    }
    return true;
}
