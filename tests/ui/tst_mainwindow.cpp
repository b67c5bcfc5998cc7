/*
 * Tests the main window together with a real core, engine and HTTP server, all built anew for each
 * case and torn down after it. Cases act through the navigation, menus, forms and tray, then check
 * the page stack, the status bar, the core's figures and the answers of the server itself. Much of
 * this finishes later in the event loop, so results are polled up to a common deadline. Two things
 * outlive a case: the private home made in main, whose desktop receives the exports, and the
 * counter that gives each publication other bytes.
 */
#include "CoreFixture.h"
#include "EngineFixture.h"
#include "HttpTestSupport.h"
#include "PopupAnswers.h"

#include "app/ApplicationSettings.h"
#include "core/SourceServerCore.h"
#include "engine/TorrentManager.h"
#include "httpserver/TcpServerThread.h"
#include "ui/FileManagerDialog.h"
#include "publish/FileTreeModel.h"
#include "ui/NewPublicDialog.h"
#include "ui/MainWindow.h"
#include "ui/MyTreeModel.h"
#include "ui/OptionsDialog.h"
#include "ui/StatusInfoDialog.h"
#include "util/DisplayFormat.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <libtorrent/torrent_handle.hpp>

#include <functional>

namespace {

// The longest a poll may take, not a fixed delay: the waiting macros go on as soon as their
// condition holds.
constexpr int deadlineMs = 30000;

} // namespace

// The whole window over a real engine and HTTP server in a temporary program folder.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowAsBuilt();
    void navigationShowsPages_data();
    void navigationShowsPages();
    void directoryEntriesFollowTheCatalogue();
    void newDirectoryFormSaysWhatFailed_data();
    void newDirectoryFormSaysWhatFailed();
    void directoryMenuActs_data();
    void directoryMenuActs();
    void noMenuOutsideDirectoryEntries();
    void portChangeRestartsTheServer();
    void limitsChangeKeepsTheServer();
    void portInUseIsReported();
    void serviceActions();
    void statusFiguresAfterADownload();
    void trayAndHiding();
    void closingAsksWhileFilesAreServed_data();
    void closingAsksWhileFilesAreServed();
    void statusBarCountsTheViewers();
    void helpOpensTheAboutBox();
    void directoryEntriesAreElidedWithTheirPath();
    void laterLaunchBringsTheWindowToTheFront_data();
    void laterLaunchBringsTheWindowToTheFront();

private:
    void createWindow();
    QModelIndex entry(MyTreeModel::Entry which) const;
    void select(const QModelIndex &index);
    // A media directory with two movies and a text file, published and hashed.
    QString publishFilms();
    // The seed is odd here and even for the second movie: round 1 uses 3 and 4, round 2 uses 5 and
    // 6, so no two films share their bytes. The result belongs to the latest publishFilms call.
    QByteArray oneFilm() const { return EngineFixture::pattern(300000, 1 + 2 * filmsRound); }
    // A directory with one file far larger than the sockets on loopback take in (sparse), so
    // that a client that reads slowly stays a viewer; published and hashed. Its info-hash.
    QByteArray publishLongFilm();
    OptionsDialog *options() const { return window->optionsPage(); }
    void applyOptions();

    SourceServerCore &core() const { return parts->core(); }

    // The window uses the core and the core uses the fixture, so cleanup releases these in the
    // opposite order.
    std::unique_ptr<EngineFixture> fixture;
    std::unique_ptr<CoreFixture> parts;
    std::unique_ptr<MainWindow> window;
    quint16 httpPort = 0;
    // Not reset by init(): one test object runs all the cases, and the count has to grow across
    // them.
    int filmsRound = 0;
};

void TestMainWindow::init()
{
    fixture = std::make_unique<EngineFixture>();
    QVERIFY(fixture->isValid());
    // The port is chosen before the configuration is written, which has to name it. Zero means
    // that no free port was found.
    httpPort = CoreFixture::freePort();
    QVERIFY(httpPort != 0);
    CoreFixture::writeLoopbackConfig(*fixture, httpPort, {{QStringLiteral("useWhat"), 0}});
    // Exports need an existing desktop folder. It lies in the private home that main sets up.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    parts = std::make_unique<CoreFixture>(*fixture);
    createWindow();
}

void TestMainWindow::createWindow()
{
    window = std::make_unique<MainWindow>(core(), fixture->settings());
    // An opener that does nothing keeps exports from starting an application.
    window->fileManager()->setExportOpener([](const QString &) {});
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Cases send requests right away, so a window counts as ready once the server is serving.
    QTRY_VERIFY_WITH_TIMEOUT(core().isHttpServing(), deadlineMs);
}

void TestMainWindow::cleanup()
{
    window.reset();
    parts.reset();
    fixture.reset();
    // The desktop folder outlasts the case, and directoryMenuActs waits for this file to appear; a
    // leftover would end that wait too early.
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + "/R2EDizez.txt");
}

QModelIndex TestMainWindow::entry(MyTreeModel::Entry which) const
{
    MyTreeModel *model = window->navigationModel();
    const QString name = MyTreeModel::entryName(which);
    // Tries the default search first and then each top-level row as the parent, stopping at the
    // first hit. The index is invalid if the entry is found nowhere.
    QModelIndex found = model->findItem(name);
    for (int row = 0; !found.isValid() && row < model->rowCount(); ++row)
        found = model->findItem(name, model->index(row, 0));
    return found;
}

void TestMainWindow::select(const QModelIndex &index)
{
    // Changing the current index makes the window react as it does to a user moving there, without
    // needing a rectangle to click on.
    window->navigationView()->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

QString TestMainWindow::publishFilms()
{
    // Each case publishes other bytes: the server's map of published files lives as long as
    // the process, and an info-hash keeps the place it was first published from.
    ++filmsRound;
    const QString dir = fixture->path(QStringLiteral("films"));
    fixture->writeFile(QStringLiteral("films/one.mkv"), oneFilm());
    fixture->writeFile(QStringLiteral("films/sub/two.mp4"), EngineFixture::pattern(200000, 2 + 2 * filmsRound));
    fixture->writeFile(QStringLiteral("films/notes.txt"), "not a movie");
    // Uses the form's signal instead of calling the core, so the window's own steps run as well:
    // the new entry and the change of page.
    emit window->newPublicPage()->newPublic(dir, true);
    // The macro contains a plain return for the failing case, which a function with a result
    // cannot hold; the lambda takes it. A timeout is therefore recorded, but the function goes on.
    // Two files are expected, as notes.txt is no movie.
    [&] { QTRY_COMPARE_WITH_TIMEOUT(core().status().publishedFiles, 2, deadlineMs); }();
    return dir;
}

QByteArray TestMainWindow::publishLongFilm()
{
    const QString movie = fixture->writeFile(QStringLiteral("long/long.mkv"), QByteArray());
    // Growing an empty file to 64 MiB writes no data, which keeps the case quick although hashing
    // reads the whole length.
    QFile::resize(movie, 64 * 1024 * 1024);
    const QString dir = fixture->path(QStringLiteral("long"));
    // Other files may be public already: after publishFilms the count is 2, and the wait is for 3.
    const int before = core().status().publishedFiles;
    core().publishDirectory(dir);
    [&] { QTRY_COMPARE_WITH_TIMEOUT(core().status().publishedFiles, before + 1, deadlineMs); }();
    // The directory holds one file, so the first entry is the long film.
    return core().files(dir)->first().infoHash.toLatin1();
}

void TestMainWindow::applyOptions()
{
    // Callers fill in their own fields first; the click on Apply then submits the form with them
    // and with this domain name.
    options()->findChild<QRadioButton *>(QStringLiteral("domainNameRadioButton"))->setChecked(true);
    options()->findChild<QLineEdit *>(QStringLiteral("domainNameLineEdit"))->setText(QStringLiteral("127.0.0.1.nip"));
    options()->findChild<QPushButton *>(QStringLiteral("applyButton"))->click();
}

void TestMainWindow::windowAsBuilt()
{
    QCOMPARE(window->windowTitle(), QStringLiteral("ZRIM Source Server1.2.0"));
    QCOMPARE(window->size(), QSize(735, 500));
    QCOMPARE(window->pageStack()->count(), 8);
    QCOMPARE(window->pageStack()->currentIndex(), 0);
    const QStringList titles{"Status information", "New public Directory", "Public Directory List",
                             "Export links", "User requests files", "Downloading files",
                             "Online users", "Options"};
    // The titles stand in stack order, so the position in the list is the page number, the same
    // numbers that navigationShowsPages_data uses.
    for (int page = 0; page < titles.size(); ++page)
        QCOMPARE(window->pageStack()->widget(page)->windowTitle(), titles.at(page));
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("ZRIM Source Server"));
    QVERIFY(window->navigationView()->isExpanded(entry(MyTreeModel::OnlineManagement)));
    QCOMPARE(window->navigationView()->sizeHintForRow(0), 18);
    // Entries are shown whole, not cut to the width of the tree's header.
    const QModelIndex longest = entry(MyTreeModel::PublicDirectoryList);
    // The rectangle has to be wider than the text alone, or the end of the entry would be cut.
    QVERIFY(window->navigationView()->visualRect(longest).width()
            > window->navigationView()->fontMetrics().horizontalAdvance(longest.data().toString()));

    QMenu *control = window->menuBar()->findChild<QMenu *>();
    QVERIFY(control);
    QCOMPARE(control->title(), QStringLiteral("Control"));
    QStringList items;
    for (QAction *action : control->actions())
        items.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(items, QStringList({"Start service", "Stop service", "-", "Exit"}));
    QVERIFY(!control->actions().last()->icon().isNull());
    QVERIFY(fixture->engine()->listenPort() > 0);
}

void TestMainWindow::navigationShowsPages_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("page"); // -1: the page shown stays
    QTest::newRow("Status information") << int(MyTreeModel::StatusInformation) << 0;
    QTest::newRow("New public Directory") << int(MyTreeModel::NewPublicDirectory) << 1;
    QTest::newRow("Public Directory List") << int(MyTreeModel::PublicDirectoryList) << 2;
    QTest::newRow("Export links") << int(MyTreeModel::ExportLinks) << 3;
    QTest::newRow("User requests files") << int(MyTreeModel::UserRequestsFiles) << 4;
    QTest::newRow("Downloading files") << int(MyTreeModel::DownloadingFiles) << 5;
    QTest::newRow("Online users") << int(MyTreeModel::OnlineUsers) << 6;
    QTest::newRow("Options") << int(MyTreeModel::Options) << 7;
    // Group headings and Help have no page of their own.
    QTest::newRow("Directory management") << int(MyTreeModel::DirectoryManagement) << -1;
    QTest::newRow("Online management") << int(MyTreeModel::OnlineManagement) << -1;
    QTest::newRow("Help") << int(MyTreeModel::Help) << -1;
}

void TestMainWindow::navigationShowsPages()
{
    QFETCH(int, entry);
    QFETCH(int, page);
    // Starts on page 3 and not on the initial page 0, so that a page that stays can be told from a
    // jump to the first one. The local `entry` hides the method of that name, hence this->.
    select(this->entry(MyTreeModel::ExportLinks));
    QCOMPARE(window->pageStack()->currentIndex(), 3);

    select(this->entry(MyTreeModel::Entry(entry)));

    QCOMPARE(window->pageStack()->currentIndex(), page < 0 ? 3 : page);
    // The status bar follows the entry even where the page does not change.
    QCOMPARE(window->statusBar()->currentMessage(), MyTreeModel::entryName(MyTreeModel::Entry(entry)));
    if (page >= 0)
        QVERIFY(window->pageStack()->currentWidget()->isVisible());
}

void TestMainWindow::directoryEntriesFollowTheCatalogue()
{
    const QString dir = fixture->path(QStringLiteral("films"));
    // The directory exists but is empty; that is enough for it to become public and get an entry.
    QVERIFY(QDir().mkpath(dir));
    const QModelIndex list = window->navigationModel()->publicDirListIndex();
    QCOMPARE(window->navigationModel()->rowCount(list), 0);

    emit window->newPublicPage()->newPublic(dir, true);
    // Checked without waiting: the entry, the selection and the page have to be in place when the
    // signal returns.
    QCOMPARE(window->navigationModel()->rowCount(list), 1);
    const QModelIndex added = window->navigationModel()->index(0, 0, list);
    QCOMPARE(added.data().toString(), dir);
    QCOMPARE(window->navigationView()->currentIndex(), added);
    QCOMPARE(window->pageStack()->currentWidget(), window->fileManager());
    QCOMPARE(window->statusBar()->currentMessage(), dir);
    QVERIFY(core().isPublicDirectory(dir));

    // The same directory again, also in another letter case: still one entry.
    emit window->newPublicPage()->newPublic(dir, true);
    emit window->newPublicPage()->newPublic(dir.toUpper(), true);
    QCOMPARE(window->navigationModel()->rowCount(list), 1);

    // Selecting another page and then the entry shows the directory again.
    select(entry(MyTreeModel::Options));
    select(window->navigationModel()->index(0, 0, list));
    QCOMPARE(window->pageStack()->currentWidget(), window->fileManager());

    // The core's removal takes the entry away.
    core().removeDirectory(dir);
    QCOMPARE(window->navigationModel()->rowCount(list), 0);
    QVERIFY(!core().isPublicDirectory(dir));
}

void TestMainWindow::newDirectoryFormSaysWhatFailed_data()
{
    QTest::addColumn<QStringList>("files");   // under the offered folder; none: it does not exist
    QTest::addColumn<QString>("problem");     // %1 for the folder
    QTest::addColumn<bool>("becomesPublic");
    QTest::newRow("not a directory") << QStringList() << "Not a directory: %1" << false;
    // Both media files are counted before the empty one fails. The directory becomes public all
    // the same, because one.mkv can be served.
    QTest::newRow("a file that cannot be published")
        << QStringList{"one.mkv", "empty.mkv"} << "Publishing %1: 2 media files\nCan't publish %1/empty.mkv: an empty file"
        << true;
    QTest::newRow("every file published") << QStringList{"one.mkv"} << QString() << true;
}

// What cannot be published is said on the form, which stays; a directory published whole
// is shown at once.
void TestMainWindow::newDirectoryFormSaysWhatFailed()
{
    QFETCH(QStringList, files);
    QFETCH(QString, problem);
    QFETCH(bool, becomesPublic);
    const QString dir = fixture->path(QStringLiteral("offered"));
    // With no names listed nothing is written, so the folder does not exist and is refused.
    for (const QString &file : files)
        fixture->writeFile(QStringLiteral("offered/") + file, file == QLatin1String("empty.mkv") ? QByteArray() : oneFilm());
    // The form has to be on show first: a widget on a page that is not current is not visible, and
    // the check of the box would then say nothing about the box.
    select(entry(MyTreeModel::NewPublicDirectory));
    emit window->newPublicPage()->newPublic(dir, true);

    QCOMPARE(core().isPublicDirectory(dir), becomesPublic);
    auto *box = window->newPublicPage()->findChild<QPlainTextEdit *>(QStringLiteral("problemBox"));
    QVERIFY(box);
    QCOMPARE(box->isVisible(), !problem.isEmpty());
    QCOMPARE(box->toPlainText(), problem.isEmpty() ? QString() : problem.arg(dir));
    // The two arms have different pointer types, so one is cast to the common base class.
    QCOMPARE(window->pageStack()->currentWidget(),
             problem.isEmpty() ? static_cast<QWidget *>(window->fileManager()) : window->newPublicPage());
}

void TestMainWindow::directoryMenuActs_data()
{
    QTest::addColumn<QString>("action");
    // Empty for the actions that write no export file, which is how the case picks its checks.
    QTest::addColumn<QString>("linkStart");
    QTest::newRow("Export Http Link") << "Export Http Link" << QStringLiteral("http://127.0.0.1:");
    QTest::newRow("Export Magnet") << "Export Magnet" << QStringLiteral("magnet:?xt=urn:btih:");
    QTest::newRow("Export ZRIM Link") << "Export ZRIM Link" << QStringLiteral("zrim://");
    QTest::newRow("Update Publiced Directory") << "Update Publiced Directory" << QString();
    QTest::newRow("Delete Publiced Directory") << "Delete Publiced Directory" << QString();
}

void TestMainWindow::directoryMenuActs()
{
    QFETCH(QString, action);
    QFETCH(QString, linkStart);
    const QString dir = publishFilms();
    const QModelIndex list = window->navigationModel()->publicDirListIndex();
    select(window->navigationModel()->index(0, 0, list));
    // Added after the publication, so the exports must still give two links and just the update
    // may find the third movie.
    fixture->writeFile(QStringLiteral("films/three.mkv"), EngineFixture::pattern(1000, 3));

    // The menu acts on the current entry wherever the click was.
    const QStringList items = popupMenu([&] { window->showDirManagerMenu(QPoint(1, 1)); }, action);
    QCOMPARE(items, QStringList({"Export Http Link", "Export Magnet", "Export ZRIM Link", "-",
                                 "Update Publiced Directory", "Delete Publiced Directory"}));

    if (!linkStart.isEmpty()) {
        QFile exported(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + "/R2EDizez.txt");
        QTRY_VERIFY_WITH_TIMEOUT(exported.exists(), deadlineMs);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        // Splitting at the line feed leaves the carriage return on each link and an empty piece at
        // the end, so two links make three pieces.
        const QList<QByteArray> lines = exported.readAll().split('\n');
        QCOMPARE(lines.size(), 3); // two links, each ending "\r\n"
        for (int line = 0; line < 2; ++line)
            QVERIFY2(lines.at(line).startsWith(linkStart.toUtf8()), lines.at(line).constData());
        // The directory's own file comes before the one in the sub-directory, and each name begins
        // with the directory that directly holds the file.
        QVERIFY(lines.at(0).contains("films_one.mkv"));
        QVERIFY(lines.at(1).contains("sub_two.mp4"));
    } else if (action.startsWith(QLatin1String("Update"))) {
        // The core's count and the view's model are waited for separately, as one may be up to
        // date before the other.
        QTRY_COMPARE_WITH_TIMEOUT(core().status().mediaFiles, 3, deadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(core().directoryModel(dir)->mediaFiles().size(), 3, deadlineMs);
        QCOMPARE(window->navigationModel()->rowCount(list), 1);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(window->navigationModel()->rowCount(list), 0, deadlineMs);
        QVERIFY(!core().isPublicDirectory(dir));
        // The catalogue forgets the directory first; the torrents may leave the engine later, so
        // they get a wait of their own.
        QTRY_VERIFY_WITH_TIMEOUT(fixture->engine()->torrents().isEmpty(), deadlineMs);
    }
}

void TestMainWindow::noMenuOutsideDirectoryEntries()
{
    // The heading above the directories is not itself a directory, so it must offer no menu.
    select(entry(MyTreeModel::PublicDirectoryList));
    const QStringList items = popupMenu([&] {
        window->showDirManagerMenu(QPoint(1, 1));
        // No menu opened: the picker has nothing to close, so end the wait here.
        QTest::qWait(100);
    });
    QVERIFY(items.isEmpty());
}

void TestMainWindow::portChangeRestartsTheServer()
{
    const quint16 newPort = CoreFixture::freePort();
    QVERIFY(newPort != 0 && newPort != httpPort);
    // A request for "/" names no file and is answered with 400, which is enough to show that a
    // server listens on the port. Where nothing answers, fetch gives an empty result.
    QVERIFY(CoreFixture::fetch(httpPort, "/").startsWith("HTTP/1.1 400"));
    options()->findChild<QSpinBox *>(QStringLiteral("portSpinBox"))->setValue(newPort);
    applyOptions();

    QTRY_VERIFY_WITH_TIMEOUT(CoreFixture::fetch(newPort, "/").startsWith("HTTP/1.1 400"), deadlineMs);
    // Asked once the new port answers, when the move is complete; the old port has to be closed by
    // then.
    QVERIFY(CoreFixture::fetch(httpPort, "/").isEmpty());
    QCOMPARE(parts->server().serverPort(), QByteArray::number(newPort));
    // Exactly one of the two actions is enabled, and after a restart it has to be Stop again.
    QTRY_VERIFY_WITH_TIMEOUT(!window->startAction()->isEnabled() && window->stopAction()->isEnabled(), deadlineMs);
}

// An open connection survives a change that keeps the port: the server was not restarted.
// The limits reach every seeded torrent at once.
void TestMainWindow::limitsChangeKeepsTheServer()
{
    publishFilms();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, httpPort);
    QVERIFY(client.waitForConnected(2000));
    // Just the first line of the request is sent, so the connection stays open and unanswered
    // while the options change.
    client.write("GET / HTTP/1.1\r\n");
    QVERIFY(client.waitForBytesWritten(2000));

    options()->findChild<QSpinBox *>(QStringLiteral("singleFileConnectionsLimitSpinBox"))->setValue(9);
    options()->findChild<QSpinBox *>(QStringLiteral("singleFileUploadLimitSpinBox"))->setValue(64);
    applyOptions();
    QCOMPARE(fixture->settings().singleFileConnectionsLimit(), 9);
    const QList<lt::sha1_hash> seeded = fixture->engine()->torrents();
    QCOMPARE(seeded.size(), 2);
    for (const lt::sha1_hash &hash : seeded) {
        const lt::torrent_handle torrent = fixture->engine()->handle(hash);
        // The form takes the upload limit in KB/s and libtorrent in bytes per second: 64 becomes
        // 65536.
        QCOMPARE(torrent.upload_limit(), 64 * 1024);
        QCOMPARE(torrent.max_connections(), 9);
    }
    QCOMPARE(window->statusPage()->label(QStringLiteral("singleFileConnectionsLimitLabel"))->text(),
             QStringLiteral("9 pcs"));
    // Gives a restart, if one were under way, the time to drop the open connection.
    QTest::qWait(700);

    // The rest of the request, with the empty line that ends the header, goes over the same
    // connection. An answer proves that the server kept it.
    client.write("Host: localhost\r\n\r\n");
    QByteArray answer;
    // Ends when the server closes the connection, or after three seconds without data.
    while (client.waitForReadyRead(3000))
        answer += client.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.constData());
}

void TestMainWindow::portInUseIsReported()
{
    QTcpServer occupant;
    // Without a port argument the system picks a free one and this socket holds it, so the server
    // cannot open it.
    QVERIFY(occupant.listen(QHostAddress::AnyIPv4));
    options()->findChild<QSpinBox *>(QStringLiteral("portSpinBox"))->setValue(occupant.serverPort());
    applyOptions();

    // The restart finishes later, so its failure arrives in the status bar after Apply has
    // returned.
    QTRY_VERIFY_WITH_TIMEOUT(window->statusBar()->currentMessage().contains(QLatin1String("could not be opened")),
                             deadlineMs);
    QVERIFY(window->statusBar()->currentMessage().contains(QString::number(occupant.serverPort())));
    QVERIFY(!core().httpPortProblem().isEmpty());
    QCOMPARE(options()->findChild<QLabel *>(QStringLiteral("portProblemLabel"))->text(), core().httpPortProblem());
    // A port that could not be opened leaves the service stopped, and the operator can start it
    // again.
    QVERIFY(window->startAction()->isEnabled());
    QVERIFY(!window->stopAction()->isEnabled());

    // Once the port is free, starting the service clears the report.
    occupant.close();
    window->startAction()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(window->stopAction()->isEnabled(), deadlineMs);
    QVERIFY(options()->findChild<QLabel *>(QStringLiteral("portProblemLabel"))->text().isEmpty());
}

void TestMainWindow::serviceActions()
{
    // Start is disabled once the service runs; stopping before that would test nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!window->startAction()->isEnabled(), deadlineMs);
    window->stopAction()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(window->startAction()->isEnabled() && !window->stopAction()->isEnabled(), deadlineMs);
    QVERIFY(CoreFixture::fetch(httpPort, "/").isEmpty());
    // A stopped service is not a port problem.
    QVERIFY(core().httpPortProblem().isEmpty());

    // A file published while the service is stopped is served once it starts again.
    const QString dir = publishFilms();
    window->startAction()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(window->stopAction()->isEnabled(), deadlineMs);
    // Row 1 at the top level is one.mkv. The hash has to be taken from the model, as the address
    // of a file begins with it.
    const QString hash = core().directoryModel(dir)->index(1, FileTreeModel::HashColumn).data().toString();
    QCOMPARE(hash.size(), 40);
    QTRY_VERIFY_WITH_TIMEOUT(CoreFixture::fetch(httpPort, "/" + hash.toLatin1() + "/one.mkv").startsWith("HTTP/1.1 200"), deadlineMs);
}

void TestMainWindow::statusFiguresAfterADownload()
{
    const QString dir = publishFilms();
    const QString hash = core().directoryModel(dir)->index(1, FileTreeModel::HashColumn).data().toString();
    // Growth is measured from here, so bytes sent earlier do not count. The film alone is 300000
    // bytes, and the header adds to that.
    const quint64 before = parts->server().bytesSent();
    const QByteArray answer = CoreFixture::fetch(httpPort, "/" + hash.toLatin1() + "/one.mkv");
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.left(200).constData());
    // The body follows the header, so the answer has to end with the film byte for byte.
    QVERIFY(answer.endsWith(oneFilm()));
    QTRY_VERIFY_WITH_TIMEOUT(parts->server().bytesSent() >= before + 300000, deadlineMs);

    select(entry(MyTreeModel::StatusInformation));
    StatusInfoDialog *page = window->statusPage();
    QVERIFY(page->isVisible());
    // Refreshes the figures now instead of waiting for the page's timer.
    page->timeout();
    // Nothing was fetched over BitTorrent, so the total upload is the server's bytes alone.
    QCOMPARE(page->label(QStringLiteral("totalUploadLabel"))->text(), formatSize(parts->server().bytesSent()));
    QCOMPARE(page->label(QStringLiteral("totalDownloadLabel"))->text(), formatSize(0));
    QCOMPARE(page->label(QStringLiteral("directoryTotalPublicedLabel"))->text(), QStringLiteral("1 pcs"));
    // notes.txt is in neither number.
    QCOMPARE(page->label(QStringLiteral("fileTotalPublicedLabel"))->text(), QStringLiteral("2 / 2 pcs"));

    // The page asks for fresh figures by itself while it is shown.
    page->label(QStringLiteral("directoryTotalPublicedLabel"))->clear();
    QTRY_COMPARE_WITH_TIMEOUT(page->label(QStringLiteral("directoryTotalPublicedLabel"))->text(),
                              QStringLiteral("1 pcs"), deadlineMs);

    // With the service stopped, totals and rates read zero; the counts stay.
    window->stopAction()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!core().isHttpServing(), deadlineMs);
    page->timeout();
    QCOMPARE(page->label(QStringLiteral("totalUploadLabel"))->text(), QStringLiteral("0 bytes"));
    QCOMPARE(page->label(QStringLiteral("uploadRateLabel"))->text(), QStringLiteral("0 KB/S"));
    QCOMPARE(page->label(QStringLiteral("fileTotalPublicedLabel"))->text(), QStringLiteral("2 / 2 pcs"));
}

void TestMainWindow::trayAndHiding()
{
    auto *hideButton = window->statusPage()->findChild<QPushButton *>(QStringLiteral("hideWindowButton"));
    // Whether there is a tray depends on the desktop the test runs on, so both outcomes are
    // checked.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Nothing could bring a hidden window back, so hiding is not offered.
        QVERIFY(!window->trayIcon());
        QVERIFY(hideButton->isHidden());
    } else {
        QVERIFY(window->trayIcon()->isVisible());
        QCOMPARE(window->trayIcon()->toolTip(), QStringLiteral("ZRIM Source Server"));
        QVERIFY(!hideButton->isHidden());
        hideButton->click();
        QVERIFY(!window->isVisible());
        window->show();
    }

    // The tray's clicks toggle the window; its menu shows, hides and exits.
    window->trayIconActivated(QSystemTrayIcon::DoubleClick);
    QVERIFY(!window->isVisible());
    window->trayIconActivated(QSystemTrayIcon::Trigger);
    QVERIFY(window->isVisible());
    window->trayIconActivated(QSystemTrayIcon::MiddleClick);
    QVERIFY(!window->isVisible());
    window->trayIconActivated(QSystemTrayIcon::Unknown);
    QVERIFY(!window->isVisible());
    QStringList items = popupMenu([&] { window->trayIconActivated(QSystemTrayIcon::Context); },
                                  QStringLiteral("Show Window"));
    QCOMPARE(items, QStringList({"Show Window", "Hide Window", "-", "&Exit"}));
    QVERIFY(window->isVisible());
    // Exit from the tray menu ends with the window hidden. No film was published here, so no
    // question comes up to hold it back.
    popupMenu([&] { window->trayIconActivated(QSystemTrayIcon::Context); }, QStringLiteral("&Exit"));
    QVERIFY(!window->isVisible());
}

void TestMainWindow::closingAsksWhileFilesAreServed_data()
{
    QTest::addColumn<bool>("publish");
    QTest::addColumn<bool>("viewer");
    QTest::addColumn<bool>("exitAction"); // else the window's close box
    QTest::addColumn<int>("answer");      // the button pressed
    QTest::addColumn<bool>("ends");
    // The answer is Cancel although the window is to end: no question is asked, so the answer is
    // not used.
    QTest::newRow("nothing served: no question") << false << false << false << int(QMessageBox::Cancel) << true;
    QTest::newRow("files served: Cancel keeps it") << true << false << false << int(QMessageBox::Cancel) << false;
    QTest::newRow("files served: Close ends it") << true << false << false << int(QMessageBox::Close) << true;
    QTest::newRow("Exit asks too") << true << false << true << int(QMessageBox::Cancel) << false;
    QTest::newRow("the viewers are named") << true << true << false << int(QMessageBox::Close) << true;
}

// Without a tray the window cannot be hidden, so closing it ends the program: while files
// are being served the operator is asked first, and told how many viewers are connected.
void TestMainWindow::closingAsksWhileFilesAreServed()
{
    QFETCH(bool, publish);
    QFETCH(bool, viewer);
    QFETCH(bool, exitAction);
    QFETCH(int, answer);
    QFETCH(bool, ends);
    // With a tray, closing means hiding, and the expectations of this case do not apply.
    if (window->trayIcon())
        QSKIP("this desktop has a tray: closing hides the window there");
    if (publish)
        publishFilms();
    // Declared outside the branch because the connection has to stay open until the question has
    // been answered; a reader destroyed earlier would no longer count as a viewer.
    std::unique_ptr<HttpTest::SlowReader> player;
    if (viewer) {
        const QByteArray hash = publishLongFilm();
        player = std::make_unique<HttpTest::SlowReader>(httpPort);
        QVERIFY(player->ask(HttpTest::getRequest("/" + hash + "/long.mkv")));
        // Reads a little of the 64 MiB and then stops, so the server still has data to send and
        // goes on counting this client.
        QCOMPARE(player->read(1000).size(), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(core().status().httpViewers, 1, deadlineMs);
    }
    QSignalSpy exits(window.get(), &MainWindow::exitRequested);

    // The helper returns the text of the question, and an empty text when none came up.
    const QString question = answerQuestion(
        [&] { exitAction ? window->exitMenuAction()->trigger() : void(window->close()); },
        QMessageBox::StandardButton(answer));

    // The number is 1 with the reader connected and 0 without it; films that are merely published
    // bring up the question too.
    if (publish)
        QVERIFY2(question.contains(QStringLiteral("Viewers connected now: %1.").arg(viewer ? 1 : 0)), qPrintable(question));
    else
        QCOMPARE(question, QString());
    // exitRequested has to come exactly when the window goes away, and a cancelled close gives
    // neither.
    QCOMPARE(exits.size(), ends ? 1 : 0);
    QCOMPARE(window->isVisible(), !ends);
}

// The status bar counts the HTTP viewers and adds up their rates, at most a second late.
void TestMainWindow::statusBarCountsTheViewers()
{
    auto *label = window->statusBar()->findChild<QLabel *>(QStringLiteral("httpViewersLabel"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("HTTP viewers: 0, sending 0 KB/S"));
    const QByteArray hash = publishLongFilm();
    auto player = std::make_unique<HttpTest::SlowReader>(httpPort);
    // The wait below looks for the ending with the blank before the zero, so a rate such as 10
    // KB/S is not taken for zero.
    QVERIFY(player->ask(HttpTest::getRequest("/" + hash + "/long.mkv")));
    // Read on every look, so that it has a rate.
    QTRY_VERIFY_WITH_TIMEOUT((player->read(65536), label->text().startsWith(QLatin1String("HTTP viewers: 1, sending "))
                              && !label->text().endsWith(QLatin1String(" 0 KB/S"))),
                             deadlineMs);
    // Destroying the reader ends its connection, after which both the count and the rate have to
    // fall back to zero.
    player.reset();
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("HTTP viewers: 0, sending 0 KB/S"), deadlineMs);
}

// "Help" shows the About box with the version and where the README is; it stays one box,
// and the page shown does not change.
void TestMainWindow::helpOpensTheAboutBox()
{
    // The box is created on the first request, so there is none before Help is chosen.
    QVERIFY(!window->aboutBox());
    select(entry(MyTreeModel::Help));
    QMessageBox *about = window->aboutBox();
    QVERIFY(about);
    QTRY_VERIFY_WITH_TIMEOUT(about->isVisible(), deadlineMs);
    QCOMPARE(about->windowTitle(), QStringLiteral("About ZRIM Source Server"));
    QVERIFY(about->text().contains(QLatin1String("1.2.0")));
    QVERIFY(about->text().contains(MainWindow::readmePath().toHtmlEscaped()));
    QVERIFY(MainWindow::readmePath().endsWith(QLatin1String("README.md")));
    QCOMPARE(window->pageStack()->currentIndex(), 0);

    // A click on the current "Help" entry brings the same box forward.
    QTreeView *view = window->navigationView();
    // Selecting Help again would change nothing, as it is already the current entry; this needs a
    // real click.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(entry(MyTreeModel::Help)).center());
    QCOMPARE(window->aboutBox(), about);
    QCOMPARE(window->findChildren<QMessageBox *>().size(), 1);
    about->button(QMessageBox::Ok)->click();
    // The window lets go of the box some time after it is closed, hence the wait. The next click
    // then has to make a new one.
    QTRY_VERIFY_WITH_TIMEOUT(!window->aboutBox(), deadlineMs);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(entry(MyTreeModel::Help)).center());
    QVERIFY(window->aboutBox());
}

// Directories that share a long beginning are told apart: entries lose their middle, the
// tree does not scroll sideways, and the whole path is the entry's tool tip.
void TestMainWindow::directoryEntriesAreElidedWithTheirPath()
{
    // The two paths differ in their last word alone, and the 80 letters make them wider than the
    // tree.
    const QString shared = fixture->path(QStringLiteral("films/") + QString(80, QLatin1Char('x')));
    const QStringList dirs{shared + "/season one", shared + "/season two"};
    for (const QString &dir : dirs) {
        QVERIFY(QDir().mkpath(dir));
        emit window->newPublicPage()->newPublic(dir, true);
    }
    QTreeView *view = window->navigationView();
    QCOMPARE(view->textElideMode(), Qt::ElideMiddle);
    // A column no wider than the viewport leaves nothing to scroll to at the side.
    QVERIFY(view->header()->sectionSize(0) <= view->viewport()->width());
    const QModelIndex list = window->navigationModel()->publicDirListIndex();
    // The entries are expected in the order in which the directories were published.
    for (int row = 0; row < dirs.size(); ++row) {
        const QModelIndex entry = window->navigationModel()->index(row, 0, list);
        QCOMPARE(entry.data(Qt::ToolTipRole).toString(), dirs.at(row));
        // Text wider than its rectangle cannot be drawn whole, so the middle really is left out
        // here.
        QVERIFY(view->fontMetrics().horizontalAdvance(dirs.at(row)) > view->visualRect(entry).width());
    }
    // Fixed entries stand for no path and have no tool tip.
    QVERIFY(!entry(MyTreeModel::Options).data(Qt::ToolTipRole).isValid());
}

void TestMainWindow::laterLaunchBringsTheWindowToTheFront_data()
{
    QTest::addColumn<bool>("visible");
    QTest::newRow("minimised window comes back") << true;
    QTest::newRow("hidden window stays hidden") << false;
}

void TestMainWindow::laterLaunchBringsTheWindowToTheFront()
{
    QFETCH(bool, visible);
    window->setVisible(visible);
    // The minimised state can be set on a hidden window too, so both rows start minimised.
    window->setWindowState(Qt::WindowMinimized);

    window->bringToFront();

    QVERIFY(!window->isMinimized());
    // Lifting the minimised state must not bring up a window that was hidden.
    QCOMPARE(window->isVisible(), visible);
}

// Written out instead of QTEST_MAIN because the environment has to be set before the application
// object exists. The temporary home is declared first and so is removed last, after the test and
// the application are gone.
int main(int argc, char *argv[])
{
    // Exports go to the desktop folder: a private home keeps them out of the real one.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    // Without this variable the configuration folder falls back to .config in the home folder,
    // which is the private one here.
    qunsetenv("XDG_CONFIG_HOME");
    QApplication application(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
