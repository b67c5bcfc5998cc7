#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <vector>

class QTcpSocket;

// A small HTTP server on 127.0.0.1 that answers every GET with the next answer of its
// list (the last one repeats), so that a test controls what a fetch receives: a document,
// an error status, an oversized body, or no answer at all.
class DocumentServer : public QObject
{
    Q_OBJECT

public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
        // Accept the request and never answer.
        bool silent = false;
    };

    DocumentServer();
    bool isListening() const { return server.isListening(); }
    QString url(const QString &path = QStringLiteral("/config.xml")) const;
    // Also starts counting requests from zero.
    void setAnswers(const QList<Answer> &answers);
    void setDocument(const QByteArray &body) { setAnswers({{200, body, false}}); }
    int requestCount() const { return requests; }

private:
    void accept();
    void answer(QTcpSocket *socket);

    QTcpServer server;
    QList<Answer> answers;
    int requests = 0;
};
