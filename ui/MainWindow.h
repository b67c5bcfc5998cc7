#pragma once

#include <QItemSelection>
#include <QMainWindow>
#include <QMessageBox>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>

class ApplicationSettings;
class ExportLinksDialog;
class FileManagerDialog;
class MyTreeModel;
class QLabel;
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
// the right, the "Control" menu with the HTTP service actions, the number of HTTP viewers and
// their rate in the status bar and, where the desktop has a tray, the tray icon. Its pages
// drive the core and show what the core reports, the transfer and status pages included. It
// starts and stops no service of its own.
// Closing it with a tray hides it there (the first time a tray message says that serving
// goes on); "Exit" ends the program. Without a tray, closing it or "Exit" ends the program,
// after the operator has confirmed it while files are being served. The program ends when
// exitRequested is emitted, not when the window closes.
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
    QAction *exitMenuAction() const { return exitAction; }
    // The About box while it is open, else null.
    QMessageBox *aboutBox() const { return about; }

    // The tray message of the first close.
    static QString trayNotice();
    // Where the About box says the README is: README.md in the program folder.
    static QString readmePath();

signals:
    // The operator ended the program: the window has closed for good.
    void exitRequested();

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
    // "Exit" of the "Control" menu and of the tray's menu: ends the program, asking first
    // when there is no tray and files are being served.
    void exitProgram();
    // The About box with the version and where the README is; one at a time.
    void showAbout();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Whether the operator lets the program end: asked only while files are being served.
    bool confirmExit();
    void hideToTray();
    void showTrayAndStatusBar();
    void showViewers();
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
    QLabel *viewersLabel = nullptr;
    QPointer<QMessageBox> about;
    bool exiting = false;
    bool toldAboutTray = false;
};
