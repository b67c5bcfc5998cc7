#pragma once

#include <QString>
#include <QStringList>

class FileTreeModel;

// The FileTreeModel of a public directory, made from a scan of the disk or, by a load, from
// what model.state recorded of it. The model carries the directory as the operator gave it
// (its "DirPath" property) and is the caller's to own.
struct DirectoryScan
{
    // The directory's sub-directories (breadth-first) and the media files among the files
    // directly in it and in them, in that order: those whose suffix, lower-cased, is one of
    // extensions. A media file whose folder got no row is in mediaFiles but not in the model.
    static DirectoryScan scan(const QString &dir, const QStringList &extensions);
    // A model of the directory without rows.
    static FileTreeModel *newModel(const QString &dir);
    static QString dirPathOf(const FileTreeModel &model);

    FileTreeModel *model = nullptr;
    QStringList mediaFiles;
};
