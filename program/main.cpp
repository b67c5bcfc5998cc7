// The composition root: the only place that creates, wires, starts and stops the program's
// process-wide objects, in the order written here.
#include "app/AppLog.h"
#include "app/ApplicationSettings.h"
#include "app/ControlChannel.h"
#include "app/ExitSignalHandler.h"
#include "app/LogOutput.h"
#include "app/RemoteRequest.h"
#include "control/ControlCommand.h"
#include "control/RemoteControl.h"
#include "core/SourceServerCore.h"
#include "engine/TorrentManager.h"
#include "httpserver/AccessLog.h"
#include "httpserver/TcpServerThread.h"
#include "publish/PublicationCatalogue.h"
#include "ui/MainWindow.h"
#include "update/ApplicationUpdate.h"
#include "util/CommandLineMessage.h"
#include "util/InfoHash.h"
#include "util/ProgramFolder.h"
#include "util/Utf8Locale.h"
#include "webapi/ApiServer.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// How long a launch waits for the running instance to answer a command.
constexpr int commandTimeoutMs = 10000;
// The catalogue's first load waits this long after the event loop has started, so that a
// window is drawn before thousands of files are re-seeded.
constexpr int catalogueLoadDelayMs = 400;

// Qt's own command-line options, which a QApplication takes out of the arguments and a
// QCoreApplication does not; the launch reads its arguments before either exists.
const QStringList qtOptionsWithValue{
    QStringLiteral("-platform"), QStringLiteral("-platformpluginpath"), QStringLiteral("-platformtheme"),
    QStringLiteral("-plugin"),   QStringLiteral("-display"),            QStringLiteral("-geometry"),
    QStringLiteral("-qwindowgeometry"), QStringLiteral("-qwindowtitle"), QStringLiteral("-qwindowicon"),
    QStringLiteral("-style"),    QStringLiteral("-stylesheet"),         QStringLiteral("-session"),
    QStringLiteral("-title"),
};
const QStringList qtFlags{QStringLiteral("-reverse"), QStringLiteral("-nograb"), QStringLiteral("-dograb"),
                          QStringLiteral("-sync"), QStringLiteral("-widgetcount")};

// The process's arguments (program path first) without Qt's own options.
QStringList launchArguments(int argc, char **argv, bool *platformGiven)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (i > 0 && qtOptionsWithValue.contains(argument)) {
            *platformGiven = *platformGiven || argument == QLatin1String("-platform");
            ++i;
            continue;
        }
        if (i > 0 && qtFlags.contains(argument))
            continue;
        arguments.append(argument);
    }
    return arguments;
}

// Whether a window could be shown: a display to draw on, or a platform named for Qt.
bool canShowWindow(bool platformGiven)
{
    return platformGiven || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
           || !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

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

// What a command line answers before anything else exists: the usage, or why it is refused.
std::optional<int> answerAtOnce(const ControlCommand &command)
{
    switch (command.kind) {
    case ControlCommand::Help:
        return printAnswer(true, ControlCommand::usage());
    case ControlCommand::Invalid:
        return printAnswer(false, command.error + QLatin1String("\n\n") + ControlCommand::usage());
    case ControlCommand::UnknownOption:
        printAnswer(false, command.error + QLatin1String("\n\n") + ControlCommand::usage());
        return ControlCommand::UsageErrorStatus;
    default:
        return std::nullopt;
    }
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
            const QString refusal = SourceServerCore::publishRefusal(command.directory);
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
        switch (channel.sendMessage(joinForwardedArguments(arguments), 5000)) {
        case ControlChannel::Reach::Reached:
            return 0;
        case ControlChannel::Reach::OtherAccount:
            return printAnswer(false, channel.errorString());
        case ControlChannel::Reach::NoAnswer:
        case ControlChannel::Reach::NoInstance:
            if (channel.isRunning()) {
                qCWarning(zrimApp) << "Message could not be send, maybe it was in the process of quitting";
                return 0;
            }
        }
    }
    return printAnswer(false, QStringLiteral("The running instance could not be reached."));
}

std::unique_ptr<TcpServerThread> httpServer(const ApplicationSettings &settings)
{
    auto server = std::make_unique<TcpServerThread>();
    if (!settings.accessLog().isEmpty()) {
        server->setAccessLog(std::make_shared<AccessLog>(
            AccessLog::Options{settings.accessLog(), settings.accessLogFiles(), settings.accessLogMegabytes()}));
    }
    return server;
}

// Every file the catalogue publishes is served over HTTP by its info-hash, until the
// catalogue withdraws it.
void serveCatalogue(PublicationCatalogue &catalogue, TcpServerThread &server)
{
    QObject::connect(&catalogue, &PublicationCatalogue::torrentPubliced, &catalogue,
                     [&server](const QString &number, const QString &torrent, const QString &movie,
                               const FileIdentity &identity) {
                         server.addPublishedFile(hashFromText(number), torrent, movie, identity);
                     });
    QObject::connect(&catalogue, &PublicationCatalogue::torrentWithdrawn, &catalogue,
                     [&server](const lt::sha1_hash &hash) { server.removePublishedFile(hash); });
}

// Commands of later launches get their answers; they are no forwarded command lines, so
// neither the window nor the updater sees them.
void answerRequests(ControlChannel &channel, RemoteControl &control)
{
    QObject::connect(&channel, &ControlChannel::requestReceived, &control, [&control](RemoteRequest *request) {
        QPointer<RemoteRequest> pending(request);
        control.execute(ControlCommand::fromText(request->text()), [pending](bool success, const QString &text) {
            if (pending)
                pending->reply(success, text);
        });
    });
}

// The running program. Everything is created and wired first; then the services start;
// after the event loop everything stops in the order below.
int run(ControlChannel &channel, const ControlCommand &command, bool windowed, bool firstInstance)
{
    ExitSignalHandler exitSignals;
    auto settings = std::make_unique<ApplicationSettings>();
    LogOutput::setDebugLines(settings->debugLog());
    for (const QString &warning : settings->unusableValues())
        qCWarning(zrimApp).noquote() << warning;
    auto engine = std::make_unique<TorrentManager>(*settings);
    auto server = httpServer(*settings);
    auto catalogue = std::make_unique<PublicationCatalogue>(*engine, *settings);
    serveCatalogue(*catalogue, *server);
    auto core = std::make_unique<SourceServerCore>(*settings, *engine, *catalogue, *server);
    auto control = std::make_unique<RemoteControl>(*core);
    answerRequests(channel, *control);
    auto api = std::make_unique<ApiServer>(*settings, *core);

    std::unique_ptr<MainWindow> window;
    if (windowed) {
        window = std::make_unique<MainWindow>(*core, *settings);
        // The window decides when the program ends: closed to the tray it only hides, and a
        // dialog closed while it is hidden must not end the program either.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        QObject::connect(window.get(), &MainWindow::exitRequested, QCoreApplication::instance(), &QCoreApplication::quit,
                         Qt::QueuedConnection);
        window->show();
        if (firstInstance)
            QObject::connect(&channel, &ControlChannel::messageReceived, window.get(), &MainWindow::remoteArguments);
        QObject::connect(&channel, &ControlChannel::messageReceived, window.get(), &MainWindow::bringToFront);
    }

    // Last, so that the trackers it announces at start reach a complete program.
    auto update = std::make_unique<ApplicationUpdate>(*engine, *settings);
    QObject::connect(update.get(), &ApplicationUpdate::trackersChanged, core.get(), &SourceServerCore::trackersChanged);
    QObject::connect(&channel, &ControlChannel::messageReceived, update.get(), &ApplicationUpdate::remoteArguments);

    // The services, once everything is wired.
    engine->startSession({settings->port(), settings->port() + 10});
    core->startHttpService();
    api->start();
    qCInfo(zrimApp).noquote() << QStringLiteral("ZRIM Source Server %1 started in %2")
                                     .arg(QCoreApplication::applicationVersion(), programFolder());
    QTimer::singleShot(catalogueLoadDelayMs, catalogue.get(), [&catalogue, &control, command] {
        catalogue->loadState();
        if (command.kind == ControlCommand::Publish)
            control->execute(command, printAnswer);
    });

    const int exitCode = QCoreApplication::exec();
    qCInfo(zrimApp) << "Stopping: saving the catalogue, the resume data and the session state";

    // The faces first, then what they drove: the catalogue's state, the engine's resume
    // data and session state, the HTTP server, and last the objects themselves.
    if (window)
        window->hide();
    update.reset();
    api.reset();
    control.reset();
    window.reset();
    catalogue->saveState();
    engine->stopSession();
    core->stopHttpService();
    core.reset();
    catalogue.reset();
    server.reset();
    engine.reset();
    settings.reset();
    qCInfo(zrimApp) << "Stopped";
    return exitCode;
}

} // namespace

int main(int argc, char *argv[])
{
    LogOutput::install();
    bool platformGiven = false;
    const QStringList arguments = launchArguments(argc, argv, &platformGiven);
    const ControlCommand command = ControlCommand::fromArguments(arguments, QDir::currentPath());
    if (const std::optional<int> status = answerAtOnce(command))
        return *status;
    // Only a start may show the window; a command for the running instance never needs a
    // display, nor a start that is told to run headless or has nothing to draw on.
    const bool starts = command.kind == ControlCommand::None || command.kind == ControlCommand::Publish;
    const bool windowed = starts && !command.headless && canShowWindow(platformGiven);
    const std::unique_ptr<QCoreApplication> application =
        windowed ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);

    if (!useUtf8CharacterType())
        qCWarning(zrimApp) << "no UTF-8 character type; file names beyond ASCII will fail";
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

    ControlChannel channel(programFolder());
    bool firstInstance = true;
    if (const std::optional<int> status = reachInstance(channel, command, arguments, &firstInstance))
        return *status;
    if (!windowed)
        qCInfo(zrimApp) << "Running headless: no window";
    return run(channel, command, windowed, firstInstance);
}
