#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class ApplicationSettings;
class FileTreeModel;

// The export of links: which lines a set of public directories gives, and the file on the
// desktop they are written to.

// The kinds of link an export writes (the exportLinksType setting). Any other value writes an
// empty line per published file.
enum ExportLinkType { HttpLinkType = 0, MagnetLinkType = 1, ZrimLinkType = 2 };

// The public times an export keeps, both bounds inclusive. An invalid start keeps everything
// from the beginning; an invalid end keeps nothing.
struct ExportTimeRange
{
    QDateTime start;
    QDateTime end;
};

// The range as the export page stores it: two date-times in Qt::TextDate form. A missing or
// unreadable text gives an invalid bound.
ExportTimeRange exportTimeRangeFromTexts(const QStringList &texts);

// The name a link gives a file of the directory: the directory's name, "_" and the file's
// name; the file's name alone when the directory's name is empty (a drive root).
QString exportLinkName(const QString &directory, const QString &fileName);

// One link per published file (a row with an info-hash), without line ends: for each model in
// order, its root path and then its sub-directories in the order they were added; under each,
// the rows in order. The link name is the holding directory's name, "_" and the file's name
// (the file's name alone when the directory's name is empty, as for a drive root); a file that
// several of the models list (nested public directories) gives one line. A non-empty
// dirPrefix keeps only the directories whose path starts with it, letter case ignored, so
// C:/Movies/A also takes C:/Movies/A2. address is the server address of the HTTP links.
QStringList exportLinkLines(const QList<FileTreeModel *> &models, int linkType,
                            const std::optional<ExportTimeRange> &range,
                            const QString &dirPrefix, const QString &address);

// The export file: the desktop folder followed by "/R2EDizez.txt"; empty when the platform
// names no desktop folder.
QString exportFilePath();

struct ExportFileResult
{
    bool written = false;
    // The file written (native separators), or the one that could not be.
    QString path;
    // For the operator: the file written, or why nothing was.
    QString message;
};

// Replaces the export file with the lines, each followed by "\r\n", in UTF-8. The old file
// stays as it was when the new one cannot be written completely. Nothing is written when the
// desktop folder does not exist.
ExportFileResult writeExportFile(const QStringList &lines);

// Opens a written export file for the operator.
using ExportFileOpener = std::function<void(const QString &path)>;

// The whole export: the lines of the models (with the server address of the settings and,
// when useTimeRange is set, the time range they store) written to the export file, which is
// then handed to open. Nothing is opened when the file could not be written.
ExportFileResult exportLinksFile(const ApplicationSettings &settings,
                                 const QList<FileTreeModel *> &models, int linkType,
                                 bool useTimeRange, const QString &dirPrefix,
                                 const ExportFileOpener &open);
