/*
 * Turns a parsed command into a call on the core and passes the outcome to the caller's answer
 * callback. Commands that finish within the call are answered before execute returns. Starting the
 * HTTP service is the exception: its answer waits for a signal from the core, so it can arrive
 * from a later turn of the event loop. The text builders at the end only format figures and
 * failures handed to them, and keep no state.
 */
#include "control/RemoteControl.h"

#include "control/ControlCommand.h"
#include "control/ControlLog.h"
#include "core/SourceServerCore.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <memory>

namespace {

// Adapts the core's result struct to the callback's two arguments, so that the directory commands
// share one way of answering.
void give(const RemoteControl::Answer &answer, const CoreAnswer &result)
{
    answer(result.success, result.text);
}

} // namespace

RemoteControl::RemoteControl(SourceServerCore &core, QObject *parent)
    : QObject(parent)
    , core(core)
{
}

// The answer may be called after this returns (StartService), so whatever the callback captures
// has to stay valid until then.
void RemoteControl::execute(const ControlCommand &command, const Answer &answer)
{
    // The macro evaluates its arguments only when debug output of the category is on, so the text
    // is not built otherwise.
    qCDebug(zrimControl) << Q_FUNC_INFO << command.toText();
    switch (command.kind) {
    case ControlCommand::Publish:
        give(answer, core.publishDirectory(command.directory));
        return;
    case ControlCommand::Update:
        give(answer, core.updateDirectory(command.directory));
        return;
    case ControlCommand::Remove:
        give(answer, core.removeDirectory(command.directory));
        return;
    case ControlCommand::Links:
        links(command.linkType, command.directory, answer);
        return;
    case ControlCommand::Status:
        answer(true, statusText(core.status()));
        return;
    case ControlCommand::Failures:
        answer(true, failuresText(core.failures()));
        return;
    case ControlCommand::StartService:
        startService(answer);
        return;
    case ControlCommand::StopService:
        stopService(answer);
        return;
    case ControlCommand::ApiToken:
        answer(true, core.makeApiToken());
        return;
    case ControlCommand::Exit:
        answer(true, QStringLiteral("Exiting"));
        // After the answer has left: the ordinary shutdown follows the event loop.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        return;
    case ControlCommand::Invalid:
        answer(false, command.error);
        return;
    // These kinds carry nothing to run here and share the refusal below. The switch has no default
    // label, so a compiler that warns about unhandled enumerators can point out a newly added
    // kind.
    case ControlCommand::Help:
    case ControlCommand::None:
    case ControlCommand::UnknownOption:
        break;
    }
    answer(false, QStringLiteral("Unknown command"));
}

void RemoteControl::links(const QString &type, const QString &dir, const Answer &answer)
{
    // Anything other than "magnet" or "zrim" selects HTTP links, an empty type included, so
    // --links without a type lists HTTP links.
    const int linkType = type == QLatin1String("magnet") ? MagnetLinkType
                       : type == QLatin1String("zrim")   ? ZrimLinkType
                                                         : HttpLinkType;
    // No value means that the directory is refused. An empty list is still a success and is
    // answered with an empty text.
    const std::optional<QStringList> lines = core.linkLines(linkType, dir);
    if (!lines) {
        answer(false, QStringLiteral("Not a public directory: %1").arg(dir));
        return;
    }
    answer(true, lines->join(QLatin1Char('\n')));
}

void RemoteControl::stopService(const Answer &answer)
{
    // Taken before the stop, because the answer tells whether the service was serving and on which
    // port. The stop itself is requested in both cases.
    const StatusFigures before = core.status();
    core.stopHttpService();
    answer(true, before.httpServing ? QStringLiteral("The HTTP service on port %1 is stopped").arg(before.httpPort)
                                    : QStringLiteral("The HTTP service is not running"));
}

// A start while serving changes nothing, so the players keep their connections. A start
// that could not open its port is tried again by the next start, as with the menu.
void RemoteControl::startService(const Answer &answer)
{
    if (core.isHttpServing()) {
        answer(true, QStringLiteral("The HTTP service is already serving on port %1").arg(core.status().httpPort));
        return;
    }
    // Whichever outcome comes first answers; both connections go with it.
    auto outcome = std::make_shared<QList<QMetaObject::Connection>>();
    // Captured by value because the signals may come after startService has returned: answer is
    // copied out of the caller's reference. The list is shared through a pointer since it is still
    // empty here and is filled by the two connects below.
    const auto done = [outcome, answer](bool success, const QString &text) {
        // Disconnecting comes before answering. Otherwise a later start or failure of the service,
        // from the window for example, would call this old answer again.
        for (const QMetaObject::Connection &connection : std::as_const(*outcome))
            QObject::disconnect(connection);
        answer(success, text);
    };
    // With this as the context object, the connections also end when the RemoteControl is
    // destroyed.
    outcome->append(connect(&core, &SourceServerCore::httpServiceStarted, this, [done](quint16 port) {
        done(true, QStringLiteral("The HTTP service is serving on port %1").arg(port));
    }));
    outcome->append(connect(&core, &SourceServerCore::httpServiceFailed, this,
                            [done](const QString &problem) { done(false, problem); }));
    // Called only after both connections exist, so an outcome signalled during the call itself is
    // not missed.
    core.startHttpService();
}

QString RemoteControl::statusText(const StatusFigures &figures)
{
    // The values are already text, so the loop below treats all figures alike, and the order here
    // is the order of the lines in the answer.
    const QList<std::pair<const char *, QString>> lines{
        {"uptime", QStringLiteral("%1 s").arg(figures.uptimeSeconds)},
        {"public directories", QString::number(figures.publicDirectories)},
        {"media files", QString::number(figures.mediaFiles)},
        {"published files", QString::number(figures.publishedFiles)},
        {"waiting to be hashed", QString::number(figures.waitingFiles)},
        {"failed files", QString::number(figures.failedFiles)},
        {"http port", QString::number(figures.httpPort)},
        {"http serving", figures.httpServing ? QStringLiteral("yes") : QStringLiteral("no")},
        {"http bytes sent", QString::number(figures.httpBytesSent)},
        {"bittorrent port", QString::number(figures.bittorrentPort)},
        {"upload rate", QStringLiteral("%1 B/s").arg(figures.uploadRate)},
        {"download rate", QStringLiteral("%1 B/s").arg(figures.downloadRate)},
        {"connected peers", QString::number(figures.connectedPeers)},
        // Which of several mirrors seeds how much.
        {"bittorrent bytes sent", QString::number(figures.uploaded)},
    };
    QStringList text;
    for (const auto &[name, value] : lines)
        text.append(QLatin1String(name) + QLatin1String(": ") + value);
    return text.join(QLatin1Char('\n'));
}

QString RemoteControl::failuresText(const QList<FileFailure> &failures)
{
    // With no failures the list stays empty and joins to an empty string, which execute still
    // reports as a success.
    QStringList lines;
    lines.reserve(failures.size());
    for (const FileFailure &failure : failures)
        lines.append(failure.path + QLatin1String(": ") + failure.reason);
    return lines.join(QLatin1Char('\n'));
}
