/*
 * Checks the link box on its own, with fixed links and no core behind it. Each case builds a fresh
 * box, finds its parts by object name and compares the grid, the shown texts or the clipboard. The
 * object names are thus part of what is tested, and tests of the page that holds the box look the
 * parts up by the same names.
 */
#include "ui/FileShareWidget.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// The link box: two read-only links, each with a button that copies it.
class TestFileShareWidget : public QObject
{
    Q_OBJECT

private slots:
    void layout();
    void setLinksShowsTheStart();
    void copyButtons();

private:
    // Null when the box has no child of that name and type; a child that is found still belongs to
    // the box.
    template<typename T> static T *child(const QWidget &box, const char *name)
    {
        return box.findChild<T *>(QLatin1String(name));
    }
};

// Both links are long, so a line edit that showed the end would hide how the link begins.
static const QString http = QStringLiteral("http://10.0.0.5:3200/0123456789ABCDEF0123456789ABCDEF01234567/Movies_A Very Long Film Name & More.mkv");
static const QString zrim = QStringLiteral("zrim://0123456789ABCDEF0123456789ABCDEF01234567|Movies_A Very Long Film Name & More.mkv");

void TestFileShareWidget::layout()
{
    FileShareWidget box;
    QCOMPARE(box.size(), QSize(430, 51));
    QCOMPARE(box.windowTitle(), QStringLiteral("Form"));
    auto *grid = child<QGridLayout>(box, "gridLayout");
    QVERIFY(grid);
    QCOMPARE(grid->spacing(), 5);
    QCOMPARE(grid->contentsMargins(), QMargins());
    // Gives an empty name for a cell without an item; column 1 is expected to be such a gap in the
    // first row.
    const auto at = [grid](int row, int column) {
        QLayoutItem *item = grid->itemAtPosition(row, column);
        return item ? item->widget()->objectName() : QString();
    };
    QCOMPARE(at(0, 0), QStringLiteral("label"));
    QCOMPARE(at(0, 1), QString());
    QCOMPARE(at(0, 2), QStringLiteral("p2pLineEdit"));
    QCOMPARE(at(0, 3), QStringLiteral("p2pPushButton"));
    QCOMPARE(at(1, 0), QStringLiteral("label_2"));
    QCOMPARE(at(1, 2), QStringLiteral("magnetLineEdit"));
    QCOMPARE(at(1, 3), QStringLiteral("magnetPushButton"));
    QCOMPARE(child<QLabel>(box, "label")->text(), QStringLiteral("HTTP Link:"));
    QCOMPARE(child<QLabel>(box, "label_2")->text(), QStringLiteral("ZRIM Link:"));
    QCOMPARE(child<QPushButton>(box, "p2pPushButton")->text(), QStringLiteral("Copy Link"));
    QCOMPARE(child<QPushButton>(box, "magnetPushButton")->text(), QStringLiteral("Copy Link"));
    QVERIFY(child<QLineEdit>(box, "p2pLineEdit")->isReadOnly());
    QVERIFY(child<QLineEdit>(box, "magnetLineEdit")->isReadOnly());
}

void TestFileShareWidget::setLinksShowsTheStart()
{
    FileShareWidget box;
    box.show();
    box.setLinks(http, zrim);
    QCOMPARE(child<QLineEdit>(box, "p2pLineEdit")->text(), http);
    // setText leaves the cursor at the end, so the box has to move it back for the start to show.
    QCOMPARE(child<QLineEdit>(box, "p2pLineEdit")->cursorPosition(), 0);
    QCOMPARE(child<QLineEdit>(box, "magnetLineEdit")->text(), zrim);
    QCOMPARE(child<QLineEdit>(box, "magnetLineEdit")->cursorPosition(), 0);
}

void TestFileShareWidget::copyButtons()
{
    FileShareWidget box;
    box.setLinks(http, zrim);
    QClipboard *clipboard = QGuiApplication::clipboard();
    // A known text goes in first, so a link left on the clipboard earlier cannot pass for a copy.
    clipboard->setText(QStringLiteral("before"));
    QTest::mouseClick(child<QPushButton>(box, "p2pPushButton"), Qt::LeftButton);
    QCOMPARE(clipboard->text(), http);
    QTest::mouseClick(child<QPushButton>(box, "magnetPushButton"), Qt::LeftButton);
    QCOMPARE(clipboard->text(), zrim);
}

QTEST_MAIN(TestFileShareWidget)
#include "tst_filesharewidget.moc"
