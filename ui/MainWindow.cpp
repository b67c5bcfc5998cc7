/*
 * Builds the window and joins the navigation tree, the page stack and the core. Choosing a tree
 * row shows the page whose window title equals the row's text, while a row below the public
 * directory list shows the file page and tells the core which directory to show. Changes travel
 * the other way by the core's signals, which add and remove directory rows and refresh the service
 * actions and the viewer count. Closing depends on two things: whether there is a tray icon, and
 * whether exitProgram has set the exiting flag.
 */
#include "ui/MainWindow.h"

#include "core/SourceServerCore.h"
#include "resources/Pictures.h"
#include "ui/ExportLinksDialog.h"
#include "ui/FileManagerDialog.h"
#include "ui/MyTreeModel.h"
#include "ui/NewPublicDialog.h"
#include "ui/OnlineUserDialog.h"
#include "ui/OptionsDialog.h"
#include "ui/SizeHintItemDelegate.h"
#include "ui/StatusInfoDialog.h"
#include "ui/TransferListWidget.h"
#include "ui/UiLog.h"
#include "ui/UserRequestFilesWidget.h"
#include "util/DisplayFormat.h"
#include "util/ProgramFolder.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTreeView>
#include <QUrl>

namespace {

// How long the tray message of the first close stays.
constexpr int trayNoticeMs = 10000;

QString exitQuestion(int viewers)
{
    return MainWindow::tr("Files are being served. Viewers connected now: %1.\n\n"
                          "Closing the window ends the ZRIM Source Server, and nothing is served until it starts "
                          "again.")
        .arg(viewers);
}

} // namespace

MainWindow::MainWindow(SourceServerCore &core, ApplicationSettings &settings, QWidget *parent)
    : QMainWindow(parent)
    , core(core)
    , settings(settings)
{
    // The actions have to exist before the menu and the connections below use them.
    createActions();

    splitter = new QSplitter(Qt::Horizontal, this);
    treeModel = new MyTreeModel(this);
    treeView = new QTreeView(this);
    rowDelegate = new SizeHintItemDelegate(0, 18, this);
    stack = new QStackedWidget(this);
    createPages();
    // Without a system tray the pointer stays null, and that decides later whether closing hides
    // the window or ends the program.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        tray = new QSystemTrayIcon(QIcon(imagePath(QStringLiteral("128"))), this);

    controlMenu = menuBar()->addMenu(tr("Control"));
    controlMenu->addAction(startServiceAction);
    controlMenu->addAction(stopServiceAction);
    controlMenu->addSeparator();
    controlMenu->addAction(exitAction);

    treeView->setContextMenuPolicy(Qt::CustomContextMenu);
    treeView->setModel(treeModel);
    treeView->setItemDelegate(rowDelegate);
    // Directories that share a long beginning differ at their end: they lose their middle,
    // and the whole path is their tool tip.
    treeView->setTextElideMode(Qt::ElideMiddle);

    stackPages();

    splitter->addWidget(treeView);
    splitter->addWidget(stack);
    splitter->setSizes({210, 520});
    // A larger window widens the pages, not the navigation.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);

    // Both actions go straight to the core. Their enabled state changes only when the core's
    // service signals reach updateActions.
    connect(startServiceAction, &QAction::triggered, &core, &SourceServerCore::startHttpService);
    connect(stopServiceAction, &QAction::triggered, &core, &SourceServerCore::stopHttpService);
    connect(exitAction, &QAction::triggered, this, &MainWindow::exitProgram);
    if (tray)
        connect(tray, &QSystemTrayIcon::activated, this, &MainWindow::trayIconActivated);
    connect(treeView, &QWidget::customContextMenuRequested, this, &MainWindow::showDirManagerMenu);
    // The view gets its selection model from setModel, so this connection has to come after it;
    // setting another model later would leave the connection on the old selection model.
    connect(treeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::selectionChanged);
    // "Help" opens the About box again when it is clicked while current.
    connect(treeView, &QTreeView::clicked, this, [this](const QModelIndex &index) {
        if (index.data(Qt::EditRole).toString() == MyTreeModel::entryName(MyTreeModel::Help))
            showAbout();
    });
    for (QAction *action : {exportHttpAction, exportMagnetAction, exportZrimAction, deleteAction, updateAction})
        connect(action, &QAction::triggered, this, &MainWindow::dirOperation);
    connectPages();

    treeView->expandAll();
    setWindowTitle(tr("ZRIM Source Server") + QStringLiteral(ZRIM_VERSION));
    setWindowIcon(QIcon(imagePath(QStringLiteral("128"))));
    resize(735, 500);

    // Needs the status page from createPages and sets the first status bar message, which
    // updateActions below may replace with a port problem.
    showTrayAndStatusBar();

    // Directories the core already holds are entered here; later ones arrive through
    // directoryAdded.
    for (const DirectoryEntry &dir : core.directories())
        appendDirectoryEntry(dir.path);
    // Sets the first state of the service actions, since a service started before this window was
    // connected sends it no signal.
    updateActions();
}

MainWindow::~MainWindow() = default;

void MainWindow::createActions()
{
    startServiceAction = new QAction(tr("Start service"), this);
    stopServiceAction = new QAction(tr("Stop service"), this);
    exitAction = new QAction(QIcon(imagePath(QStringLiteral("dialog-close"))), tr("Exit"), this);
    exportHttpAction = new QAction(tr("Export Http Link"), this);
    exportMagnetAction = new QAction(tr("Export Magnet"), this);
    exportZrimAction = new QAction(tr("Export ZRIM Link"), this);
    deleteAction = new QAction(tr("Delete Publiced Directory"), this);
    updateAction = new QAction(tr("Update Publiced Directory"), this);
}

void MainWindow::createPages()
{
    // The window is only the first parent of the pages; the stack takes them over when stackPages
    // adds them.
    statusInfoDialog = new StatusInfoDialog(core, this);
    newPublicDialog = new NewPublicDialog(this);
    fileManagerDialog = new FileManagerDialog(core, this);
    exportLinksDialog = new ExportLinksDialog(settings, this);
    userRequestFilesWidget = new UserRequestFilesWidget(core.transfers(), this);
    transferListWidget = new TransferListWidget(core.transfers(), this);
    onlineUserDialog = new OnlineUserDialog(core.transfers(), this);
    optionsDialog = new OptionsDialog(core, this);
}

void MainWindow::stackPages()
{
    const std::pair<QWidget *, MyTreeModel::Entry> pages[] = {
        {statusInfoDialog, MyTreeModel::StatusInformation},
        {newPublicDialog, MyTreeModel::NewPublicDirectory},
        {fileManagerDialog, MyTreeModel::PublicDirectoryList},
        {exportLinksDialog, MyTreeModel::ExportLinks},
        {userRequestFilesWidget, MyTreeModel::UserRequestsFiles},
        {transferListWidget, MyTreeModel::DownloadingFiles},
        {onlineUserDialog, MyTreeModel::OnlineUsers},
        {optionsDialog, MyTreeModel::Options},
    };
    for (const auto &[page, entry] : pages) {
        // The title is the key by which showPage finds the page, so it must stay equal to the text
        // of the tree entry. Help has no page in this table.
        page->setWindowTitle(MyTreeModel::entryName(entry));
        stack->addWidget(page);
    }
}

void MainWindow::connectPages()
{
    connect(newPublicDialog, &NewPublicDialog::newPublic, this, &MainWindow::newPublicDir);
    connect(fileManagerDialog, &FileManagerDialog::exportFinished, this,
            [this](const QString &message) { statusBar()->showMessage(message); });
    connect(exportLinksDialog, &ExportLinksDialog::exportLinks, this, &MainWindow::exportLinks);
    connect(&core, &SourceServerCore::directoryAdded, this, &MainWindow::appendDirectoryEntry);
    connect(&core, &SourceServerCore::directoryRemoved, this, &MainWindow::dirRemoved);
    connect(&core, &SourceServerCore::httpServiceStarted, this, &MainWindow::updateActions);
    connect(&core, &SourceServerCore::httpServiceStopped, this, &MainWindow::updateActions);
    // A failed start also leads to updateActions, because that is where the port problem is read
    // and shown.
    connect(&core, &SourceServerCore::httpServiceFailed, this, &MainWindow::updateActions);
    connect(&core, &SourceServerCore::httpViewersChanged, this, &MainWindow::showViewers);
}

void MainWindow::showTrayAndStatusBar()
{
    if (tray) {
        tray->setToolTip(tr("ZRIM Source Server"));
        tray->setVisible(true);
    }
    // Without a tray a hidden window could not be brought back.
    statusInfoDialog->setHideWindowOffered(tray != nullptr);
    statusBar()->showMessage(tr("ZRIM Source Server"));
    viewersLabel = new QLabel(this);
    viewersLabel->setObjectName(QStringLiteral("httpViewersLabel"));
    statusBar()->addPermanentWidget(viewersLabel);
    // Fills the label at once instead of leaving it empty until the first httpViewersChanged.
    showViewers();
}

void MainWindow::showViewers()
{
    // One status call supplies both figures, so the count and the rate belong to the same
    // snapshot.
    const StatusFigures figures = core.status();
    viewersLabel->setText(
        tr("HTTP viewers: %1, sending %2").arg(figures.httpViewers).arg(formatWideSpeed(figures.httpRate)));
}

void MainWindow::remoteArguments(const QString &arguments)
{
    qCDebug(zrimUi) << Q_FUNC_INFO << arguments;
}

void MainWindow::bringToFront()
{
    // Only the minimised bit is cleared, so a maximised window comes back maximised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void MainWindow::updateActions()
{
    const bool running = core.isHttpServing();
    // The state is asked from the core rather than taken from the signal, which lets one slot
    // serve start, stop, failure and the constructor.
    startServiceAction->setEnabled(!running);
    stopServiceAction->setEnabled(running);

    const QString problem = core.httpPortProblem();
    // The options page is given the text even when it is empty, whereas the status bar keeps its
    // message unless there is a problem.
    optionsDialog->setPortProblem(problem);
    if (!problem.isEmpty())
        statusBar()->showMessage(problem);
}

void MainWindow::trayIconActivated(QSystemTrayIcon::ActivationReason activationReason)
{
    switch (activationReason) {
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::MiddleClick:
        setVisible(!isVisible());
        break;
    case QSystemTrayIcon::Context: {
        QMenu menu(this);
        connect(menu.addAction(tr("Show Window")), &QAction::triggered, this, &QWidget::show);
        connect(menu.addAction(tr("Hide Window")), &QAction::triggered, this, &QWidget::hide);
        menu.addSeparator();
        connect(menu.addAction(QIcon(imagePath(QStringLiteral("dialog-close"))), tr("&Exit")),
                &QAction::triggered, this, &MainWindow::exitProgram);
        // exec returns only once the menu has closed, so the local menu and the actions it owns
        // live as long as they are needed.
        menu.exec(QCursor::pos());
        break;
    }
    default:
        break;
    }
}

bool MainWindow::isDirectoryEntry(const QModelIndex &index) const
{
    // A row counts as a directory by its place below the list entry, not by its text.
    return index.isValid() && index.parent() == treeModel->publicDirListIndex();
}

void MainWindow::selectionChanged(const QItemSelection &, const QItemSelection &)
{
    // The page follows the current row; the selection ranges passed in are not used.
    const QModelIndex current = treeView->currentIndex();
    if (!current.isValid())
        return;
    const QString text = current.data(Qt::EditRole).toString();
    // A directory row's text is its path, which is no page's title, so the file page is named
    // explicitly and the path goes to the core.
    if (isDirectoryEntry(current)) {
        showPage(MyTreeModel::entryName(MyTreeModel::PublicDirectoryList));
        core.showDirectory(text);
    } else {
        showPage(text);
    }
    statusBar()->showMessage(text);
    // Since Help matches no page, showPage has left the present one in place and the About box
    // opens over it.
    if (text == MyTreeModel::entryName(MyTreeModel::Help))
        showAbout();
}

void MainWindow::showPage(const QString &text)
{
    // Pages are compared in the order stackPages added them: the Options title is found at index
    // 7, the last of the eight.
    for (int page = 0; page < stack->count(); ++page) {
        if (stack->widget(page)->windowTitle() == text) {
            stack->setCurrentIndex(page);
            return;
        }
    }
}

void MainWindow::showDirManagerMenu(const QPoint &)
{
    // The menu is for the current row; the position handed in is ignored.
    const QModelIndex current = treeView->currentIndex();
    if (!isDirectoryEntry(current))
        return;
    const QString dir = current.data(Qt::EditRole).toString();
    // dirOperation learns only which action was triggered, so the directory travels in the
    // action's data. It is set anew each time the menu opens.
    for (QAction *action : {exportHttpAction, exportMagnetAction, exportZrimAction, deleteAction, updateAction})
        action->setData(dir);
    QMenu menu(this);
    menu.addAction(exportHttpAction);
    menu.addAction(exportMagnetAction);
    menu.addAction(exportZrimAction);
    menu.addSeparator();
    menu.addAction(updateAction);
    menu.addAction(deleteAction);
    menu.exec(QCursor::pos());
}

void MainWindow::dirOperation()
{
    // sender() is null when the slot is called directly rather than by a signal; nothing is done
    // then.
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const QString dir = action->data().toString();
    qCDebug(zrimUi) << Q_FUNC_INFO << dir;
    // Exports run through the file page, whose exportFinished message ends up in the status bar.
    // Delete and update go to the core, and a deleted directory's row disappears only when
    // directoryRemoved comes back.
    if (action == exportHttpAction)
        fileManagerDialog->exportHttpLink(dir);
    else if (action == exportMagnetAction)
        fileManagerDialog->exportMagnet(dir);
    else if (action == exportZrimAction)
        fileManagerDialog->exportZRIMLink(dir);
    else if (action == deleteAction)
        core.removeDirectory(dir);
    else if (action == updateAction)
        core.updateDirectory(dir);
}

// The entry itself comes with the core's directoryAdded. A folder that is refused, or files
// that could not be published, are said on the form, which stays.
void MainWindow::newPublicDir(const QString &dir, bool)
{
    if (core.isPublicDirectory(dir))
        return;
    const CoreAnswer answer = core.publishDirectory(dir);
    // The form is told the outcome either way, with an empty text for success.
    newPublicDialog->showProblem(answer.success ? QString() : answer.text);
    if (!answer.success)
        return;
    // appendDirectoryEntry puts new rows last, so the last row is taken as the new directory: with
    // three entries before, the count is now 4 and row 3 is chosen. This relies on directoryAdded
    // having been handled before publishDirectory returned.
    const QModelIndex list = treeModel->publicDirListIndex();
    // Selecting the row triggers selectionChanged, which switches to the file page and has the
    // core show the directory, so neither is done here.
    treeView->selectionModel()->setCurrentIndex(treeModel->index(treeModel->rowCount(list) - 1, 0, list),
                                                QItemSelectionModel::ClearAndSelect);
}

void MainWindow::appendDirectoryEntry(const QString &dir)
{
    const QModelIndex list = treeModel->publicDirListIndex();
    // The row count before the insertion is the index of the new row: with two entries it is 2,
    // the third place. The order of rows is the order of arrival, which newPublicDir depends on.
    const int row = treeModel->rowCount(list);
    treeModel->insertRows(row, 1, list);
    treeModel->setData(treeModel->index(row, 0, list), dir, Qt::EditRole);
}

void MainWindow::dirRemoved(const QString &dir)
{
    qCDebug(zrimUi) << Q_FUNC_INFO << dir;
    const QModelIndex list = treeModel->publicDirListIndex();
    // The search starts at the list entry; a directory without a row there gives an invalid index
    // and nothing is removed.
    const QModelIndex entry = treeModel->findItem(dir, list);
    if (entry.isValid())
        treeModel->removeRows(entry.row(), 1, list);
}

void MainWindow::exportLinks()
{
    fileManagerDialog->exportLinksBySettings();
}

QString MainWindow::trayNotice()
{
    return tr("The ZRIM Source Server goes on serving in the tray. Click its icon to show the window; "
              "choose Exit in its menu to end the server.");
}

QString MainWindow::readmePath()
{
    return QDir::toNativeSeparators(programFolder() + QStringLiteral("/README.md"));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // With a tray, a close that did not come from exitProgram is turned into hiding, and
    // exitRequested is not emitted.
    if (!exiting && tray) {
        event->ignore();
        hideToTray();
        return;
    }
    // Reached without a tray, or on the way out. When exiting is set the question is skipped,
    // because exitProgram has already asked where it was needed.
    if (!exiting && !confirmExit()) {
        event->ignore();
        return;
    }
    event->accept();
    emit exitRequested();
}

void MainWindow::exitProgram()
{
    // With a tray, Exit is taken as a clear choice and asks nothing. Without one, a refusal leaves
    // exiting unset, so a later close asks again.
    if (!tray && !confirmExit())
        return;
    // Must be set before close(), or closeEvent would hide the window in the tray or, without a
    // tray, ask a second time.
    exiting = true;
    close();
}

bool MainWindow::confirmExit()
{
    const StatusFigures figures = core.status();
    // The question is skipped only if both figures are zero; a single viewer with no published
    // files still brings it up.
    if (figures.publishedFiles == 0 && figures.httpViewers == 0)
        return true;
    // Cancel is the default button, so pressing Enter keeps the server running, and any answer but
    // Close counts as a refusal.
    const QMessageBox::StandardButton answer =
        QMessageBox::question(this, tr("Close the ZRIM Source Server?"), exitQuestion(figures.httpViewers),
                              QMessageBox::Close | QMessageBox::Cancel, QMessageBox::Cancel);
    return answer == QMessageBox::Close;
}

void MainWindow::hideToTray()
{
    // Called only from the branch of closeEvent that has checked the tray, which is why tray is
    // used below without a test.
    hide();
    if (toldAboutTray)
        return;
    // The flag lives only in this window object, so the message appears once per window and again
    // after a restart.
    toldAboutTray = true;
    tray->showMessage(tr("ZRIM Source Server"), trayNotice(), QSystemTrayIcon::Information, trayNoticeMs);
}

void MainWindow::showAbout()
{
    // The guarded pointer turns null when the closed box is deleted, so an open box is brought
    // forward and a closed one is built anew.
    if (about) {
        about->raise();
        about->activateWindow();
        return;
    }
    // The path is used as a file URL for the link and HTML-escaped as its text, so a folder named
    // a&b shows correctly. All three values go into one arg call, which replaces the markers in a
    // single pass; a percent sign followed by a digit in the path is not taken for another marker.
    const QString readme = readmePath();
    // Not modal for the program: the server and the pages go on while it is open.
    about = new QMessageBox(QMessageBox::Information, tr("About ZRIM Source Server"),
                            tr("<p><b>ZRIM Source Server</b> %1</p>"
                               "<p>A source server for a peer-to-peer video-on-demand network.</p>"
                               "<p>The operator's guide is the README beside the program:<br><a href=\"%2\">%3</a></p>")
                                .arg(QStringLiteral(ZRIM_VERSION), QUrl::fromLocalFile(readme).toString(),
                                     readme.toHtmlEscaped()),
                            QMessageBox::Ok, this);
    about->setObjectName(QStringLiteral("aboutBox"));
    about->setTextFormat(Qt::RichText);
    about->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Deleting the box on close is what clears the about pointer; if it were merely hidden, the
    // next call would raise an invisible box.
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->open();
}
