/*
 * Builds the row tree of one public directory and finds rows again by path. The calls have an
 * order: setRootPath(), then addDirectories(), which registers the root even for an empty list,
 * then the media files; until then every path is skipped for want of a parent. directoryIndex and
 * firstRowOfPath hold plain model indexes, which stay right only because rows are appended and
 * never moved or removed. setData() keeps the published count, the failure reasons and namesEdited
 * up to date, while addMediaRows() fills the items directly and does its own counting.
 */
#include "publish/FileTreeModel.h"

#include "models/TreeItem.h"
#include "util/DisplayFormat.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// The order must match enum Column, whose values are used as column numbers.
QStringList headerLabels()
{
    return {QObject::tr("Name"), QObject::tr("Size"), QObject::tr("State"),
            QObject::tr("Public Time"), QObject::tr("Hash Number")};
}

// The text before and after the last "/".
QString parentPart(const QString &path)
{
    // "/pub/a.mp4" gives "/pub", but "/a.mp4" and "a.mp4" both give an empty text, so callers also
    // test for a "/".
    return path.left(qMax(path.lastIndexOf(QLatin1Char('/')), 0));
}

QString namePart(const QString &path)
{
    // Without a "/" the index is -1 + 1 = 0, and the whole text is the name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

FileTreeModel::FileTreeModel(QObject *parent)
    : TreeModel(headerLabels(), QString(), parent)
{
}

void FileTreeModel::setRootPath(const QString &path)
{
    // Parents are matched as text, so the path must not end in "/": "/pub/" would never equal the
    // parent part "/pub".
    root = QDir::fromNativeSeparators(path);
}

QModelIndex FileTreeModel::appendRowFor(const QString &path)
{
    const auto parentEntry = directoryIndex.constFind(parentPart(path));
    if (parentEntry == directoryIndex.constEnd() || !path.contains(QLatin1Char('/')))
        return {};
    const QModelIndex parent = parentEntry.value();
    const int row = rowCount(parent);
    insertRows(row, 1, parent);
    const QModelIndex added = index(row, NameColumn, parent);
    item(added)->setExtraValue(path);
    return added;
}

void FileTreeModel::addDirectories(const QStringList &paths)
{
    // The root maps to an invalid index, the tree's top level. Lookups of a parent therefore test
    // whether the entry exists, not whether its index is valid.
    directoryIndex.insert(root, QModelIndex());
    for (const QString &path : paths) {
        const QModelIndex added = appendRowFor(path);
        if (!added.isValid())
            continue;
        // Tells setData() that this name is no rename; otherwise the first directory added would
        // switch indexOfFile() to its slow scan for good.
        adding = true;
        setData(added, namePart(path));
        adding = false;
        directoryIndex.insert(path, added);
        // A path given twice gets two rows: directoryIndex then points to the later one, which
        // receives the children, while this keeps the earlier one.
        if (!firstRowOfPath.contains(path))
            firstRowOfPath.insert(path, added);
        directoryList.append(path);
    }
}

void FileTreeModel::addMediaFiles(const QStringList &paths)
{
    QList<MediaRow> rows;
    rows.reserve(paths.size());
    for (const QString &path : paths)
        rows.append({path, QFileInfo(path).size(), tr("Public..."), QString(), QString()});
    addMediaRows(rows);
}

void FileTreeModel::addMediaRows(const QList<MediaRow> &rows)
{
    // Inserting row by row would make every view and proxy handle thousands of insertions
    // at a load; a run of files under one directory goes in as one.
    qsizetype first = 0;
    while (first < rows.size()) {
        const QString &firstPath = rows.at(first).path;
        if (!firstPath.contains(QLatin1Char('/'))) {
            ++first;
            continue;
        }
        const QString parentPath = parentPart(firstPath);
        qsizetype end = first + 1;
        // Only neighbours join a run, which keeps the given order: /p/a/1, /p/a/2, /p/b/3, /p/a/4
        // make three insertions, of 2, 1 and 1 rows.
        while (end < rows.size() && rows.at(end).path.contains(QLatin1Char('/'))
               && parentPart(rows.at(end).path) == parentPath) {
            ++end;
        }
        const auto parentEntry = directoryIndex.constFind(parentPath);
        // The whole run shares this parent, so it is skipped at once.
        if (parentEntry == directoryIndex.constEnd()) {
            first = end;
            continue;
        }
        const QModelIndex parent = parentEntry.value();
        // Taken before the insertion, which raises rowCount(). With 3 rows present and a run from
        // 5, file 6 lands in row 3 + (6 - 5) = 4.
        const int position = rowCount(parent);
        insertRows(position, int(end - first), parent);
        for (qsizetype i = first; i < end; ++i) {
            const MediaRow &file = rows.at(i);
            const QModelIndex added = index(position + int(i - first), NameColumn, parent);
            TreeItem *row = item(added);
            row->setExtraValue(file.path);
            row->setData(NameColumn, namePart(file.path));
            // A negative size is shown as 0; cast to quint64 it would turn into a huge number.
            row->setData(SizeColumn, formatSize(quint64(qMax<qint64>(file.size, 0))));
            row->setData(StateColumn, file.state);
            row->setData(TimeColumn, file.time);
            row->setData(HashColumn, file.hash);
            // Counted here because the item is written without this class's setData().
            if (!file.hash.isEmpty())
                ++published;
            if (!firstRowOfPath.contains(file.path))
                firstRowOfPath.insert(file.path, added);
            mediaFileList.append(file.path);
        }
        first = end;
    }
}

QModelIndex FileTreeModel::indexOfFile(const QString &path) const
{
    // Rows are only appended, so the row a path got first stays its first match while no
    // name was changed; the scan below would make a load of a directory with thousands of
    // files quadratic.
    if (!namesEdited)
        return firstRowOfPath.value(path);
    // After a rename the shown names decide: a row renamed from a.mp4 to b.mp4 is found under
    // b.mp4, though its extra value still holds the old path.
    const auto parentEntry = directoryIndex.constFind(parentPart(path));
    if (parentEntry == directoryIndex.constEnd() || !path.contains(QLatin1Char('/')))
        return {};
    const QModelIndex parent = parentEntry.value();
    const QString name = namePart(path);
    for (int row = 0, rows = rowCount(parent); row < rows; ++row) {
        const QModelIndex candidate = index(row, NameColumn, parent);
        if (item(candidate)->data(NameColumn).toString() == name)
            return candidate;
    }
    return {};
}

QModelIndex FileTreeModel::indexOfDirectory(const QString &path) const
{
    return directoryIndex.value(path);
}

QVariant FileTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == PathRole)
        return index.column() == NameColumn ? extraValue(index) : QVariant();
    if (role == Qt::ToolTipRole) {
        // All columns of a row share one item pointer, hence the column test below; without it the
        // reason would show on the whole row.
        const auto failure = failures.constFind(index.internalPointer());
        return index.column() == StateColumn && failure != failures.constEnd() ? QVariant(*failure) : QVariant();
    }
    return TreeModel::data(index, role);
}

void FileTreeModel::setFailed(const QModelIndex &name, const QString &reason)
{
    const QModelIndex state = name.siblingAtColumn(StateColumn);
    // Setting the state drops any stored reason, so the new one must be inserted afterwards. An
    // invalid name fails here and stores nothing.
    if (!setData(state, QCoreApplication::translate("FileManagerDialog", "Public failed!")))
        return;
    failures.insert(state.internalPointer(), reason);
    // The signal is sent again because the tool tip did not exist yet while setData() ran.
    emit dataChanged(state, state, {Qt::ToolTipRole});
}

bool FileTreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // A path that got no row has no index; storing into the root would rename a header.
    if (!index.isValid() || !TreeModel::setData(index, value, role))
        return false;
    // Reached only once the base class has accepted the value. Each accepted store counts,
    // whatever the text.
    if (index.column() == HashColumn)
        ++published;
    // A new state says nothing of an earlier failure.
    if (index.column() == StateColumn)
        failures.remove(index.internalPointer());
    if (index.column() == NameColumn && !adding)
        namesEdited = true;
    return true;
}
