#pragma once

#include "models/TreeModel.h"

#include <QHash>
#include <QModelIndex>
#include <QStringList>

// Everything the catalogue knows about one public directory: a row per sub-directory and
// per media file, arranged as the directory tree. Columns: 0 name, 1 size text, 2 state
// ("Public...", "Publiced", "Public failed!", whose tool tip says why), 3 public time (the
// .torrent's modification time), 4 info-hash as 40 upper-case hexadecimal digits. Each row's
// extra value is its full path with "/" separators. Rows are only ever appended, never moved
// or removed.
class FileTreeModel : public TreeModel
{
    Q_OBJECT

public:
    enum Column { NameColumn, SizeColumn, StateColumn, TimeColumn, HashColumn };
    // Column 0's full path (the row's extra value), for views that draw the file's icon.
    static constexpr int PathRole = Qt::UserRole;

    // A media file's row with its columns known beforehand (a load knows them all).
    struct MediaRow
    {
        QString path;
        // Bytes; written as a size text.
        qint64 size = 0;
        QString state;
        // The public time: a date and time, or an empty text.
        QVariant time;
        QString hash;
    };

    explicit FileTreeModel(QObject *parent = nullptr);

    // The public directory, stored with "/" for every native separator.
    void setRootPath(const QString &path);
    QString rootPath() const { return root; }

    // Appends a row for every path whose parent directory already has a row (or is the root
    // path), in order; other paths are skipped. Directories must come parents first.
    void addDirectories(const QStringList &paths);
    // Appends a "Public..." row with name and size for every path whose parent directory has
    // a row (or is the root path); other paths are skipped and not recorded.
    void addMediaFiles(const QStringList &paths);
    // Appends the rows already filled in, in one insertion for each run of rows under the same
    // directory; rows whose parent directory has no row are skipped, as addMediaFiles skips
    // them. A row with a hash counts as published.
    void addMediaRows(const QList<MediaRow> &rows);

    // Column 0 of the first row under the path's directory named exactly like the path's
    // file name; invalid when there is none.
    QModelIndex indexOfFile(const QString &path) const;
    // The directory's row; invalid for the root path (the top level) and unknown paths.
    QModelIndex indexOfDirectory(const QString &path) const;

    QStringList directories() const { return directoryList; }
    QStringList mediaFiles() const { return mediaFileList; }
    // How many times column 4 was set through setData, plus the rows added with a hash.
    int publicedCount() const { return published; }

    // The file of the row (column 0) could not be published: its state becomes "Public
    // failed!" with the reason as the state's tool tip, until its state is set again.
    void setFailed(const QModelIndex &name, const QString &reason);

    // Display and edit roles as the tree; PathRole in column 0; the failure's reason as the
    // tool tip of a failed row's state.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Edit role on a row (not the root) and a column 0-4 only.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

private:
    // Appends an empty row under the path's parent directory; invalid when the parent has
    // no row.
    QModelIndex appendRowFor(const QString &path);

    QString root;
    QHash<QString, QModelIndex> directoryIndex;
    QStringList directoryList;
    QStringList mediaFileList;
    int published = 0;
    // The first row appended for each full path; it answers indexOfFile while no row's name
    // was changed afterwards.
    QHash<QString, QModelIndex> firstRowOfPath;
    // The reasons of the failed rows, by their row's item.
    QHash<const void *, QString> failures;
    bool namesEdited = false;
    bool adding = false;
};
