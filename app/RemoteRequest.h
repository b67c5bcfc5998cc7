#pragma once

#include <QObject>
#include <QPointer>

class QLocalSocket;

// A command of a later launch that waits for an answer from the running instance. It is
// answered once, through reply(), now or later; a request destroyed unanswered answers that
// it was not handled. It deletes itself once answered.
class RemoteRequest : public QObject
{
    Q_OBJECT

public:
    ~RemoteRequest() override;

    QString text() const { return request; }
    // Sends the answer; success tells the launch to exit 0, failure 1. Later calls do nothing.
    void reply(bool success, const QString &answer);
    bool isAnswered() const { return answered; }

private:
    friend class ControlChannel;
    RemoteRequest(QLocalSocket *socket, const QString &text, QObject *parent);

    QPointer<QLocalSocket> socket;
    QString request;
    bool answered = false;
};
