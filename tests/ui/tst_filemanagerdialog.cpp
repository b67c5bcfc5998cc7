/*
 * Drives the directory page by clicks, menus, slot calls and settings, and compares what it shows,
 * copies or writes with links built by httpLink, zrimLink and magnetLink. The engine, core, page
 * and published files are built once in initTestCase, which records an info-hash per media path;
 * the cases share them, so a case that changes the shown directory or the time range puts it back.
 * A case usually turns a relative path into a model index with row(), acts on it through
 * clickRow() or exportMenu(), and reads the result from the link box or through exportedLines().
 * Between cases init() resets just the recorded openings, the desktop folder and the export file.
 */
#include "CoreFixture.h"
#include "EngineFixture.h"

#include "app/ApplicationSettings.h"
#include "core/SourceServerCore.h"
#include "publish/FileTreeModel.h"
#include "publish/PublicationCatalogue.h"
#include "publish/PublishLinks.h"
#include "ui/FileManagerDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QListView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>

// The directory page over a real core and catalogue: a small directory is published with the real
// engine and creation worker once, then the cases click, right-click and export. HOME points
// into the fixture's folder, so the export goes to <folder>/home/Desktop; the opening of the
// export file is recorded instead of starting an application.
class TestFileManagerDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void pageLayout();
    void clickingARowShowsItsLinks();
    void failedRowTellsWhy();
    void copyButtonsTakeTheShownLinks();
    void contextMenuActions_data();
    void contextMenuActions();
    void contextMenuExportsTheDirectory();
    void exportSlots_data();
    void exportSlots();
    void exportBySettings();
    void unwritableDesktop();
    void directoryListShowsItsDirectory();

private:
    struct MenuSeen
    {
        QStringList texts;
        QList<bool> enabled;
        // Data of the action read last, because the loop in exportMenu overwrites it for each
        // action.
        QVariant data;
    };
    // Opens the page's export menu through `open` and, while it is up, records its actions and
    // picks the one named `choose` (closes it when empty).
    MenuSeen exportMenu(const std::function<void()> &open, const QString &choose);
    // Takes a path below the fixture's folder and gives an invalid index when the directory is not
    // public or holds no such row.
    QModelIndex row(const QString &relative) const;
    void clickRow(const QModelIndex &index);
    // The export file's lines without their line ends. A file that cannot be opened gives one
    // marker line, which keeps it apart from an export with no links, an empty list.
    QStringList exportedLines() const;
    QString exportFile() const { return fixture->path(QStringLiteral("home/Desktop/R2EDizez.txt")); }

    SourceServerCore &core() const { return parts->core(); }

    // The core is built on the fixture and the page on the core, so they are created in this order
    // and released in the opposite one.
    std::unique_ptr<EngineFixture> fixture;
    std::unique_ptr<CoreFixture> parts;
    std::unique_ptr<FileManagerDialog> page;
    // Belongs to the page; valid from the end of initTestCase until the page is released.
    QTreeView *fileView = nullptr;
    QString movies;
    // Paths handed to the page's export opener since init() last cleared the list.
    QStringList opened;
    QMap<QString, QString> hashOf; // media path -> info-hash text
};

void TestFileManagerDialog::initTestCase()
{
    // Test mode points the standard configuration and data locations away from the user's own
    // files.
    QStandardPaths::setTestModeEnabled(true);
    fixture = std::make_unique<EngineFixture>();
    QVERIFY(fixture->isValid());
    // Set before the core and the page exist, so a home path they look up lies inside the
    // fixture's folder.
    qputenv("HOME", QFile::encodeName(fixture->path(QStringLiteral("home"))));
    {
        // The rows under test stay put: no rescan of a watched directory replaces them.
        QSettings config(fixture->path(QStringLiteral("config.ini")), QSettings::IniFormat);
        config.setValue(QStringLiteral("AutoPublishSeconds"), 0);
    }
    ApplicationSettings *settings = &fixture->settings();
    settings->setHttpAddress(QStringLiteral("10.1.2.3"));
    settings->setHttpPort(3200);
    parts = std::make_unique<CoreFixture>(*fixture);

    movies = fixture->path(QStringLiteral("Movies"));
    int seed = 0;
    // The names cover the awkward cases: spaces and an ampersand, a file in a sub-directory, and
    // two directories of which one name begins with the other. The pattern arguments differ, 40001
    // and 1 for a.mkv up to 40005 and 5 for A2/y.mkv, so the contents and with them the
    // info-hashes differ.
    for (const char *file : {"Movies/a.mkv", "Movies/b & c.mkv", "Movies/Sub/d.mkv",
                             "Movies/A/x.mkv", "Movies/A2/y.mkv"}) {
        ++seed;
        fixture->writeFile(QLatin1String(file), EngineFixture::pattern(40000 + seed, seed));
    }
    // Nothing to describe: it fails at once and stays without an info-hash.
    fixture->writeFile(QStringLiteral("Movies/empty.mkv"), QByteArray());
    // Must be passed over: the counts further down allow for five published files and one failure.
    fixture->writeFile(QStringLiteral("Movies/notes.txt"), "not media");

    page = std::make_unique<FileManagerDialog>(core());
    page->setExportOpener([this](const QString &path) { opened.append(path); });
    page->resize(800, 500);
    page->show();
    // The spy has to listen before the directory is published, or an early signal would be lost
    // and the wait for five would run out.
    QSignalSpy publiced(&core(), &SourceServerCore::filePublished);
    const CoreAnswer answer = core().publishDirectory(movies);
    // The empty file is already named in the answer, while the hashing of the other five is waited
    // for below.
    QVERIFY2(answer.text.endsWith(QStringLiteral("\nCan't publish %1/empty.mkv: an empty file").arg(movies)),
             qPrintable(answer.text));
    QTRY_COMPARE_WITH_TIMEOUT(publiced.size(), 5, 60000);
    // The signal carries the media path first and the info-hash text second.
    for (const QList<QVariant> &arguments : publiced)
        hashOf.insert(arguments.at(0).toString(), arguments.at(1).toString());
    QCOMPARE(row("Movies/empty.mkv").siblingAtColumn(FileTreeModel::StateColumn).data().toString(),
             QStringLiteral("Public failed!"));
    // Saving the catalogue leaves the empty model in the view; the window's navigation shows
    // the directory again.
    core().showDirectory(movies);
    // The lookup has no name, so it takes the first tree view found in the page. Everything is
    // expanded because a row under a collapsed parent has no rectangle to click on.
    fileView = page->findChild<QTreeView *>();
    QVERIFY(fileView);
    fileView->expandAll();
}

void TestFileManagerDialog::cleanupTestCase()
{
    // Reverse order of creation: the page uses the core, and the core uses the fixture's engine
    // and settings.
    page.reset();
    parts.reset();
    fixture.reset();
}

void TestFileManagerDialog::init()
{
    opened.clear();
    // unwritableDesktop deletes this folder, so it is made again before each case. The old export
    // goes too, or a case that writes nothing could read the file of the one before.
    QDir().mkpath(fixture->path(QStringLiteral("home/Desktop")));
    QFile::remove(exportFile());
}

QModelIndex TestFileManagerDialog::row(const QString &relative) const
{
    const FileTreeModel *model = core().directoryModel(movies);
    if (!model)
        return {};
    const QString path = fixture->path(relative);
    const QModelIndex file = model->indexOfFile(path);
    // A path that is no file row is looked up as a directory, so the same helper serves both kinds
    // of row.
    return file.isValid() ? file : model->indexOfDirectory(path);
}

void TestFileManagerDialog::clickRow(const QModelIndex &index)
{
    // A row outside the viewport has a rectangle outside it as well, and the click would miss;
    // hence the scroll first.
    fileView->scrollTo(index);
    QTest::mouseClick(fileView->viewport(), Qt::LeftButton, {}, fileView->visualRect(index).center());
}

QStringList TestFileManagerDialog::exportedLines() const
{
    QFile file(exportFile());
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no export file)")};
    // Text that ends in a line end leaves one empty piece after the split, which is dropped. Five
    // empty lines split into six pieces and come back as five; an empty file splits into one piece
    // and comes back as an empty list.
    QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

TestFileManagerDialog::MenuSeen TestFileManagerDialog::exportMenu(const std::function<void()> &open,
                                                                  const QString &choose)
{
    MenuSeen seen;
    // The popup is answered from a timer because open() may not return until the menu is closed.
    // The timer and the result are locals captured by reference, which holds as both outlive the
    // call of open().
    QTimer answer;
    answer.setInterval(20);
    QElapsedTimer waited;
    waited.start();
    connect(&answer, &QTimer::timeout, this, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) {
            // Without a popup the polling gives up after ten seconds, and the result stays empty.
            if (waited.elapsed() > 10000)
                answer.stop();
            return;
        }
        // Stopped before the key press: choosing an action can run events, and another timeout
        // would then enter this handler a second time.
        answer.stop();
        QAction *target = nullptr;
        for (QAction *action : menu->actions()) {
            seen.texts.append(action->text());
            seen.enabled.append(action->isEnabled());
            seen.data = action->data();
            if (action->text() == choose)
                target = action;
        }
        // The choice goes through the keyboard path of the menu, as a user's would. An empty
        // `choose` matches none of the named actions, so the menu is just closed.
        if (target) {
            menu->setActiveAction(target);
            QTest::keyClick(menu, Qt::Key_Return);
        }
        // A disabled choice leaves the menu open; nothing may wait on it for ever.
        if (menu->isVisible())
            menu->close();
    });
    answer.start();
    open();
    return seen;
}

void TestFileManagerDialog::pageLayout()
{
    // The unnamed lookup gives the first push button in the page; the text check proves it is the
    // export button, which contextMenuActions finds in the same way.
    auto *button = page->findChild<QPushButton *>();
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Export Links"));
    auto *list = page->findChild<QListView *>();
    QVERIFY(list);
    // The list stays hidden but still has its model, in which the directory path is kept in lower
    // case.
    QVERIFY(list->isHidden());
    QCOMPARE(list->model()->rowCount(), 1);
    QCOMPARE(list->model()->index(0, 0).data().toString(), movies.toLower());

    QCOMPARE(fileView->model(), core().directoryModel(movies));
    QCOMPARE(fileView->columnWidth(0), 280);
    // Column 4 is squeezed to zero width instead of being hidden, so the view must still count it
    // as a shown column.
    QCOMPARE(fileView->columnWidth(4), 0);
    QCOMPARE(fileView->header()->sectionSize(4), 0);
    QVERIFY(!fileView->isColumnHidden(4));
    // The link box lies under the file tree.
    auto *linkBox = page->findChild<QLineEdit *>(QStringLiteral("p2pLineEdit"))->parentWidget();
    // Both tops are mapped to the page, as the widgets may have different parents. The box has to
    // start below the last pixel row of the tree, which is its top plus its height minus one.
    QVERIFY(linkBox->mapTo(page.get(), QPoint()).y() > fileView->mapTo(page.get(), QPoint()).y()
                                                        + fileView->height() - 1);
}

void TestFileManagerDialog::clickingARowShowsItsLinks()
{
    // The object names do not match the contents: p2pLineEdit shows the HTTP link and
    // magnetLineEdit the zrim link.
    auto *httpEdit = page->findChild<QLineEdit *>(QStringLiteral("p2pLineEdit"));
    auto *zrimEdit = page->findChild<QLineEdit *>(QStringLiteral("magnetLineEdit"));
    const QString address = QStringLiteral("10.1.2.3:3200");

    const QString a = hashOf.value(fixture->path(QStringLiteral("Movies/a.mkv")));
    // An info-hash is 20 bytes, written as 40 hexadecimal digits. The check also keeps an empty
    // lookup in hashOf from passing as a link.
    QCOMPARE(a.size(), 40);
    // The click lands in the size column, so the links must come from the row and not from the
    // clicked cell.
    clickRow(row("Movies/a.mkv").siblingAtColumn(FileTreeModel::SizeColumn));
    QCOMPARE(httpEdit->text(), httpLink(address, a, QStringLiteral("a.mkv")));
    QCOMPARE(zrimEdit->text(), zrimLink(a, QStringLiteral("a.mkv")));
    QCOMPARE(httpEdit->cursorPosition(), 0);

    // A directory row and a file without an info-hash leave the box as it was.
    clickRow(row("Movies/Sub"));
    QCOMPARE(httpEdit->text(), httpLink(address, a, QStringLiteral("a.mkv")));
    clickRow(row("Movies/empty.mkv"));
    QCOMPARE(zrimEdit->text(), zrimLink(a, QStringLiteral("a.mkv")));

    // In the box the name is the file's alone, also below a sub-directory.
    const QString d = hashOf.value(fixture->path(QStringLiteral("Movies/Sub/d.mkv")));
    clickRow(row("Movies/Sub/d.mkv"));
    QCOMPARE(httpEdit->text(), httpLink(address, d, QStringLiteral("d.mkv")));
    const QString bc = hashOf.value(fixture->path(QStringLiteral("Movies/b & c.mkv")));
    clickRow(row("Movies/b & c.mkv"));
    // Written out by hand instead of with zrimLink: the spaces and the ampersand have to appear
    // unescaped.
    QCOMPARE(zrimEdit->text(), QStringLiteral("zrim://%1|b & c.mkv").arg(bc));
}

// The state of a file that could not be published has the reason as its tool tip.
void TestFileManagerDialog::failedRowTellsWhy()
{
    // Sends the help event straight to the viewport, without waiting for the hover delay. The
    // result is empty when no tip is on show afterwards.
    const auto toolTipAt = [this](const QModelIndex &index) {
        fileView->scrollTo(index);
        const QPoint at = fileView->visualRect(index).center();
        QHelpEvent event(QEvent::ToolTip, at, fileView->viewport()->mapToGlobal(at));
        QApplication::sendEvent(fileView->viewport(), &event);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QCOMPARE(toolTipAt(row("Movies/empty.mkv").siblingAtColumn(FileTreeModel::StateColumn)),
             QStringLiteral("an empty file"));
    // The first tip can stay up for a moment after hideText, and would be read as the tip of the
    // next row; so its end is waited for.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    QCOMPARE(toolTipAt(row("Movies/a.mkv").siblingAtColumn(FileTreeModel::StateColumn)), QString());
}

void TestFileManagerDialog::copyButtonsTakeTheShownLinks()
{
    // The click fills the box first, so the case does not depend on what an earlier one left
    // there.
    clickRow(row("Movies/a.mkv"));
    const QString a = hashOf.value(fixture->path(QStringLiteral("Movies/a.mkv")));
    QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("p2pPushButton")), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), httpLink(QStringLiteral("10.1.2.3:3200"), a, QStringLiteral("a.mkv")));
    QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("magnetPushButton")), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), zrimLink(a, QStringLiteral("a.mkv")));
}

void TestFileManagerDialog::contextMenuActions_data()
{
    // `current` is a path below the fixture's folder, and empty stands for no current row. The
    // three actions are enabled just for a sub-directory row, whether the menu comes from the
    // button or from a right click.
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("fromButton");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("nothing selected, button") << QString() << true << false;
    QTest::newRow("nothing selected, right click") << QString() << false << false;
    QTest::newRow("file row") << "Movies/a.mkv" << false << false;
    QTest::newRow("file row, button") << "Movies/Sub/d.mkv" << true << false;
    QTest::newRow("sub-directory row") << "Movies/Sub" << false << true;
    QTest::newRow("sub-directory row, button") << "Movies/A" << true << true;
}

void TestFileManagerDialog::contextMenuActions()
{
    QFETCH(QString, current);
    QFETCH(bool, fromButton);
    QFETCH(bool, enabled);
    // The row before this one leaves its selection and current index behind; both have to go for
    // the cases without a row.
    fileView->selectionModel()->clear();
    fileView->setCurrentIndex(QModelIndex());
    if (!current.isEmpty())
        fileView->setCurrentIndex(row(current));

    // The right click is emitted at a fixed point while the expected state changes with the data,
    // so the menu has to go by the current row and not by the position.
    const auto open = [&] {
        if (fromButton)
            QTest::mouseClick(page->findChild<QPushButton *>(), Qt::LeftButton);
        else
            emit fileView->customContextMenuRequested(QPoint(5, 5));
    };
    // Nothing is chosen, which is why no export may have been opened at the end.
    const MenuSeen seen = exportMenu(open, QString());
    QCOMPARE(seen.texts, (QStringList{QStringLiteral("Export Http Link"), QStringLiteral("Export Magnet"),
                                      QStringLiteral("Export ZRIM Link")}));
    QCOMPARE(seen.enabled, QList<bool>(3, enabled));
    if (!current.isEmpty())
        QCOMPARE(seen.data.toString(), fixture->path(current));
    QCOMPARE(opened, QStringList());
}

void TestFileManagerDialog::contextMenuExportsTheDirectory()
{
    fileView->setCurrentIndex(row("Movies/A"));
    QSignalSpy finished(page.get(), &FileManagerDialog::exportFinished);
    exportMenu([this] { emit fileView->customContextMenuRequested(QPoint(5, 5)); },
               QStringLiteral("Export ZRIM Link"));
    // The spy keeps counting through the case: one signal is expected here and two after the
    // magnet export.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    // "A" also takes "A2", whose path begins with the same text; sub-directories come in the
    // order the file system lists them.
    const QString x = hashOf.value(fixture->path(QStringLiteral("Movies/A/x.mkv")));
    const QString y = hashOf.value(fixture->path(QStringLiteral("Movies/A2/y.mkv")));
    QStringList lines = exportedLines();
    // An exported name is the file's own directory, an underscore and the file name:
    // Movies/A/x.mkv becomes A_x.mkv.
    QStringList expected = {zrimLink(x, QStringLiteral("A_x.mkv")), zrimLink(y, QStringLiteral("A2_y.mkv"))};
    lines.sort();
    expected.sort();
    QCOMPARE(lines, expected);
    QCOMPARE(opened, QStringList{exportFile()});
    QVERIFY(finished.first().first().toString().contains(exportFile()));

    // The magnet action of a sub-directory.
    fileView->setCurrentIndex(row("Movies/Sub"));
    exportMenu([this] { emit fileView->customContextMenuRequested(QPoint(5, 5)); },
               QStringLiteral("Export Magnet"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 5000);
    const QString d = hashOf.value(fixture->path(QStringLiteral("Movies/Sub/d.mkv")));
    // Comparing the whole list also shows that the second export replaced the file and did not
    // append to it.
    QCOMPARE(exportedLines(), QStringList{magnetLink(d, QStringLiteral("Sub_d.mkv"))});
}

void TestFileManagerDialog::exportSlots_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<int>("lines");
    // Five lines are the published files at every depth; empty.mkv has no info-hash and gives no
    // line. The other rows show that the directory is matched without regard to case, that an
    // empty path takes every public directory, and that a directory that is not public still gives
    // a file, with no lines.
    QTest::newRow("http, the directory") << "exportHttpLink" << "Movies" << 5;
    QTest::newRow("magnet, another letter case") << "exportMagnet" << "MOVIES" << 5;
    QTest::newRow("zrim, every directory") << "exportZRIMLink" << "" << 5;
    QTest::newRow("not public: an empty file") << "exportZRIMLink" << "Elsewhere" << 0;
}

void TestFileManagerDialog::exportSlots()
{
    QFETCH(QString, slot);
    QFETCH(QString, dir);
    QFETCH(int, lines);
    // The empty value must stay empty, as a joined path would name the fixture's own folder
    // instead.
    if (!dir.isEmpty())
        dir = fixture->path(dir);
    QSignalSpy finished(page.get(), &FileManagerDialog::exportFinished);
    // invokeMethod fails if the page has no invokable method of that name and argument. Within one
    // thread it calls directly, so the finished signal can be counted at once.
    QVERIFY(QMetaObject::invokeMethod(page.get(), slot.toLatin1().constData(), Q_ARG(QString, dir)));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(opened, QStringList{exportFile()});
    const QStringList written = exportedLines();
    QCOMPARE(written.size(), lines);
    const QString a = hashOf.value(fixture->path(QStringLiteral("Movies/a.mkv")));
    if (slot == "exportHttpLink")
        QVERIFY(written.contains(httpLink(QStringLiteral("10.1.2.3:3200"), a, QStringLiteral("Movies_a.mkv"))));
    if (slot == "exportMagnet")
        QVERIFY(written.contains(magnetLink(a, QStringLiteral("Movies_a.mkv"))));
    // The directory that is not public uses the same slot but has no line to look for.
    if (lines > 0 && slot == "exportZRIMLink")
        QVERIFY(written.contains(zrimLink(a, QStringLiteral("Movies_a.mkv"))));
}

void TestFileManagerDialog::exportBySettings()
{
    ApplicationSettings *settings = &fixture->settings();
    settings->setExportLinksType(2);
    settings->setUseTimeRange(false);
    page->exportLinksBySettings();
    QCOMPARE(exportedLines().size(), 5);

    // A range that ended yesterday keeps nothing; one around today keeps every file.
    const QDate today = QDate::currentDate();
    settings->setUseTimeRange(true);
    // The range is passed as two texts in Qt::TextDate form, the start first and the end second.
    settings->setTimeRange({QDateTime(today.addDays(-2), QTime(0, 0)).toString(Qt::TextDate),
                            QDateTime(today.addDays(-1), QTime(23, 59, 59)).toString(Qt::TextDate)});
    page->exportLinksBySettings();
    QCOMPARE(exportedLines(), QStringList());
    settings->setTimeRange({QDateTime(today.addDays(-1), QTime(0, 0)).toString(Qt::TextDate),
                            QDateTime(today.addDays(1), QTime(23, 59, 59)).toString(Qt::TextDate)});
    settings->setExportLinksType(3);
    page->exportLinksBySettings();
    // With type 3 the five files still take a line each, and the lines are empty.
    QCOMPARE(exportedLines(), QStringList(5, QString()));
    // Each of the three exports was opened, including the one the range left empty.
    QCOMPARE(opened.size(), 3);
    // The settings are shared with the other cases, so the range is switched off again.
    settings->setUseTimeRange(false);
}

void TestFileManagerDialog::unwritableDesktop()
{
    QVERIFY(QDir(fixture->path(QStringLiteral("home/Desktop"))).removeRecursively());
    QSignalSpy finished(page.get(), &FileManagerDialog::exportFinished);
    // Announcing the warning also makes it required: the case fails if the message does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Links not exported")));
    page->exportHttpLink(movies);
    // A failed export reports its end once too; the message names the folder, and the opener is
    // not called.
    QCOMPARE(finished.size(), 1);
    const QString message = finished.first().first().toString();
    QVERIFY2(message.contains(fixture->path(QStringLiteral("home/Desktop"))), qPrintable(message));
    QCOMPARE(opened, QStringList());
    QVERIFY(!QFile::exists(exportFile()));
}

// Showing another directory shows its tree and clears the link box, so that no link of the
// directory left behind is copied by mistake; showing the same one again keeps the box.
void TestFileManagerDialog::directoryListShowsItsDirectory()
{
    auto *httpEdit = page->findChild<QLineEdit *>(QStringLiteral("p2pLineEdit"));
    auto *zrimEdit = page->findChild<QLineEdit *>(QStringLiteral("magnetLineEdit"));
    clickRow(row("Movies/a.mkv"));
    QVERIFY(!httpEdit->text().isEmpty());
    core().showDirectory(movies);
    QVERIFY(!httpEdit->text().isEmpty());
    const QString other = fixture->path(QStringLiteral("Other"));
    QVERIFY(QDir().mkpath(other));
    // A directory without media files becomes public too, which gives the list its second row.
    core().publishDirectory(other);
    core().showDirectory(other);
    QCOMPARE(fileView->model(), core().directoryModel(other));
    QCOMPARE(httpEdit->text(), QString());
    QCOMPARE(zrimEdit->text(), QString());
    // The widths are checked again because the view now has another model, and with it another set
    // of columns.
    QCOMPARE(fileView->columnWidth(0), 280);
    QCOMPARE(fileView->columnWidth(4), 0);

    auto *list = page->findChild<QListView *>();
    QCOMPARE(list->model()->rowCount(), 2);
    // The slot is called by name because the list is hidden and takes no clicks. Row 0 is the
    // directory published first.
    QVERIFY(QMetaObject::invokeMethod(page.get(), "listViewClicked",
                                      Q_ARG(QModelIndex, list->model()->index(0, 0))));
    QCOMPARE(fileView->model(), core().directoryModel(movies));
    // An invalid index has to leave the shown directory alone.
    QVERIFY(QMetaObject::invokeMethod(page.get(), "listViewClicked", Q_ARG(QModelIndex, QModelIndex())));
    QCOMPARE(fileView->model(), core().directoryModel(movies));

    core().showDirectory(other);
    QCOMPARE(fileView->model(), core().directoryModel(other));
    core().removeDirectory(other);
    // Removing the directory on show leaves the view with the core's empty model, not with a model
    // that is gone.
    QCOMPARE(fileView->model(), core().emptyModel());
    QCOMPARE(core().directories().size(), 1);
    // Puts the shared page back as initTestCase left it, with the movies shown and expanded.
    core().showDirectory(movies);
    QCOMPARE(fileView->model(), core().directoryModel(movies));
    fileView->expandAll();
}

QTEST_MAIN(TestFileManagerDialog)
#include "tst_filemanagerdialog.moc"
