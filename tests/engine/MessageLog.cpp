/*
 * Sends Qt's log messages through a static handler into the one live MessageLog, which the
 * file-level pointer names because a plain function has no object of its own.
 */
#include "MessageLog.h"

namespace {

MessageLog *current = nullptr;

} // namespace

MessageLog::MessageLog()
{
    // Set before the handler goes in, because record uses the pointer from its first call; the
    // destructor undoes this in reverse.
    current = this;
    previous = qInstallMessageHandler(&MessageLog::record);
}

MessageLog::~MessageLog()
{
    qInstallMessageHandler(previous);
    current = nullptr;
}

QStringList MessageLog::matching(const QStringList &endings) const
{
    QStringList found;
    for (const QString &line : recorded) {
        for (const QString &ending : endings) {
            if (line.endsWith(ending))
                found << ending;
        }
    }
    return found;
}

int MessageLog::count(const QString &text) const
{
    return int(recorded.filter(text).size());
}

void MessageLog::record(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    current->recorded << message;
    // Warnings still reach the test's own output, where a failure is read.
    if (type != QtDebugMsg && current->previous)
        current->previous(type, context, message);
}
