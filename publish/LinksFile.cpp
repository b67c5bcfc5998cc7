/*
 * Turns the published rows of file tree models into link lines, one per file, and replaces a text
 * file on the desktop with them. The last function runs the whole chain: it takes the stored time
 * range and the server address from the settings, collects the lines, writes them and hands the
 * written path to the opener. Nothing is kept between calls; a failed write comes back as a
 * message in the result.
 */
#include "publish/LinksFile.h"

#include "app/ApplicationSettings.h"
#include "publish/FileTreeModel.h"
#include "publish/PublishLinks.h"
#include "publish/PublishLog.h"
#include "util/FileHelpers.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

namespace {

// Invalid date-times sort before every valid one.
bool earlier(const QDateTime &a, const QDateTime &b)
{
    // This test comes first so that two invalid times count as equal: neither is earlier than the
    // other.
    if (!b.isValid())
        return false;
    if (!a.isValid())
        return true;
    return a < b;
}

// The range's editors show whole seconds, so a file published at 23:59:59.700 belongs to a
// range that ends at 23:59:59.
QDateTime toWholeSeconds(const QDateTime &time)
{
    return time.isValid() ? time.addMSecs(-time.time().msec()) : time;
}

bool inRange(const QDateTime &time, const ExportTimeRange &range)
{
    // Both bounds are tested by negation, which makes them inclusive. With an invalid end, any
    // valid time is later than the end and is rejected.
    return !earlier(time, range.start) && !earlier(range.end, time);
}

QString link(int type, const QString &address, const QString &hash, const QString &name)
{
    switch (type) {
    case HttpLinkType:
        return httpLink(address, hash, name);
    case MagnetLinkType:
        return magnetLink(hash, name);
    case ZrimLinkType:
        return zrimLink(hash, name);
    default:
        return QString();
    }
}

} // namespace

// Texts after the second are ignored. An empty list leaves both bounds invalid, and such a range
// lets no valid time through.
ExportTimeRange exportTimeRangeFromTexts(const QStringList &texts)
{
    ExportTimeRange range;
    if (texts.size() > 0)
        range.start = QDateTime::fromString(texts.at(0), Qt::TextDate);
    if (texts.size() > 1)
        range.end = QDateTime::fromString(texts.at(1), Qt::TextDate);
    return range;
}

QString exportLinkName(const QString &directory, const QString &fileName)
{
    const QString directoryName = fileNamePart(directory);
    return directoryName.isEmpty() ? fileName : directoryName + QLatin1Char('_') + fileName;
}

QStringList exportLinkLines(const QList<FileTreeModel *> &models, int linkType,
                            const std::optional<ExportTimeRange> &range,
                            const QString &dirPrefix, const QString &address)
{
    QStringList lines;
    // A file that two public directories list (one inside the other) is one publication.
    QSet<QString> listed;
    for (const FileTreeModel *model : models) {
        const QStringList directories = QStringList{model->rootPath()} + model->directories();
        for (const QString &directory : directories) {
            // Tested per directory, not per model: with the prefix C:/Movies/A, the root C:/Movies
            // is skipped while its sub-directory C:/Movies/A is still exported.
            if (!dirPrefix.isEmpty() && !directory.startsWith(dirPrefix, Qt::CaseInsensitive))
                continue;
            const QModelIndex parent = model->indexOfDirectory(directory);
            for (int row = 0, rows = model->rowCount(parent); row < rows; ++row) {
                const QString name =
                    model->index(row, FileTreeModel::NameColumn, parent).data(Qt::EditRole).toString();
                const QString hash =
                    model->index(row, FileTreeModel::HashColumn, parent).data(Qt::EditRole).toString();
                // Skipped before the path is looked up or recorded, so a row without a hash does
                // not keep a later model from giving the same file.
                if (hash.isEmpty())
                    continue;
                const QString path = model->extraValue(model->index(row, FileTreeModel::NameColumn, parent)).toString();
                if (listed.contains(path))
                    continue;
                if (range) {
                    // Only the row's time is cut to whole seconds; the bounds are compared as they
                    // were stored.
                    const QDateTime time = toWholeSeconds(
                        model->index(row, FileTreeModel::TimeColumn, parent).data(Qt::EditRole).toDateTime());
                    qCDebug(zrimPublish) << Q_FUNC_INFO << range->start << time << range->end;
                    if (!inRange(time, *range))
                        continue;
                }
                // Recorded only once the row has passed every filter, then appended even when the
                // link is empty, so the number of lines is the number of files kept.
                listed.insert(path);
                lines.append(link(linkType, address, hash, exportLinkName(directory, name)));
            }
        }
    }
    return lines;
}

QString exportFilePath()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Without this return the name would be appended to an empty string, giving a path in the root
    // of the file system.
    if (desktop.isEmpty())
        return QString();
    return desktop + QStringLiteral("/R2EDizez.txt");
}

ExportFileResult writeExportFile(const QStringList &lines)
{
    ExportFileResult result;
    const QString path = exportFilePath();
    // Set before any check, so that a failed result names the file too. File operations below use
    // the "/" form in path.
    result.path = QDir::toNativeSeparators(path);
    if (path.isEmpty()) {
        result.message = QCoreApplication::translate(
            "FileManagerDialog", "Links not exported: there is no desktop folder");
        return result;
    }
    const QString desktop = QFileInfo(path).path();
    // The platform can name a desktop folder that does not exist, and QSaveFile would not create
    // it.
    if (!QFileInfo(desktop).isDir()) {
        result.message = QCoreApplication::translate(
            "FileManagerDialog", "Links not exported: the desktop folder %1 does not exist")
                             .arg(QDir::toNativeSeparators(desktop));
        return result;
    }

    // Built whole in memory, so that one write can be compared with the full size. No lines give
    // an empty file, which still replaces the old one.
    QByteArray text;
    for (const QString &line : lines) {
        text += line.toUtf8();
        text += "\r\n";
    }
    // QSaveFile writes beside and renames over, so a full disk never leaves half a file.
    QSaveFile file(path);
    // The chain stops at the first failure, so commit(), which puts the new file in place, is
    // reached only after a complete write. Returning without it discards the temporary file.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        result.message = QCoreApplication::translate(
            "FileManagerDialog", "Links not exported: %1 cannot be written (%2)")
                             .arg(result.path, file.errorString());
        return result;
    }
    result.written = true;
    result.message = QCoreApplication::translate("FileManagerDialog", "%1 links exported to %2")
                         .arg(QString::number(lines.size()), result.path);
    return result;
}

ExportFileResult exportLinksFile(const ApplicationSettings &settings,
                                 const QList<FileTreeModel *> &models, int linkType,
                                 bool useTimeRange, const QString &dirPrefix,
                                 const ExportFileOpener &open)
{
    std::optional<ExportTimeRange> range;
    // Left empty otherwise, in which case no row's time is looked at.
    if (useTimeRange)
        range = exportTimeRangeFromTexts(settings.timeRange());
    const QStringList lines =
        exportLinkLines(models, linkType, range, dirPrefix, serverAddress(settings));
    ExportFileResult result = writeExportFile(lines);
    // An empty opener is allowed; calling one would throw.
    if (result.written && open)
        open(QDir::fromNativeSeparators(result.path));
    return result;
}
