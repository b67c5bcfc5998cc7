#include "app/ApplicationSettings.h"
#include "app/ExitSignalHandler.h"
#include "app/SingleApplication.h"
#include "engine/TorrentManager.h"
#include "ui/MainWindow.h"
#include "update/ApplicationUpdate.h"
#include "util/ProgramFolder.h"
#include "util/Utf8Locale.h"

#include <QDebug>
#include <QTranslator>

#include <memory>

namespace {

void loadTranslator(QTranslator &translator, const QString &fileName)
{
    if (translator.load(programFolder() + fileName))
        QCoreApplication::installTranslator(&translator);
}

} // namespace

int main(int argc, char *argv[])
{
    SingleApplication application(QStringLiteral("velloran"), argc, argv);
    useUtf8CharacterType();
    QCoreApplication::setApplicationVersion(QStringLiteral(ZRIM_VERSION));
    QCoreApplication::addLibraryPath(programFolder() + QStringLiteral("/plugins"));

    QTranslator qtTranslator;
    loadTranslator(qtTranslator, QStringLiteral("/qt_zh_CN"));
    QTranslator appTranslator;
    loadTranslator(appTranslator, QStringLiteral("/velloran_zh_CN"));

    const QStringList arguments = QCoreApplication::arguments();
    const bool firstInstance = !application.isRunning();
    if (!firstInstance) {
        if (application.sendMessage(arguments.join(QLatin1Char('\n')), 5000))
            return 0;
        if (application.isRunning()) {
            qWarning() << "Message could not be send, maybe it was in the process of quitting";
            return 0;
        }
    }

    ExitSignalHandler exitSignals;
    ApplicationSettings::instance();
    TorrentManager::instance();

    auto window = std::make_unique<MainWindow>();
    window->show();
    if (firstInstance) {
        QObject::connect(&application, &SingleApplication::messageReceived, window.get(),
                         &MainWindow::remoteArguments);
    }
    application.setActivationWindow(window.get(), true);

    // Last, so that the trackers it announces at start reach a complete program.
    auto update = std::make_unique<ApplicationUpdate>(*TorrentManager::instance(), *ApplicationSettings::instance());
    QObject::connect(&application, &SingleApplication::messageReceived, update.get(),
                     &ApplicationUpdate::remoteArguments);

    const int exitCode = application.exec();

    window->hide();
    update.reset();
    window.reset();
    delete TorrentManager::instance();
    delete ApplicationSettings::instance();
    return exitCode;
}
