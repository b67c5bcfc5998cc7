// Renders every page of the real window with a small published catalogue into PNG files:
//   window_screenshots OUTPUT_FOLDER PREFIX [TRANSLATIONS_FOLDER]
// With a translations folder the window is shown in Chinese (qt_zh_CN and velloran_zh_CN
// from it). A plain libtorrent session on loopback fetches two of the films, so the transfer
// pages have rows and the online users page a peer, and a slow player streams a third over
// HTTP, so that it has an HTTP viewer too; both are placed in China by a country database that
// knows loopback only. Run it under Xvfb (scripts/screenshots).
#include "CountryDatabaseFile.h"
#include "CoreFixture.h"
#include "EngineFixture.h"
#include "HttpTestSupport.h"

#include "app/ApplicationSettings.h"
#include "core/SourceServerCore.h"
#include "engine/TorrentManager.h"
#include "httpserver/TcpServerThread.h"
#include "ui/FileManagerDialog.h"
#include "ui/NewPublicDialog.h"
#include "ui/MainWindow.h"
#include "ui/MyTreeModel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QElapsedTimer>
#include <QSettings>
#include <QTest>
#include <QTranslator>
#include <QTreeView>

#include <libtorrent/torrent_handle.hpp>

#include <cstdio>

namespace {

// Handles events over and over until the time is up, so painting, timers and sockets go on while
// the window settles; a plain sleep would freeze the very pages being pictured.
void wait(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Tests the condition before looking at the clock, so one that already holds succeeds even with a
// limit of 0, and false comes back only after a test that failed past the limit.
bool waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: window_screenshots OUTPUT_FOLDER PREFIX [TRANSLATIONS_FOLDER]\n");
        return 2;
    }
    const QString output = QDir(args.at(1)).absolutePath();
    const QString prefix = args.at(2);
    QTranslator qtTranslator;
    QTranslator appTranslator;
    if (args.size() > 3) {
        const QString translations = QDir(args.at(3)).absolutePath();
        if (qtTranslator.load(translations + "/qt_zh_CN"))
            QCoreApplication::installTranslator(&qtTranslator);
        if (!appTranslator.load(translations + "/velloran_zh_CN")) {
            std::fprintf(stderr, "no velloran_zh_CN.qm in %s\n", qPrintable(args.at(3)));
            return 1;
        }
        QCoreApplication::installTranslator(&appTranslator);
    }
    QDir().mkpath(output);

    EngineFixture fixture;
    const QString originalDirectory = QDir::currentPath();
    QDir::setCurrent(fixture.path(QString()));
    writeLoopbackCountryDatabase(fixture.path("GeoIP.dat"), "CN");
    {
        QSettings config(fixture.path("config.ini"), QSettings::IniFormat);
        config.setValue("port", EngineFixture::freePortRange());
        config.setValue("httpport", 3200);
        config.setValue("useWhat", 1);
        config.setValue("domainName", "video.example.org");
        config.setValue("WebSeedMirrors", QStringList{"mirror2.example.org:3200", "mirror3.example.org:3200"});
        config.setValue("AutoPublishSeconds", 0);
    }
    // A short folder name, so the pictures show whole paths where there is room for them.
    QTemporaryDir media(QDir::tempPath() + "/v-XXXXXX");
    const QString films = media.filePath("Films");
    const QStringList names{"Big Buck Bunny.mkv", "Sintel.mkv", "Tears of Steel.mp4",
                            "Nature/Coral Reef.mp4", "Nature/Mountain Rivers.mkv"};
    const auto write = [&films](const QString &name, const QByteArray &data) {
        QDir().mkpath(QFileInfo(films + "/" + name).path());
        QFile file(films + "/" + name);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    };
    for (int i = 0; i < names.size(); ++i)
        write(names.at(i), EngineFixture::pattern((3 + 2 * i) * 1024 * 1024 + 12345 * i, i));
    write("poster.jpg", "not a movie");

    CoreFixture parts(fixture);
    MainWindow window(parts.core(), fixture.settings());
    window.fileManager()->setExportOpener([](const QString &) {});
    // Wide enough for every column of the transfer and online users pages.
    window.resize(1180, 540);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "the window was not shown\n");
    wait(1000);
    emit window.newPublicPage()->newPublic(films, true);
    if (!waitFor([&] { return parts.core().status().publishedFiles == names.size(); }, 60000)) {
        std::fprintf(stderr, "the films were not published\n");
        return 1;
    }

    // Two films are being fetched by a peer on loopback.
    PlainSession downloader;
    QList<lt::torrent_handle> downloads;
    for (const QString &name : {names.at(0), names.at(2)}) {
        const QString torrent = QDir(fixture.path("torrents")).entryInfoList({"*" + QFileInfo(name).fileName() + ".torrent"}).value(0).filePath();
        lt::torrent_handle handle = downloader.download(torrent, fixture.path("fetched"), fixture.engine()->listenPort());
        handle.set_download_limit(96 * 1024);
        downloads.append(handle);
    }

    // A player streams the largest film over HTTP, taking some of it every tenth of a second.
    const QString streamed = QDir(films).filePath(names.at(4));
    const QString streamedHash = [&] {
        for (const FileEntry &file : parts.core().files(films).value_or(QList<FileEntry>()))
            if (file.path == streamed)
                return file.infoHash;
        return QString();
    }();
    HttpTest::SlowReader player(parts.server().listeningPort());
    player.ask(HttpTest::getRequest("/" + streamedHash.toLatin1() + "/Mountain%20Rivers.mkv"));
    QTimer playing;
    QObject::connect(&playing, &QTimer::timeout, [&player] { player.read(12 * 1024); });
    playing.start(100);

    MyTreeModel *model = window.navigationModel();
    const auto entry = [model](MyTreeModel::Entry which) {
        const QString name = MyTreeModel::entryName(which);
        QModelIndex found = model->findItem(name);
        for (int row = 0; !found.isValid() && row < model->rowCount(); ++row)
            found = model->findItem(name, model->index(row, 0));
        return found;
    };
    const auto shoot = [&](const QModelIndex &index, const QString &name, int settleMs) {
        window.navigationView()->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        wait(settleMs);
        const QString file = QStringLiteral("%1/%2-%3.png").arg(output, prefix, name);
        if (!window.grab().save(file))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    };

    wait(2000);
    // Two refreshes: the HTTP rate counts from the first.
    shoot(entry(MyTreeModel::StatusInformation), "1-status", 4500);
    shoot(entry(MyTreeModel::NewPublicDirectory), "2-new-directory", 300);

    // The directory's files, with the links of the first film in the link box.
    const QModelIndex directory = model->index(0, 0, model->publicDirListIndex());
    window.navigationView()->selectionModel()->setCurrentIndex(directory, QItemSelectionModel::ClearAndSelect);
    wait(300);
    for (QTreeView *view : window.fileManager()->findChildren<QTreeView *>()) {
        if (!view->isVisible() || !view->model() || view->model()->rowCount() < 2)
            continue;
        view->expandAll();
        const QModelIndex film = view->model()->index(1, 0);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(film).center());
    }
    shoot(directory, "3-directory", 500);
    shoot(entry(MyTreeModel::ExportLinks), "4-export", 300);
    shoot(entry(MyTreeModel::UserRequestsFiles), "5-user-requests", 3500);
    shoot(entry(MyTreeModel::DownloadingFiles), "6-transfers", 4500);
    shoot(entry(MyTreeModel::OnlineUsers), "7-online-users", 4500);
    shoot(entry(MyTreeModel::Options), "8-options", 300);

    // The About box, over the window.
    window.navigationView()->selectionModel()->setCurrentIndex(entry(MyTreeModel::Help),
                                                               QItemSelectionModel::ClearAndSelect);
    wait(500);
    if (QMessageBox *about = window.aboutBox()) {
        const QString file = QStringLiteral("%1/%2-9-about.png").arg(output, prefix);
        if (!about->grab().save(file))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        about->close();
    }
    playing.stop();

    downloads.clear();
    QDir::setCurrent(originalDirectory);
    return 0;
}
