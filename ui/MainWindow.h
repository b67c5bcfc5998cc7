#pragma once

#include <QItemSelection>
#include <QMainWindow>
#include <QPoint>
#include <QStringList>
#include <QSystemTrayIcon>

#include <memory>

class ApplicationSettings;
class ExportLinksDialog;
class FileManagerDialog;
class MyTreeModel;
class NewPublicDialog;
class OnlineUserDialog;
class OptionsDialog;
class QAction;
class QMenu;
class QSplitter;
class QStackedWidget;
class QTreeView;
class SizeHintItemDelegate;
class StatusInfoDialog;
class TcpServerThread;
class TorrentManager;
class TransferListWidget;
class UserRequestFilesWidget;

// The program's one window: the navigation tree on the left, the eight pages in a stack on
// the right, the "Control" menu with the HTTP service actions and, where the desktop has a
// tray, the tray icon. Its construction makes the engine listen on port ... port + 10 and
// starts the HTTP service on httpport; every file the catalogue publishes is handed to the
// server. Its destruction saves the catalogue, then the engine's resume data and session
// state, then stops and deletes the server.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The window owns the server from now on; engine and settings outlive it.
    MainWindow(TorrentManager &engine, ApplicationSettings &settings,
               std::unique_ptr<TcpServerThread> server, QWidget *parent = nullptr);
    ~MainWindow() override;

    TorrentManager &torrentEngine() const { return engine; }
    ApplicationSettings &applicationSettings() const { return settings; }
    TcpServerThread &httpServer() const { return *server; }

    MyTreeModel *navigationModel() const { return treeModel; }
    QTreeView *navigationView() const { return treeView; }
    QStackedWidget *pageStack() const { return stack; }
    StatusInfoDialog *statusPage() const { return statusInfoDialog; }
    NewPublicDialog *newPublicPage() const { return newPublicDialog; }
    FileManagerDialog *fileManager() const { return fileManagerDialog; }
    ExportLinksDialog *exportPage() const { return exportLinksDialog; }
    UserRequestFilesWidget *userRequestsPage() const { return userRequestFilesWidget; }
    TransferListWidget *transferPage() const { return transferListWidget; }
    OnlineUserDialog *onlineUsersPage() const { return onlineUserDialog; }
    OptionsDialog *optionsPage() const { return optionsDialog; }
    // Null where the desktop has no tray.
    QSystemTrayIcon *trayIcon() const { return tray; }
    QAction *startAction() const { return startServiceAction; }
    QAction *stopAction() const { return stopServiceAction; }

    // Why the HTTP service could not open its port, for the operator; empty while it serves
    // or was stopped on purpose.
    QString httpPortProblem() const;

public slots:
    // The command line of a later launch, forwarded by that launch; only logged.
    void remoteArguments(const QString &arguments);
    // A later launch handed its command line over: takes the minimised state off the window,
    // raises it and gives it the focus; a hidden window stays hidden.
    void bringToFront();
    void trackersChanged(const QStringList &list);
    // Makes the engine listen on port ... port + 10 of the settings.
    void startP2pService();
    // (Re)starts the HTTP service on httpport; the actions follow 500 ms later.
    void startHttpService();
    void stopHttpService();
    // Enables exactly the action that changes the server's state; reports a port that could
    // not be opened in the status bar and on the options page.
    void updateActions();
    void trayIconActivated(QSystemTrayIcon::ActivationReason activationReason);
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
    // The directory menu, for a directory entry only, at the mouse cursor.
    void showDirManagerMenu(const QPoint &point);
    void updateStatusInfo();
    // Publishes a directory that is not public yet and makes its entry current.
    void newPublicDir(const QString &dir, bool onlyDir);
    void torrentPubliced(const QString &number, const QString &torrent, const QString &pathName);
    void dirRemoved(const QString &dir);
    void dirListLoaded(const QStringList &list);
    void exportLinks();
    void dirOperation();
    // Applies the per-file limits to every torrent; restarts the HTTP service when the port
    // changed (which also starts a stopped service), and only then.
    void settingsChanged();

private:
    void createActions();
    void createPages();
    void connectPages();
    // Makes the first page whose window title equals text current; no match changes nothing.
    void showPage(const QString &text);
    bool isDirectoryEntry(const QModelIndex &index) const;
    void appendDirectoryEntry(const QString &dir);

    TorrentManager &engine;
    ApplicationSettings &settings;
    std::unique_ptr<TcpServerThread> server;

    QMenu *controlMenu = nullptr;
    QAction *startServiceAction = nullptr;
    QAction *stopServiceAction = nullptr;
    QAction *exitAction = nullptr;
    QAction *exportHttpAction = nullptr;
    QAction *exportMagnetAction = nullptr;
    QAction *exportZrimAction = nullptr;
    QAction *deleteAction = nullptr;
    QAction *updateAction = nullptr;

    QSplitter *splitter = nullptr;
    MyTreeModel *treeModel = nullptr;
    QTreeView *treeView = nullptr;
    SizeHintItemDelegate *rowDelegate = nullptr;
    QStackedWidget *stack = nullptr;

    StatusInfoDialog *statusInfoDialog = nullptr;
    NewPublicDialog *newPublicDialog = nullptr;
    FileManagerDialog *fileManagerDialog = nullptr;
    ExportLinksDialog *exportLinksDialog = nullptr;
    UserRequestFilesWidget *userRequestFilesWidget = nullptr;
    TransferListWidget *transferListWidget = nullptr;
    OnlineUserDialog *onlineUserDialog = nullptr;
    OptionsDialog *optionsDialog = nullptr;

    QSystemTrayIcon *tray = nullptr;
    // Whether the service was last started rather than stopped, so a server that is not
    // running after a start is a port problem and not the operator's choice.
    bool httpWanted = false;
    int startChecks = 0;
};
