#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

// Where and how the program's log lines go: one line per message on standard error, each
// with its time, its level and its category, written with one system call so that the lines
// of different threads never mix. Two forms:
// - plain: "2025-01-31T12:34:56.789Z info zrim.core: HTTP service serving on port 3200"
//   (the time in UTC with milliseconds, the level: debug, info, warning, critical, fatal);
// - journal, when standard error is a stream of the systemd journal (JOURNAL_STREAM names
//   it): "<6>zrim.core: HTTP service serving on port 3200". The journal takes the level from
//   the syslog prefix (so journalctl -p warning works) and stamps every line itself.
// A message of several lines becomes as many log lines, each with the prefix. QT_MESSAGE_PATTERN,
// when set, replaces the form.
//
// Debug lines are off unless asked for: setDebugLines(true) turns them on for every zrim.*
// category (and uncategorised lines). Rules in QT_LOGGING_RULES (or QT_LOGGING_CONF) decide
// over both, for example QT_LOGGING_RULES="zrim.http.debug=true".
class LogOutput
{
public:
    enum class Form { Plain, Journal };

    // Installs the output and the default rules for the whole process. Call once, first
    // thing in main, before anything logs.
    static void install();
    static void setDebugLines(bool on);

    // The journal form when standard error is the stream that JOURNAL_STREAM
    // ("device:inode") names, else the plain one.
    static Form formOfStandardError();
    // The bytes written for one message, final line end included.
    static QByteArray format(Form form, QtMsgType type, const char *category, const QString &message,
                             const QDateTime &timeUtc);
};
