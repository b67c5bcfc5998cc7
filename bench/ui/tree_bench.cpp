// The file tree page under many rows: one public directory whose files sit in one folder,
// shown in the page's file view (made as the page makes it) offscreen. It prints, one
// line each: the time to fill the model and to show it (first paint of the viewport), the
// time to turn every row "Publiced" as a publication does (state, time and hash of a row
// found by its path), in batches of BATCH rows per event-loop turn, and the longest gap of
// a 5 ms timer meanwhile.
//
//   tree_bench N FOLDERS BATCH
//
// FOLDERS 0 puts the N files at the top level; otherwise they go into the last of FOLDERS
// sibling folders.
#include "publish/FileTreeModel.h"
#include "ui/FileManagerDialog.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>

#include <cstdio>

namespace {

// Notes when the viewport has painted once.
class PaintWatch : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

QString hashText(int i)
{
    return QStringLiteral("%1").arg(i, 40, 16, QLatin1Char('0')).toUpper();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: tree_bench N FOLDERS BATCH\n");
        return 2;
    }
    const int count = args.at(1).toInt();
    const int folders = args.at(2).toInt();
    const int batch = qMax(1, args.at(3).toInt());
    const QString root = QStringLiteral("/nonexistent-bench-root");

    QElapsedTimer clock;
    clock.start();
    FileTreeModel model;
    model.setRootPath(root);
    QStringList directories;
    for (int i = 0; i < folders; ++i)
        directories.append(QStringLiteral("%1/d%2").arg(root).arg(i, 6, 10, QLatin1Char('0')));
    model.addDirectories(directories);
    const QString folder = folders > 0 ? directories.last() : root;
    QList<FileTreeModel::MediaRow> rows;
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        paths.append(QStringLiteral("%1/f%2.mkv").arg(folder).arg(i, 7, 10, QLatin1Char('0')));
        rows.append({paths.last(), 1000, FileTreeModel::tr("Public..."), QString(), QString()});
    }
    model.addMediaRows(rows);
    const qint64 fillMs = clock.restart();

    QWidget page;
    QTreeView &view = *FileManagerDialog::makeFileView(&page);
    PaintWatch watch;
    view.viewport()->installEventFilter(&watch);
    page.resize(900, 700);
    view.resize(900, 700);
    view.setModel(&model);
    view.setColumnWidth(FileTreeModel::NameColumn, 280);
    view.setColumnWidth(FileTreeModel::HashColumn, 0);
    if (folders > 0)
        view.expand(model.indexOfDirectory(folder));
    page.show();
    while (!watch.painted)
        application.processEvents(QEventLoop::AllEvents, 50);
    const qint64 showMs = clock.restart();
    // The last rows in sight: the view has to find rows far from the first.
    view.scrollToBottom();
    application.processEvents();

    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] { longestGap = qMax(longestGap, sinceTick.restart()); });
    const QDateTime now = QDateTime::currentDateTime();
    const QString publiced = QStringLiteral("Publiced");
    int next = 0;
    QTimer publisher;
    QObject::connect(&publisher, &QTimer::timeout, [&] {
        for (int end = qMin(count, next + batch); next < end; ++next) {
            const QModelIndex name = model.indexOfFile(paths.at(next));
            const int row = name.row();
            const QModelIndex parent = name.parent();
            model.setData(model.index(row, FileTreeModel::StateColumn, parent), publiced);
            model.setData(model.index(row, FileTreeModel::TimeColumn, parent), now);
            model.setData(model.index(row, FileTreeModel::HashColumn, parent), hashText(next));
        }
        if (next >= count)
            application.quit();
    });
    clock.restart();
    sinceTick.start();
    probe.start(5);
    publisher.start(0);
    application.exec();
    const qint64 publishMs = clock.elapsed();
    const bool allPubliced = model.publicedCount() == count;
    std::printf("rows %d folders %d fill_ms %lld show_ms %lld publiced_ms %lld longest_gap_ms %lld batch %d%s\n",
                count, folders, fillMs, showMs, publishMs, longestGap, batch, allPubliced ? "" : " INCOMPLETE");
    return allPubliced ? 0 : 1;
}
