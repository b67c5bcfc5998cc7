#pragma once

#include <QModelIndex>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class ApplicationSettings;
class FileShareWidget;
class FileTreeModel;
class PublicationCatalogue;
class QAction;
class SizeHintItemDelegate;
class QListView;
class QPushButton;
class QTreeView;
class TorrentManager;

// The directory management page: the public directories' file trees, the links of the file
// clicked, and the export of links. It owns the catalogue (PublicationCatalogue), whose
// operations and signals it offers to the main window under the same names.
class FileManagerDialog : public QWidget
{
    Q_OBJECT

public:
    FileManagerDialog(TorrentManager &engine, ApplicationSettings &settings,
                      QWidget *parent = nullptr);
    ~FileManagerDialog() override;

    PublicationCatalogue &catalogue() const;

    // The catalogue's operations (see PublicationCatalogue).
    void publicDir(const QString &dir);
    void updateDir(const QString &dir);
    void removeDir(const QString &dir);
    bool containsDir(const QString &dir) const;
    void showDir(const QString &dir);
    int dirCount() const;
    int fileCount() const;
    int publicedFileCount() const;
    QList<FileTreeModel *> dirModels(const QString &dir = QString()) const;

    // Writes the links of the models' published files into the export file on the desktop
    // and opens it: linkType 0 HTTP, 1 magnet, 2 zrim (any other writes empty lines);
    // useTimeRange keeps the files whose public time lies in the stored timeRange; a
    // non-empty dirPrefix keeps the directories whose path starts with it. Reports the
    // outcome through exportFinished.
    void writeLinksFile(const QList<FileTreeModel *> &models, int linkType, bool useTimeRange,
                        const QString &dirPrefix);
    // How a written export file is opened; the desktop's default application unless set.
    void setExportOpener(std::function<void(const QString &path)> opener);

public slots:
    void trackersChanged(const QStringList &list);
    void saveState();
    void loadState();
    void forceReannounce();

    // Export the links of one public directory (all of them for an empty text) into the
    // export file on the desktop and open it.
    void exportHttpLink(const QString &dir = QString());
    void exportMagnet(const QString &dir = QString());
    void exportZRIMLink(const QString &dir = QString());
    // All directories, with the type and time range the export page stored.
    void exportLinksBySettings();

signals:
    void dirRemoved(QString dir);
    void dirListLoaded(QStringList list);
    void torrentPubliced(QString number, QString torrent, QString movie);
    // What an export did, for the window's status bar: the file written, or why not.
    void exportFinished(QString message);

protected slots:
    // Shows the directory of a row of the (hidden) directory list.
    void listViewClicked(const QModelIndex &index);
    // Puts the HTTP and zrim links of a published file's row into the link box; other rows
    // leave it as it is.
    void viewClicked(const QModelIndex &index);
    // The export menu at the mouse cursor: its actions export the current directory row and
    // every directory whose path starts with its path; they are disabled for a file row or
    // without a current row. pos is not used.
    void customContextMenuRequested(const QPoint &pos);
    // The same menu, from the "Export Links" button.
    void exportLinksClicked();
    void exportActions();

private:
    void setFileModel(FileTreeModel *model);
    void fitStateAndTimeColumns();

    ApplicationSettings &settings;
    std::unique_ptr<PublicationCatalogue> publications;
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
