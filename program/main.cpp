#include "app/ApplicationSettings.h"
#include "app/ControlChannel.h"
#include "app/ExitSignalHandler.h"
#include "app/RemoteRequest.h"
#include "engine/TorrentManager.h"
#include "httpserver/AccessLog.h"
#include "httpserver/TcpServerThread.h"
#include "ui/ControlCommand.h"
#include "ui/MainWindow.h"
#include "ui/RemoteControl.h"
#include "update/ApplicationUpdate.h"
#include "util/ProgramFolder.h"
#include "util/Utf8Locale.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// How long a launch waits for the running instance to answer a command.
constexpr int commandTimeoutMs = 10000;

void loadTranslator(QTranslator &translator, const QString &fileName)
{
    if (translator.load(programFolder() + fileName))
        QCoreApplication::installTranslator(&translator);
}

// A command's answer: on standard output with status 0, or on standard error with 1.
int printAnswer(bool success, const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        bytes += '\n';
    std::FILE *stream = success ? stdout : stderr;
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
    return success ? 0 : 1;
}

// A later launch's command, handed to the running instance; its answer becomes this
// process's output and exit status. Never waits longer than commandTimeoutMs. Empty when no
// instance runs.
std::optional<int> sendCommand(ControlChannel &channel, const ControlCommand &command)
{
    bool success = false;
    QString answer;
    switch (channel.sendRequest(command.toText(), commandTimeoutMs, &success, &answer)) {
    case ControlChannel::Reach::Reached:
        return printAnswer(success, answer);
    case ControlChannel::Reach::NoAnswer:
        return printAnswer(false, QStringLiteral("The running instance did not answer within %1 s.")
                                      .arg(commandTimeoutMs / 1000));
    case ControlChannel::Reach::OtherAccount:
        return printAnswer(false, channel.errorString());
    case ControlChannel::Reach::NoInstance:
        break;
    }
    return std::nullopt;
}

// Before this process may become the instance: a command goes to the running instance and
// never takes the lock; a start takes it, or hands its command line to the instance of its
// own account. The exit status when the launch ends here; empty when this process is the
// instance now (*firstInstance cleared when a forwarding found the other instance gone).
std::optional<int> reachInstance(ControlChannel &channel, const ControlCommand &command,
                                 const QStringList &arguments, bool *firstInstance)
{
    // An instance that ends or starts meanwhile is looked at again, a bounded number of times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (command.kind != ControlCommand::None) {
            if (const std::optional<int> status = sendCommand(channel, command))
                return status;
            // Without a running instance, publishing starts the program; the other commands
            // have nothing to act on.
            if (command.kind != ControlCommand::Publish)
                return printAnswer(false, QStringLiteral("No instance of the ZRIM Source Server is running."));
            const QString refusal = RemoteControl::publishRefusal(command.directory);
            if (!refusal.isEmpty())
                return printAnswer(false, refusal);
        }
        switch (channel.claim()) {
        case ControlChannel::Claim::Claimed:
            return std::nullopt;
        case ControlChannel::Claim::Refused:
            return printAnswer(false, channel.errorString());
        case ControlChannel::Claim::Running:
            break;
        }
        if (command.kind != ControlCommand::None)
            continue;
        *firstInstance = false;
        switch (channel.sendMessage(arguments.join(QLatin1Char('\n')), 5000)) {
        case ControlChannel::Reach::Reached:
            return 0;
        case ControlChannel::Reach::OtherAccount:
            return printAnswer(false, channel.errorString());
        case ControlChannel::Reach::NoAnswer:
        case ControlChannel::Reach::NoInstance:
            if (channel.isRunning()) {
                qWarning() << "Message could not be send, maybe it was in the process of quitting";
                return 0;
            }
        }
    }
    return printAnswer(false, QStringLiteral("The running instance could not be reached."));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    useUtf8CharacterType();
    QCoreApplication::setApplicationVersion(QStringLiteral(ZRIM_VERSION));
    QCoreApplication::addLibraryPath(programFolder() + QStringLiteral("/plugins"));

    // The Chinese texts are for operators whose locale is Chinese (LANG=zh_CN.UTF-8); any
    // other locale keeps the program's own English texts.
    QTranslator qtTranslator;
    QTranslator appTranslator;
    if (QLocale::system().language() == QLocale::Chinese) {
        loadTranslator(qtTranslator, QStringLiteral("/qt_zh_CN"));
        loadTranslator(appTranslator, QStringLiteral("/velloran_zh_CN"));
    }

    const QStringList arguments = QCoreApplication::arguments();
    const ControlCommand command = ControlCommand::fromArguments(arguments, QDir::currentPath());
    if (command.kind == ControlCommand::Help)
        return printAnswer(true, ControlCommand::usage());
    if (command.kind == ControlCommand::Invalid)
        return printAnswer(false, command.error + QLatin1String("\n\n") + ControlCommand::usage());
    if (command.kind == ControlCommand::UnknownOption) {
        printAnswer(false, command.error + QLatin1String("\n\n") + ControlCommand::usage());
        return ControlCommand::UsageErrorStatus;
    }

    ControlChannel channel(programFolder());
    bool firstInstance = true;
    if (const std::optional<int> status = reachInstance(channel, command, arguments, &firstInstance))
        return *status;

    ExitSignalHandler exitSignals;
    ApplicationSettings settings;
    for (const QString &warning : settings.unusableValues())
        qWarning().noquote() << warning;
    TorrentManager engine(settings);

    auto httpServer = std::make_unique<TcpServerThread>();
    if (!settings.accessLog().isEmpty()) {
        httpServer->setAccessLog(std::make_shared<AccessLog>(
            AccessLog::Options{settings.accessLog(), settings.accessLogFiles(), settings.accessLogMegabytes()}));
    }
    auto window = std::make_unique<MainWindow>(engine, settings, std::move(httpServer));
    window->show();
    if (firstInstance)
        QObject::connect(&channel, &ControlChannel::messageReceived, window.get(), &MainWindow::remoteArguments);
    QObject::connect(&channel, &ControlChannel::messageReceived, window.get(), &MainWindow::bringToFront);

    // Commands of later launches get their answers; they are no forwarded command lines, so
    // neither the window nor the updater sees them.
    auto control = std::make_unique<RemoteControl>(*window);
    QObject::connect(&channel, &ControlChannel::requestReceived, control.get(),
                     [&control](RemoteRequest *request) {
                         QPointer<RemoteRequest> pending(request);
                         control->execute(ControlCommand::fromText(request->text()),
                                          [pending](bool success, const QString &text) {
                                              if (pending)
                                                  pending->reply(success, text);
                                          });
                     });

    // Last, so that the trackers it announces at start reach a complete program.
    auto update = std::make_unique<ApplicationUpdate>(engine, settings);
    QObject::connect(update.get(), &ApplicationUpdate::trackersChanged, window.get(),
                     &MainWindow::trackersChanged);
    QObject::connect(&channel, &ControlChannel::messageReceived, update.get(),
                     &ApplicationUpdate::remoteArguments);

    if (command.kind == ControlCommand::Publish)
        control->execute(command, printAnswer);

    const int exitCode = application.exec();

    window->hide();
    update.reset();
    control.reset();
    window.reset();
    return exitCode;
}
