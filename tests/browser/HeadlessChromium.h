#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// Debian's Chromium, headless, driven through the DevTools protocol over a pair of pipes
// (--remote-debugging-pipe: commands in on descriptor 3, answers and events out on 4, each
// message JSON ended by a NUL byte), so nothing listens on a port. It runs with a fresh
// profile, cache and home of its own, none of the network services a browser starts by
// itself, and media that play without a gesture. Every wait has a deadline.
class HeadlessChromium
{
public:
    HeadlessChromium();
    // Closes the browser, and kills it when it does not end in time.
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium &) = delete;
    HeadlessChromium &operator=(const HeadlessChromium &) = delete;

    // The browser's path; empty when it is not installed.
    static QString executable();

    // Starts the browser and attaches to its first tab. False, with the reason in error(),
    // when it cannot be started or does not answer.
    bool start(int deadlineMs);
    QString error() const { return m_error; }

    // Sends a command to the tab (or to the browser itself when toBrowser is set) and waits
    // for its answer: the "result" object, or an object with "error" when the command failed
    // or no answer came before the deadline. Events that arrive meanwhile are kept.
    QJsonObject call(const QString &method, const QJsonObject &params = {}, int deadlineMs = 20000,
                     bool toBrowser = false);
    // The value of a JavaScript expression in the tab, promises awaited; an undefined value
    // when it threw or did not finish in time (see error()).
    QJsonValue evaluate(const QString &expression, int deadlineMs = 20000);

    // The parameters of every event of that method received so far, in order.
    QList<QJsonObject> events(const QString &method) const;
    // What the browser wrote to its standard error (its own diagnostics), for a failure message.
    QByteArray diagnostics() const;

private:
    bool send(const QJsonObject &message);
    // Reads whatever has arrived within the deadline and files the complete messages.
    void receive(int deadlineMs);
    void file(const QByteArray &message);

    QTemporaryDir m_home;
    std::unique_ptr<QProcess> m_process;
    int m_commands = -1; // the browser's end of the command pipe is read there
    int m_answers = -1;
    int m_lastId = 0;
    bool m_ended = false;
    QString m_session;
    QString m_error;
    QByteArray m_pending;
    QList<QJsonObject> m_replies;
    QList<QJsonObject> m_events;
};
