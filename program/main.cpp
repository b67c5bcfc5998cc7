#include "app/ApplicationSettings.h"
#include "app/ExitSignalHandler.h"
#include "app/SingleApplication.h"
#include "engine/TorrentManager.h"
#include "httpserver/TcpServerThread.h"
#include "ui/ControlCommand.h"
#include "ui/MainWindow.h"
#include "ui/RemoteControl.h"
#include "update/ApplicationUpdate.h"
#include "util/CommandLineMessage.h"
#include "util/ProgramFolder.h"
#include "util/Utf8Locale.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

#include <cstdio>
#include <memory>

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
// process's output and exit status. Never waits longer than commandTimeoutMs.
int sendCommand(SingleApplication &application, const ControlCommand &command)
{
    bool success = false;
    QString answer;
    switch (application.sendRequest(command.toText(), commandTimeoutMs, &success, &answer)) {
    case SingleApplication::RequestResult::Answered:
        return printAnswer(success, answer);
    case SingleApplication::RequestResult::NoAnswer:
        return printAnswer(false, QStringLiteral("The running instance did not answer within %1 s.")
                                      .arg(commandTimeoutMs / 1000));
    case SingleApplication::RequestResult::NotDelivered:
        break;
    }
    return printAnswer(false, QStringLiteral("The running instance could not be reached."));
}

} // namespace

int main(int argc, char *argv[])
{
    SingleApplication application(QStringLiteral("velloran"), argc, argv);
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

    const bool firstInstance = !application.isRunning();
    if (!firstInstance) {
        if (command.kind != ControlCommand::None) {
            const int status = sendCommand(application, command);
            // An instance that quit meanwhile leaves the command to this launch.
            if (status == 0 || application.isRunning())
                return status;
        } else {
            if (application.sendMessage(joinForwardedArguments(arguments), 5000))
                return 0;
            if (application.isRunning()) {
                qWarning() << "Message could not be send, maybe it was in the process of quitting";
                return 0;
            }
        }
    }

    // Without a running instance, publishing starts the program; the other commands have
    // nothing to act on.
    if (command.kind != ControlCommand::None && command.kind != ControlCommand::Publish)
        return printAnswer(false, QStringLiteral("No instance of the ZRIM Source Server is running."));
    if (command.kind == ControlCommand::Publish && !QFileInfo(command.directory).isDir())
        return printAnswer(false, QStringLiteral("Not a directory: %1").arg(command.directory));

    ExitSignalHandler exitSignals;
    ApplicationSettings &settings = *ApplicationSettings::instance();
    TorrentManager &engine = *TorrentManager::instance();

    auto window = std::make_unique<MainWindow>(engine, settings, std::make_unique<TcpServerThread>());
    window->show();
    if (firstInstance) {
        QObject::connect(&application, &SingleApplication::messageReceived, window.get(),
                         &MainWindow::remoteArguments);
    }
    application.setActivationWindow(window.get(), true);

    // Commands of later launches get their answers; they are no forwarded command lines, so
    // neither the window nor the updater sees them.
    auto control = std::make_unique<RemoteControl>(*window);
    QObject::connect(&application, &SingleApplication::requestReceived, control.get(),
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
    QObject::connect(&application, &SingleApplication::messageReceived, update.get(),
                     &ApplicationUpdate::remoteArguments);

    if (command.kind == ControlCommand::Publish)
        control->execute(command, printAnswer);

    const int exitCode = application.exec();

    window->hide();
    update.reset();
    control.reset();
    window.reset();
    delete TorrentManager::instance();
    delete ApplicationSettings::instance();
    return exitCode;
}
