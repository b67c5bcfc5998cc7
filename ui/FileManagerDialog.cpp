/*
 * Shows the files of one public directory in a tree and starts link exports from it. A click in
 * the directory list asks the core for another directory, and the core's shownModelChanged signal
 * brings the new model to setFileModel(). A click on a file row puts its links into the box under
 * the tree. The context menu stores the current row's path in three shared actions, and
 * exportActions() reads it back from the one triggered. Exports from the menu and from the
 * settings both end in report(), which opens the written file and emits exportFinished().
 */
#include "ui/FileManagerDialog.h"

#include "core/SourceServerCore.h"
#include "models/ItemModel.h"
#include "publish/FileTreeModel.h"
#include "publish/LinksFile.h"
#include "ui/FileShareWidget.h"
#include "ui/FileTreeDelegate.h"
#include "ui/UiLog.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The default export opener. A failure is only logged, because the links file has been written by
// then and the export itself still counts as done.
void openWithDesktop(const QString &path)
{
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        qCDebug(zrimUi) << Q_FUNC_INFO << "No application opened" << path;
}

} // namespace

FileManagerDialog::FileManagerDialog(SourceServerCore &core, QWidget *parent)
    : QWidget(parent)
    , core(core)
    , exportOpener(openWithDesktop)
{
    auto *pageLayout = new QVBoxLayout(this);
    pageLayout->setContentsMargins(2, 2, 2, 2);
    pageLayout->setSpacing(2);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    exportButton = new QPushButton(tr("Export Links"), this);
    buttonRow->addWidget(exportButton);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    listView = new QListView(this);
    listView->setModel(core.directoryList());
    // A view does not take ownership of its delegate, so the page is made its parent to have it
    // freed.
    listView->setItemDelegate(new SizeHintItemDelegate(this));
    listView->setContextMenuPolicy(Qt::CustomContextMenu);
    listView->hide();

    fileView = makeFileView(this);
    // The cast is not checked at run time: makeFileView() has to keep installing a delegate of
    // this type. setFileModel() needs the pointer to measure the time column, so it is set before
    // the first call.
    treeDelegate = static_cast<SizeHintItemDelegate *>(fileView->itemDelegate());
    linkBox = new FileShareWidget(this);
    // Fetches the model already on show, since the signal connected below reports only later
    // changes. If there is none yet, setFileModel() returns at once and the column widths are set
    // when the first model arrives.
    setFileModel(core.shownModel());

    exportHttpAction = new QAction(tr("Export Http Link"), this);
    exportMagnetAction = new QAction(tr("Export Magnet"), this);
    exportZrimAction = new QAction(tr("Export ZRIM Link"), this);

    auto *fileArea = new QWidget(this);
    auto *fileLayout = new QVBoxLayout(fileArea);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    fileLayout->setSpacing(5);
    fileLayout->addWidget(fileView);
    fileLayout->addWidget(linkBox);
    splitter->addWidget(listView);
    splitter->addWidget(fileArea);
    splitter->setSizes({226, 560});

    pageLayout->addLayout(buttonRow);
    pageLayout->addWidget(splitter);

    connect(exportButton, &QPushButton::clicked, this, &FileManagerDialog::exportLinksClicked);
    connect(listView, &QListView::clicked, this, &FileManagerDialog::listViewClicked);
    connect(fileView, &QTreeView::clicked, this, &FileManagerDialog::viewClicked);
    connect(fileView, &QTreeView::customContextMenuRequested, this,
            &FileManagerDialog::customContextMenuRequested);
    // One slot serves all three actions and tells them apart by sender().
    for (QAction *action : {exportHttpAction, exportMagnetAction, exportZrimAction})
        connect(action, &QAction::triggered, this, &FileManagerDialog::exportActions);

    connect(&core, &SourceServerCore::shownModelChanged, this, &FileManagerDialog::setFileModel);
}

// The views go first: they must not outlive the models the catalogue deletes.
FileManagerDialog::~FileManagerDialog()
{
    // Deleting a child also takes it off the page's child list, so the QWidget destructor does not
    // delete it again.
    delete fileView;
    delete listView;
}

QTreeView *FileManagerDialog::makeFileView(QWidget *page)
{
    auto *view = new QTreeView(page);
    view->setItemDelegate(new FileTreeDelegate(view));
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // The info-hash column keeps its zero width instead of taking the room left over.
    view->header()->setStretchLastSection(false);
    // Every row is the delegate's 20 pixels. Otherwise the view sums the height of every row
    // above the one that changed, and turning a folder of 100,000 files "Publiced" takes
    // minutes of the GUI thread.
    view->setUniformRowHeights(true);
    return view;
}

FileTreeModel *FileManagerDialog::shownModel() const
{
    return qobject_cast<FileTreeModel *>(fileView->model());
}

void FileManagerDialog::setFileModel(FileTreeModel *model)
{
    // Setting the same model again changes nothing, which keeps the selection, the links on show
    // and any column widths the user has dragged.
    if (fileView->model() == model)
        return;
    // setModel leaves the old selection model to its caller.
    QItemSelectionModel *oldSelection = fileView->selectionModel();
    fileView->setModel(model);
    // Deleted only after setModel() has given the view a new selection model, as the view uses the
    // old one until then. With no earlier model the pointer is null and the delete does nothing.
    delete oldSelection;
    // The links of another directory's file would be easy to copy by mistake.
    linkBox->clear();
    fileView->setColumnWidth(FileTreeModel::NameColumn, 280);
    fitStateAndTimeColumns();
    // The column is squeezed to nothing rather than removed: viewClicked() still reads the hash
    // through the model index.
    fileView->setColumnWidth(FileTreeModel::HashColumn, 0);
}

// Wide enough for every state text (with a hashing percentage) and a whole date-time, in
// the language and font of the page.
void FileManagerDialog::fitStateAndTimeColumns()
{
    const QFontMetrics metrics = fileView->fontMetrics();
    const int padding = 3 * metrics.averageCharWidth();
    // The first text is looked up in the FileTreeModel context to get that class's translation,
    // and 100% is the longest percentage.
    const QStringList states = {QCoreApplication::translate("FileTreeModel", "Public...") + QStringLiteral(" 100%"),
                                tr("Publiced"), tr("Public failed!")};
    // The header's default size is the lower limit. With a default of 100 and a padding of 21, a
    // text 90 pixels wide gives 111, while one of 60 gives 81 and leaves the column at 100.
    int stateWidth = fileView->header()->defaultSectionSize();
    for (const QString &state : states)
        stateWidth = qMax(stateWidth, metrics.horizontalAdvance(state) + padding);
    fileView->setColumnWidth(FileTreeModel::StateColumn, stateWidth);
    // A sample with two digits in month, day, hour, minute and second, so a format without leading
    // zeros is measured at its full length.
    const QDateTime latest(QDate(2000, 12, 28), QTime(23, 59, 59));
    const QString time = treeDelegate->displayText(latest, fileView->locale());
    fileView->setColumnWidth(FileTreeModel::TimeColumn,
                             qMax(fileView->header()->defaultSectionSize(),
                                  metrics.horizontalAdvance(time) + padding));
}

// Replaces the desktop opener for later exports. An empty function switches opening off, as
// report() tests for it.
void FileManagerDialog::setExportOpener(std::function<void(const QString &path)> opener)
{
    exportOpener = std::move(opener);
}

void FileManagerDialog::exportLinks(int linkType, const QString &dir, const QString &dirPrefix)
{
    report(core.exportLinksFile(linkType, dir, false, dirPrefix));
}

// The message is emitted whether or not a file was written, so listeners hear of failures too. The
// opener runs first, and a slow one delays the signal.
void FileManagerDialog::report(const ExportFileResult &result)
{
    if (result.written && exportOpener)
        exportOpener(QDir::fromNativeSeparators(result.path));
    emit exportFinished(result.message);
}

void FileManagerDialog::exportHttpLink(const QString &dir)
{
    exportLinks(HttpLinkType, dir, QString());
}

void FileManagerDialog::exportMagnet(const QString &dir)
{
    exportLinks(MagnetLinkType, dir, QString());
}

void FileManagerDialog::exportZRIMLink(const QString &dir)
{
    exportLinks(ZrimLinkType, dir, QString());
}

void FileManagerDialog::exportLinksBySettings()
{
    report(core.exportLinksBySettings());
}

void FileManagerDialog::exportActions()
{
    // Null when the slot is called directly instead of through a signal; there is then no action
    // to take a path from.
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const QString path = action->data().toString();
    qCDebug(zrimUi) << Q_FUNC_INFO << path;
    // The HTTP action has no branch of its own and is covered by this starting value.
    int type = HttpLinkType;
    if (action == exportMagnetAction)
        type = MagnetLinkType;
    else if (action == exportZrimAction)
        type = ZrimLinkType;
    // The shown tree only: another public directory may start with the same path.
    const QString dir = core.directoryOf(shownModel());
    // With no directory for the shown tree nothing is exported, and exportFinished() is not
    // emitted either.
    if (!dir.isEmpty())
        exportLinks(type, dir, path);
}

void FileManagerDialog::listViewClicked(const QModelIndex &index)
{
    ItemModel *list = core.directoryList();
    if (!index.isValid() || index.row() >= list->rowCount())
        return;
    // The list holds keys, and a key is its own key: the catalogue finds the model by it.
    core.showDirectory(list->value(index.row(), 0).toString());
}

// A click in any column works, because name and hash are fetched from their own columns of the
// same row. A row without a hash leaves the box as it was, still showing the links of the last
// file clicked.
void FileManagerDialog::viewClicked(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    const QString name = index.siblingAtColumn(FileTreeModel::NameColumn).data(Qt::EditRole).toString();
    const QString hash = index.siblingAtColumn(FileTreeModel::HashColumn).data(Qt::EditRole).toString();
    // Directory rows and files without a valid .torrent have no info-hash.
    if (hash.isEmpty())
        return;
    const FileLinks links = core.links(hash, name);
    linkBox->setLinks(links.http, links.zrim);
}

// The position is ignored: the menu acts on the current row and opens at the mouse cursor. That
// lets exportLinksClicked() reuse it with an empty point.
void FileManagerDialog::customContextMenuRequested(const QPoint &)
{
    const QModelIndex current = fileView->currentIndex();
    // Both tests are needed, since a view can keep a current index after its selection has been
    // cleared.
    bool enabled = fileView->selectionModel()->hasSelection() && current.isValid();
    QString path;
    if (FileTreeModel *model = shownModel())
        path = model->extraValue(current.siblingAtColumn(FileTreeModel::NameColumn)).toString();
    // Exports start from directory rows: a file row offers nothing.
    if (QFileInfo(path).isFile())
        enabled = false;
    for (QAction *action : {exportHttpAction, exportMagnetAction, exportZrimAction}) {
        // Refreshed at every opening, as the actions outlive the menu and would otherwise keep the
        // path of an earlier row.
        action->setData(path);
        action->setEnabled(enabled);
    }
    // The page owns the actions, so they survive when this local menu is destroyed. exec() blocks
    // until the menu closes.
    QMenu menu(this);
    menu.addAction(exportHttpAction);
    menu.addAction(exportMagnetAction);
    menu.addAction(exportZrimAction);
    menu.exec(QCursor::pos());
}

void FileManagerDialog::exportLinksClicked()
{
    customContextMenuRequested(QPoint());
}
