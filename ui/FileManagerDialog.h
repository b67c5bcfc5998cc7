#pragma once

#include <QModelIndex>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>

struct ExportFileResult;
class FileShareWidget;
class FileTreeModel;
class QAction;
class QListView;
class QPushButton;
class QTreeView;
class SizeHintItemDelegate;
class SourceServerCore;

// The directory management page: the public directories' file trees, the links of the file
// clicked (cleared when another directory is shown), and the export of links. It shows what
// the core holds and exports through it.
class FileManagerDialog : public QWidget
{
    Q_OBJECT

public:
    explicit FileManagerDialog(SourceServerCore &core, QWidget *parent = nullptr);
    ~FileManagerDialog() override;

    // How a written export file is opened; the desktop's default application unless set.
    void setExportOpener(std::function<void(const QString &path)> opener);
    // The model the file view shows.
    FileTreeModel *shownModel() const;
    // The page's file view, unattached to a model: its delegate (a FileTreeDelegate), its
    // context menu policy and its row layout.
    static QTreeView *makeFileView(QWidget *page);

public slots:
    // Export the links of one public directory (all of them for an empty text) into the
    // export file on the desktop and open it.
    void exportHttpLink(const QString &dir = QString());
    void exportMagnet(const QString &dir = QString());
    void exportZRIMLink(const QString &dir = QString());
    // All directories, with the type and time range the export page stored.
    void exportLinksBySettings();

signals:
    // What an export did, for the window's status bar: the file written, or why not.
    void exportFinished(QString message);

protected slots:
    // Shows the directory of a row of the (hidden) directory list.
    void listViewClicked(const QModelIndex &index);
    // Puts the HTTP and zrim links of a published file's row into the link box; other rows
    // leave it as it is.
    void viewClicked(const QModelIndex &index);
    // The export menu at the mouse cursor: its actions export the current directory row and
    // every directory of the shown tree whose path starts with its path; they are disabled
    // for a file row or without a current row. pos is not used.
    void customContextMenuRequested(const QPoint &pos);
    // The same menu, from the "Export Links" button.
    void exportLinksClicked();
    void exportActions();

private:
    void setFileModel(FileTreeModel *model);
    void fitStateAndTimeColumns();
    // Writes the export file through the core (without a time range), then report().
    void exportLinks(int linkType, const QString &dir, const QString &dirPrefix);
    // Opens a written export file and tells the outcome through exportFinished.
    void report(const ExportFileResult &result);

    SourceServerCore &core;
    std::function<void(const QString &path)> exportOpener;
    QPushButton *exportButton;
    QListView *listView;
    QTreeView *fileView;
    SizeHintItemDelegate *treeDelegate;
    QAction *exportHttpAction;
    QAction *exportMagnetAction;
    QAction *exportZrimAction;
    FileShareWidget *linkBox;
};
