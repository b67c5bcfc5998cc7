/*
 * Shows a two-level tree in a real QTreeView with the delegate installed, then checks the height
 * the view gives each row and that neither a double click nor F2 opens a line edit.
 */
#include "models/TreeItem.h"
#include "models/TreeModel.h"
#include "ui/SizeHintItemDelegate.h"

#include <QLineEdit>
#include <QTest>
#include <QTreeView>

// The row delegate of the window's trees: one fixed row height, and no editor however the
// view is asked to edit.
class TestSizeHintItemDelegate : public QObject
{
    Q_OBJECT

private slots:
    void rowHeightAndNoEditor();
};

void TestSizeHintItemDelegate::rowHeightAndNoEditor()
{
    TreeModel tree({"Name"}, QString());
    tree.insertRows(0, 1);
    const QModelIndex films = tree.index(0, 0);
    tree.setData(films, "Films");
    tree.insertRows(0, 1, films);
    tree.setData(tree.index(0, 0, films), "a.mkv");

    QTreeView view;
    SizeHintItemDelegate delegate(0, 18);
    view.setModel(&tree);
    view.setItemDelegate(&delegate);
    // With every trigger on, the view's own settings can't be what keeps an editor from opening.
    view.setEditTriggers(QAbstractItemView::AllEditTriggers);
    // A row under a collapsed parent has an empty visual rectangle of height 0, so the child's
    // check needs this.
    view.expandAll();
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.visualRect(films).height(), 18);
    QCOMPARE(view.visualRect(tree.index(0, 0, films)).height(), 18);
    view.setCurrentIndex(films);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(films).center());
    QTest::keyClick(view.viewport(), Qt::Key_F2);
    QCOMPARE(view.findChildren<QLineEdit *>().size(), 0);
    // Built without arguments, the delegate gives 20.
    QCOMPARE(SizeHintItemDelegate().sizeHint({}, films).height(), 20);
}

QTEST_MAIN(TestSizeHintItemDelegate)
#include "tst_sizehintitemdelegate.moc"
