#include "ui/MainWindow.h"

#include "app/ApplicationSettings.h"
#include "engine/TorrentManager.h"
#include "httpserver/TcpServerThread.h"
#include "models/SizeHintItemDelegate.h"
#include "publish/ExportLinksDialog.h"
#include "publish/FileManagerDialog.h"
#include "publish/NewPublicDialog.h"
#include "publish/PublicationCatalogue.h"
#include "resources/Pictures.h"
#include "ui/MyTreeModel.h"
#include "ui/OnlineUserDialog.h"
#include "ui/OptionsDialog.h"
#include "ui/StatusInfoDialog.h"
#include "ui/TransferListWidget.h"
#include "ui/UserRequestFilesWidget.h"
#include "util/InfoHash.h"

#include <QAction>
#include <QCursor>
#include <QDebug>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>

namespace {

// How long the actions wait for the server thread to reach or leave its running state.
constexpr int actionDelayMs = 500;
// A start that has neither listened nor failed by then is looked at again, this often.
constexpr int maxStartChecks = 10;
// The catalogue loads model.state once the window is up and its signals are connected.
constexpr int catalogueLoadDelayMs = 400;

// The rows' fixed height with the width of their text: the generic delegate answers the
// column's current width, which would keep a column sized to its contents as narrow as its
// header and cut every longer entry.
class NavigationRowDelegate : public SizeHintItemDelegate
{
public:
    using SizeHintItemDelegate::SizeHintItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(),
                SizeHintItemDelegate::sizeHint(option, index).height()};
    }
};

} // namespace

MainWindow::MainWindow(TorrentManager &engine, ApplicationSettings &settings,
                       std::unique_ptr<TcpServerThread> server, QWidget *parent)
    : QMainWindow(parent)
    , engine(engine)
    , settings(settings)
    , server(std::move(server))
{
    createActions();

    splitter = new QSplitter(Qt::Horizontal, this);
    treeModel = new MyTreeModel(this);
    treeView = new QTreeView(this);
    rowDelegate = new NavigationRowDelegate(0, 18, this);
    stack = new QStackedWidget(this);
    createPages();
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
    // Long directory entries widen the column (with a scroll bar) rather than being cut.
    treeView->header()->setStretchLastSection(false);
    treeView->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);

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
        page->setWindowTitle(MyTreeModel::entryName(entry));
        stack->addWidget(page);
    }

    splitter->addWidget(treeView);
    splitter->addWidget(stack);
    splitter->setSizes({210, 520});
    setCentralWidget(splitter);

    connect(startServiceAction, &QAction::triggered, this, &MainWindow::startHttpService);
    connect(stopServiceAction, &QAction::triggered, this, &MainWindow::stopHttpService);
    connect(exitAction, &QAction::triggered, this, &QWidget::close);
    if (tray)
        connect(tray, &QSystemTrayIcon::activated, this, &MainWindow::trayIconActivated);
    connect(treeView, &QWidget::customContextMenuRequested, this, &MainWindow::showDirManagerMenu);
    connect(treeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::selectionChanged);
    for (QAction *action : {exportHttpAction, exportMagnetAction, exportZrimAction, deleteAction, updateAction})
        connect(action, &QAction::triggered, this, &MainWindow::dirOperation);
    connectPages();

    treeView->expandAll();
    setWindowTitle(tr("ZRIM Source Server") + QStringLiteral(ZRIM_VERSION));
    setWindowIcon(QIcon(imagePath(QStringLiteral("128"))));
    resize(735, 500);

    if (tray) {
        tray->setToolTip(tr("ZRIM Source Server"));
        tray->setVisible(true);
    }
    // Without a tray a hidden window could not be brought back.
    statusInfoDialog->setHideWindowOffered(tray != nullptr);
    statusBar()->showMessage(tr("ZRIM Source Server"));

    startP2pService();
    startHttpService();
    QTimer::singleShot(catalogueLoadDelayMs, fileManagerDialog, &FileManagerDialog::loadState);
}

MainWindow::~MainWindow()
{
    fileManagerDialog->saveState();
    engine.stopSession();
    server.reset();
}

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
    statusInfoDialog = new StatusInfoDialog(engine, settings, this);
    newPublicDialog = new NewPublicDialog(this);
    fileManagerDialog = new FileManagerDialog(engine, settings, this);
    exportLinksDialog = new ExportLinksDialog(settings, this);
    userRequestFilesWidget = new UserRequestFilesWidget(engine, this);
    transferListWidget = new TransferListWidget(engine, this);
    onlineUserDialog = new OnlineUserDialog(engine, this);
    optionsDialog = new OptionsDialog(settings, this);
}

void MainWindow::connectPages()
{
    connect(statusInfoDialog, &StatusInfoDialog::updateStatusInfo, this, &MainWindow::updateStatusInfo);
    connect(newPublicDialog, &NewPublicDialog::newPublic, this, &MainWindow::newPublicDir);
    connect(fileManagerDialog, &FileManagerDialog::dirListLoaded, this, &MainWindow::dirListLoaded);
    connect(fileManagerDialog, &FileManagerDialog::torrentPubliced, this, &MainWindow::torrentPubliced);
    connect(&fileManagerDialog->catalogue(), &PublicationCatalogue::torrentWithdrawn, this,
            [this](const lt::sha1_hash &hash) { server->removePublishedFile(hash); });
    connect(fileManagerDialog, &FileManagerDialog::dirRemoved, this, &MainWindow::dirRemoved);
    connect(fileManagerDialog, &FileManagerDialog::exportFinished, this,
            [this](const QString &message) { statusBar()->showMessage(message); });
    connect(exportLinksDialog, &ExportLinksDialog::exportLinks, this, &MainWindow::exportLinks);
    connect(optionsDialog, &OptionsDialog::settingsChanged, statusInfoDialog, &StatusInfoDialog::settingsChanged);
    connect(optionsDialog, &OptionsDialog::settingsChanged, this, &MainWindow::settingsChanged);
}

void MainWindow::remoteArguments(const QString &arguments)
{
    qDebug() << Q_FUNC_INFO << arguments;
}

void MainWindow::bringToFront()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void MainWindow::trackersChanged(const QStringList &list)
{
    fileManagerDialog->trackersChanged(list);
}

void MainWindow::startP2pService()
{
    const int port = settings.port();
    engine.startSession({port, port + 10});
}

void MainWindow::startHttpService()
{
    httpWanted = true;
    startChecks = 0;
    server->start(QByteArray::number(settings.httpPort()));
    QTimer::singleShot(actionDelayMs, this, &MainWindow::updateActions);
}

void MainWindow::stopHttpService()
{
    httpWanted = false;
    server->stop();
    QTimer::singleShot(actionDelayMs, this, &MainWindow::updateActions);
}

QString MainWindow::httpPortProblem() const
{
    if (!httpWanted || server->isRunning())
        return {};
    const QString error = server->listenError();
    if (error.isEmpty())
        return {};
    return tr("The HTTP port %1 could not be opened: %2")
        .arg(QString::fromLatin1(server->serverPort()), error);
}

void MainWindow::updateActions()
{
    const bool running = server->isRunning();
    startServiceAction->setEnabled(!running);
    stopServiceAction->setEnabled(running);

    const QString problem = httpPortProblem();
    optionsDialog->setPortProblem(problem);
    if (!problem.isEmpty()) {
        qWarning().noquote() << Q_FUNC_INFO << problem;
        statusBar()->showMessage(problem);
        return;
    }
    // A start that has neither listened nor failed yet is looked at again, a few times.
    if (httpWanted && !running && ++startChecks < maxStartChecks)
        QTimer::singleShot(actionDelayMs, this, &MainWindow::updateActions);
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
                &QAction::triggered, this, &QWidget::close);
        menu.exec(QCursor::pos());
        break;
    }
    default:
        break;
    }
}

bool MainWindow::isDirectoryEntry(const QModelIndex &index) const
{
    return index.isValid() && index.parent() == treeModel->publicDirListIndex();
}

void MainWindow::selectionChanged(const QItemSelection &, const QItemSelection &)
{
    const QModelIndex current = treeView->currentIndex();
    if (!current.isValid())
        return;
    const QString text = current.data(Qt::EditRole).toString();
    if (isDirectoryEntry(current)) {
        showPage(MyTreeModel::entryName(MyTreeModel::PublicDirectoryList));
        fileManagerDialog->showDir(text);
    } else {
        showPage(text);
    }
    statusBar()->showMessage(text);
}

void MainWindow::showPage(const QString &text)
{
    for (int page = 0; page < stack->count(); ++page) {
        if (stack->widget(page)->windowTitle() == text) {
            stack->setCurrentIndex(page);
            return;
        }
    }
}

void MainWindow::showDirManagerMenu(const QPoint &)
{
    const QModelIndex current = treeView->currentIndex();
    if (!isDirectoryEntry(current))
        return;
    const QString dir = current.data(Qt::EditRole).toString();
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
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const QString dir = action->data().toString();
    qDebug() << Q_FUNC_INFO << dir;
    if (action == exportHttpAction)
        fileManagerDialog->exportHttpLink(dir);
    else if (action == exportMagnetAction)
        fileManagerDialog->exportMagnet(dir);
    else if (action == exportZrimAction)
        fileManagerDialog->exportZRIMLink(dir);
    else if (action == deleteAction)
        fileManagerDialog->removeDir(dir);
    else if (action == updateAction)
        fileManagerDialog->updateDir(dir);
}

void MainWindow::updateStatusInfo()
{
    if (!server->isRunning()) {
        statusInfoDialog->clearStatusInfo();
        return;
    }
    statusInfoDialog->setStatusInfo({QVariant::fromValue<quint64>(server->bytesSent()),
                                     fileManagerDialog->dirCount(), fileManagerDialog->fileCount(),
                                     fileManagerDialog->publicedFileCount()});
}

void MainWindow::newPublicDir(const QString &dir, bool)
{
    if (fileManagerDialog->containsDir(dir))
        return;
    fileManagerDialog->publicDir(dir);
    appendDirectoryEntry(dir);
    const QModelIndex list = treeModel->publicDirListIndex();
    treeView->selectionModel()->setCurrentIndex(treeModel->index(treeModel->rowCount(list) - 1, 0, list),
                                                QItemSelectionModel::ClearAndSelect);
}

void MainWindow::appendDirectoryEntry(const QString &dir)
{
    const QModelIndex list = treeModel->publicDirListIndex();
    const int row = treeModel->rowCount(list);
    treeModel->insertRows(row, 1, list);
    treeModel->setData(treeModel->index(row, 0, list), dir, Qt::EditRole);
}

void MainWindow::torrentPubliced(const QString &number, const QString &torrent, const QString &pathName)
{
    server->addPublishedFile(hashFromText(number), torrent, pathName);
}

void MainWindow::dirRemoved(const QString &dir)
{
    qDebug() << Q_FUNC_INFO << dir;
    const QModelIndex list = treeModel->publicDirListIndex();
    const QModelIndex entry = treeModel->findItem(dir, list);
    if (entry.isValid())
        treeModel->removeRows(entry.row(), 1, list);
}

void MainWindow::dirListLoaded(const QStringList &list)
{
    for (const QString &dir : list)
        appendDirectoryEntry(dir);
}

void MainWindow::exportLinks()
{
    fileManagerDialog->exportLinksBySettings();
}

void MainWindow::settingsChanged()
{
    engine.applyFileLimits();
    const quint16 serving = quint16(server->serverPort().toUInt());
    if (serving != settings.httpPort()) {
        server->stop();
        startHttpService();
    }
}
