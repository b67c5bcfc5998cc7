#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QTcpSocket>

#include <functional>
#include <memory>

// A plain HTTP/1.1 client for the remote-control listener on 127.0.0.1: every request is
// written exactly as given (any Host, Origin or Authorization field, or none), on a fresh
// connection, and the answer read whole by its Content-Length. It waits with this thread's
// events running, so a listener whose core lives on this thread can answer.
class ApiClient
{
public:
    struct Answer
    {
        int status = 0; // 0 when nothing came
        QMap<QByteArray, QByteArray> fields; // names in lower case
        QByteArray body;
        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
        QString error() const { return json().value(QStringLiteral("error")).toString(); }
    };

    explicit ApiClient(quint16 port) : port(port) {}

    // The fields the requests carry unless told otherwise: Host 127.0.0.1:PORT and the token.
    void setToken(const QString &text) { token = text; }
    QByteArray host() const;

    Answer get(const QByteArray &target) const;
    Answer send(const QByteArray &method, const QByteArray &target, const QByteArray &body = {}) const;
    // The request exactly as given; no field added.
    Answer raw(const QByteArray &request) const;
    QByteArray standardFields() const;

    // An events stream: events read as they come.
    class Events
    {
    public:
        struct Event
        {
            QString name;
            quint64 id = 0; // 0 when it has none
            QJsonObject data;
        };
        bool isOpen() const;
        // The answer's status and fields, once the first event has been read.
        int status() const { return statusCode; }
        const QMap<QByteArray, QByteArray> &fields() const { return headerFields; }
        // The next event within the deadline; an event named "" when none came.
        Event next(int deadlineMs);

    private:
        friend class ApiClient;
        std::unique_ptr<QTcpSocket> socket;
        QByteArray buffer;
        bool headerRead = false;
        int statusCode = 0;
        QMap<QByteArray, QByteArray> headerFields;
    };
    std::unique_ptr<Events> events() const;

    // Reads into buffer until complete() holds, the connection ends or the deadline passes,
    // running this thread's events meanwhile; whether complete() holds.
    static bool pump(QTcpSocket &socket, QByteArray &buffer, const std::function<bool()> &complete, int deadlineMs);

private:
    quint16 port;
    QString token;
};
