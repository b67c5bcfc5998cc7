#pragma once

#include <QItemSelection>
#include <QMainWindow>
#include <QPoint>
#include <QStringList>
#include <QSystemTrayIcon>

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
class SourceServerCore;
class StatusInfoDialog;
class TransferListWidget;
class UserRequestFilesWidget;

// The program's one window: the navigation tree on the left, the eight pages in a stack on
// the right, the "Control" menu with the HTTP service actions and, where the desktop has a
// tray, the tray icon. Its pages drive the core and show what the core reports, the transfer
// and status pages included. It starts and stops no service of its own.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // core and settings (where the export page keeps its choice) outlive the window.
    MainWindow(SourceServerCore &core, ApplicationSettings &settings, QWidget *parent = nullptr);
    ~MainWindow() override;

    MyTreeModel *navigationModel() const { return treeModel; }
    QTreeView *navigationView() const { return treeView; }
    QStackedWidget *pageStack() const { return stack; }
    StatusInfoDialog *statusPage() const { return statusInfoDialog; }
    NewPublicDialog *newPublicPage() const { return newPublicDialog; }
    FileManagerDialog *fileManager() const { return fileManagerDialog; }
    OptionsDialog *optionsPage() const { return optionsDialog; }
    // Null where the desktop has no tray.
    QSystemTrayIcon *trayIcon() const { return tray; }
    QAction *startAction() const { return startServiceAction; }
    QAction *stopAction() const { return stopServiceAction; }

public slots:
    // The command line of a later launch, forwarded by that launch; only logged.
    void remoteArguments(const QString &arguments);
    // Takes the minimised state off the window, raises and focuses it; a hidden window
    // stays hidden (for the messages of later launches).
    void bringToFront();
    // Enables exactly the action that changes the server's state; reports a port that could
    // not be opened in the status bar and on the options page.
    void updateActions();
    void trayIconActivated(QSystemTrayIcon::ActivationReason activationReason);
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
    // The directory menu, for a directory entry only, at the mouse cursor.
    void showDirManagerMenu(const QPoint &point);
    // Publishes a directory that is not public yet and makes its entry current.
    void newPublicDir(const QString &dir, bool onlyDir);
    void dirRemoved(const QString &dir);
    void exportLinks();
    void dirOperation();

private:
    void createActions();
    void createPages();
    // Titles the pages after their entries and puts them into the stack, in entry order.
    void stackPages();
    void connectPages();
    // Makes the first page whose window title equals text current; no match changes nothing.
    void showPage(const QString &text);
    bool isDirectoryEntry(const QModelIndex &index) const;
    void appendDirectoryEntry(const QString &dir);

    SourceServerCore &core;
    ApplicationSettings &settings;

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
};
