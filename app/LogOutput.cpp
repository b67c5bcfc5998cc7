#include "app/LogOutput.h"

#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set once by install(), before the handler can run; only read after.
LogOutput::Form outputForm = LogOutput::Form::Plain;
bool patternGiven = false;

const char *levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "info";
}

// The syslog priorities the journal reads from a line's "<N>" prefix.
char journalPriority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return '7';
    case QtInfoMsg:
        return '6';
    case QtWarningMsg:
        return '4';
    case QtCriticalMsg:
        return '3';
    case QtFatalMsg:
        return '2';
    }
    return '6';
}

// One call for the whole message: a pipe or the journal's stream takes up to 4 KiB at once,
// so the lines of threads logging together do not mix.
void writeAll(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, std::size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // nowhere to write to: the line is lost, as it would be with any output
        data += written;
        left -= written;
    }
}

void writeMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (patternGiven) {
        writeAll(qFormatLogMessage(type, context, message).toUtf8() + '\n');
        return;
    }
    writeAll(LogOutput::format(outputForm, type, context.category, message, QDateTime::currentDateTimeUtc()));
}

} // namespace

void LogOutput::install()
{
    outputForm = formOfStandardError();
    patternGiven = !qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN");
    qInstallMessageHandler(&writeMessage);
    setDebugLines(false);
}

void LogOutput::setDebugLines(bool on)
{
    // Lines without a category of their own count as the program's too. The environment's
    // rules are applied after these, so they decide where they say something.
    const QString value = on ? QStringLiteral("true") : QStringLiteral("false");
    QLoggingCategory::setFilterRules(QStringLiteral("zrim.*.debug=%1\ndefault.debug=%1").arg(value));
}

LogOutput::Form LogOutput::formOfStandardError()
{
    // "device:inode" of the stream the service manager connected to the journal; a stream
    // inherited by a child that redirected its standard error no longer matches.
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (stream.isEmpty() || std::sscanf(stream.constData(), "%llu:%llu", &device, &inode) != 2)
        return Form::Plain;
    struct stat status = {};
    if (::fstat(STDERR_FILENO, &status) != 0)
        return Form::Plain;
    return status.st_dev == device && status.st_ino == inode ? Form::Journal : Form::Plain;
}

QByteArray LogOutput::format(Form form, QtMsgType type, const char *category, const QString &message,
                             const QDateTime &timeUtc)
{
    QByteArray prefix;
    if (form == Form::Journal) {
        prefix = QByteArrayLiteral("<") + journalPriority(type) + '>';
    } else {
        prefix = timeUtc.toString(Qt::ISODateWithMs).toLatin1() + ' ' + levelWord(type) + ' ';
    }
    prefix += (category && *category ? category : "default");
    prefix += ": ";

    QByteArray lines;
    const QByteArray text = message.toUtf8();
    qsizetype start = 0;
    do {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        lines += prefix + text.mid(start, end - start) + '\n';
        start = end + 1;
    } while (start < text.size());
    return lines;
}
