/*
 * Drives the export page through its widgets and checks what reaches the settings store and the
 * signal. init() gives each test, and each data row, a fresh temporary program folder, store and
 * page, so nothing stored by one is seen by the next. Widgets are found by object name, which ties
 * these tests to the names used in the form.
 */
#include "app/ApplicationSettings.h"
#include "ui/ExportLinksDialog.h"
#include "publish/LinksFile.h"
#include "util/ProgramFolder.h"

#include <QDateTimeEdit>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The export page: its defaults, and "Ok" storing the three export settings.
class TestExportLinksDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsFromItsDefaults();
    void okStoresTheSettings_data();
    void okStoresTheSettings();

private:
    template<typename T> T *child(const char *name) const
    {
        // findChild() gives null when the name or the type does not match, and the callers use the
        // result unchecked, so a renamed widget ends the run with a crash instead of a failed
        // comparison.
        return page->findChild<T *>(QLatin1String(name));
    }

    // Declared in order of dependence: members are destroyed in reverse, so the page goes before
    // the store it was given, and the store before the folder.
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<ApplicationSettings> store;
    std::unique_ptr<ExportLinksDialog> page;
};

void TestExportLinksDialog::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    // Set before the store is built, because the store is given no path of its own.
    setProgramFolder(folder->path());
    store = std::make_unique<ApplicationSettings>();
    page = std::make_unique<ExportLinksDialog>(*store);
}

void TestExportLinksDialog::cleanup()
{
    page.reset();
    store.reset();
    // The program folder is reset while the directory still exists, so the global setting does not
    // go on naming a deleted one.
    setProgramFolder(QString());
    folder.reset();
}

void TestExportLinksDialog::startsFromItsDefaults()
{
    QCOMPARE(page->size(), QSize(535, 476));
    QCOMPARE(page->windowTitle(), QStringLiteral("Form"));
    QCOMPARE(child<QGroupBox>("groupBox")->title(), QStringLiteral("Choose export format"));
    QCOMPARE(child<QRadioButton>("httpRadioButton")->text(), QStringLiteral("HTTP:// Format"));
    QVERIFY(child<QRadioButton>("httpRadioButton")->isChecked());
    QCOMPARE(child<QRadioButton>("magnetRadioButton")->text(), QStringLiteral("Magnet Format"));
    QCOMPARE(child<QRadioButton>("zrimRadioButton")->text(), QStringLiteral("ZRIM:// Format"));
    auto *range = child<QGroupBox>("timeRangeGroupBox");
    QCOMPARE(range->title(), QStringLiteral("Export By Time Range"));
    QVERIFY(range->isCheckable());
    QVERIFY(!range->isChecked());
    // An unchecked checkable group box disables its children, which is why the date field is off
    // here.
    QVERIFY(!child<QDateTimeEdit>("startDateTimeEdit")->isEnabled());
    const QDate today = QDate::currentDate();
    QCOMPARE(child<QDateTimeEdit>("startDateTimeEdit")->dateTime(), QDateTime(today, QTime(0, 0, 0)));
    QCOMPARE(child<QDateTimeEdit>("endDateTimeEdit")->dateTime(), QDateTime(today, QTime(23, 59, 59)));
    QCOMPARE(child<QPushButton>("okButton")->text(), QStringLiteral("Ok"));

    // Stored settings are not read back into the page.
    store->setExportLinksType(2);
    store->setUseTimeRange(true);
    // Type 2 belongs to the ZRIM button in the data rows below, so a page that read the store
    // would open with that button checked and the range switched on.
    ExportLinksDialog second(*store);
    QVERIFY(second.findChild<QRadioButton *>(QStringLiteral("httpRadioButton"))->isChecked());
    QVERIFY(!second.findChild<QGroupBox *>(QStringLiteral("timeRangeGroupBox"))->isChecked());
}

void TestExportLinksDialog::okStoresTheSettings_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("useRange");
    QTest::addColumn<int>("type");
    QTest::newRow("http") << "httpRadioButton" << false << 0;
    // The one row with the range on; the other two show that the flag is stored as false as well.
    QTest::newRow("magnet with range") << "magnetRadioButton" << true << 1;
    QTest::newRow("zrim") << "zrimRadioButton" << false << 2;
}

void TestExportLinksDialog::okStoresTheSettings()
{
    QFETCH(QString, button);
    QFETCH(bool, useRange);
    QFETCH(int, type);
    ApplicationSettings *settings = store.get();
    // No row expects 7, so the type check cannot pass on a value that was there before the click,
    // not even for HTTP with its 0.
    settings->setExportLinksType(7);

    page->findChild<QRadioButton *>(button)->setChecked(true);
    child<QGroupBox>("timeRangeGroupBox")->setChecked(useRange);
    // Month, day, hour, minute and second all differ, so swapped fields would show. The times are
    // whole seconds because Qt::TextDate carries no milliseconds and the comparison after parsing
    // would fail.
    const QDateTime start(QDate(2026, 2, 3), QTime(4, 5, 6));
    const QDateTime end(QDate(2026, 12, 31), QTime(23, 59, 59));
    child<QDateTimeEdit>("startDateTimeEdit")->setDateTime(start);
    child<QDateTimeEdit>("endDateTimeEdit")->setDateTime(end);

    QSignalSpy exported(page.get(), &ExportLinksDialog::exportLinks);
    // The click is delivered straight to the button and the signal arrives synchronously, so the
    // page need not be shown and the spy can be read at once.
    QTest::mouseClick(child<QPushButton>("okButton"), Qt::LeftButton);
    QCOMPARE(exported.size(), 1);
    QCOMPARE(settings->exportLinksType(), type);
    QCOMPARE(settings->useTimeRange(), useRange);
    const QStringList texts = settings->timeRange();
    // Both ends are expected in the store even in the rows where the range is off: the flag alone
    // says whether they count.
    QCOMPARE(texts, (QStringList{start.toString(Qt::TextDate), end.toString(Qt::TextDate)}));
    const ExportTimeRange range = exportTimeRangeFromTexts(texts);
    QCOMPARE(range.start, start);
    QCOMPARE(range.end, end);

    // The page stays as it is and can send again.
    QVERIFY(page->findChild<QRadioButton *>(button)->isChecked());
    QTest::mouseClick(child<QPushButton>("okButton"), Qt::LeftButton);
    // The spy keeps counting from the first click, hence two.
    QCOMPARE(exported.size(), 2);
}

// Widgets need a QApplication, which this macro creates; the guiless variant would not do.
QTEST_MAIN(TestExportLinksDialog)
#include "tst_exportlinksdialog.moc"
