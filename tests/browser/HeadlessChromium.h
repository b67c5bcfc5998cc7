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
    // A text as a JavaScript string literal, to put into an expression.
    static QString literal(const QString &text);

    // Starts the browser and attaches to its first tab. False, with the reason in error(),
    // when it cannot be started or does not answer. language (such as "zh-CN") is the one the
    // browser asks pages for (navigator.languages, Accept-Language); its own default when
    // empty.
    bool start(int deadlineMs, const QString &language = QString());
    QString error() const { return m_error; }

    // Sends a command to the tab (or to the browser itself when toBrowser is set) and waits
    // for its answer: the "result" object, or an object with "error" when the command failed
    // or no answer came before the deadline. Events that arrive meanwhile are kept.
    QJsonObject call(const QString &method, const QJsonObject &params = {}, int deadlineMs = 20000,
                     bool toBrowser = false);
    // The value of a JavaScript expression in the tab, promises awaited; an undefined value
    // when it threw or did not finish in time (see error()).
    QJsonValue evaluate(const QString &expression, int deadlineMs = 20000);

    // Evaluates the expression until its value is truthy (in JavaScript's sense) and returns
    // that value; an undefined value when the deadline passed first (error() says the last
    // failure, if the expression threw).
    QJsonValue waitFor(const QString &expression, int deadlineMs);
    // A real click of the left mouse button on the middle of the first element the CSS
    // selector finds, scrolled into view first, as a user's click: with the user activation
    // that clipboard writes and media playback ask for. False when there is no such element
    // or another one covers its middle (error() says which).
    bool click(const QString &selector);
    // Writes the page as a PNG file of width × height CSS pixels (the whole page's height
    // when it is taller and wholePage is set).
    bool screenshot(const QString &path, int width, int height, bool wholePage = false);

    // The parameters of every event of that method received so far, in order.
    QList<QJsonObject> events(const QString &method) const;
    // What the browser wrote to its standard error (its own diagnostics), for a failure message.
    QByteArray diagnostics() const;

private:
    bool send(const QJsonObject &message);
    // Reads whatever has arrived within the deadline and files the complete messages.
    void receive(int deadlineMs);
    void file(const QByteArray &message);

    std::unique_ptr<QTemporaryDir> m_home;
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
