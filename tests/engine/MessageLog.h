#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every debug and warning line while it exists (one at a time), so that tests
// can check the engine's log and wait for a line to appear.
class MessageLog
{
public:
    MessageLog();
    ~MessageLog();
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;

    const QStringList &lines() const { return recorded; }
    // Which of the endings the lines end with, one entry per matching line, in order.
    QStringList matching(const QStringList &endings) const;
    // How many lines contain the text.
    int count(const QString &text) const;

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QtMessageHandler previous = nullptr;
    QStringList recorded;
};
