/*
 * Tests the page that picks a new public directory and offers it through the newPublic signal.
 * Each case builds its own page; browse() clicks the page's button, answers the modal chooser from
 * a timer and hands back what the chooser showed. The chooser's start folder outlives a page, so
 * the cases form a chain: the cancelled case expects the root and must come before the first
 * accepted choice, and the last case expects the folder that earlier cases accepted.
 */
#include "ui/NewPublicDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

// The new-directory page, driven through its real directory chooser: a timer answers the
// chooser once it is open. The cases run in order, as the chooser's start folder is shared.
class TestNewPublicDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void layout();
    void cancelledChoiceChangesNothing();
    void choiceEnablesOk();
    void okOffersTheDirectory();
    void laterChooserStartsAtTheLastChoice();

private:
    struct Chooser
    {
        QString title;
        QString startFolder;
        bool seen = false;
    };
    // Clicks "Browse..." and answers the chooser: accepts `choose` or, when empty, cancels.
    Chooser browse(NewPublicDialog &page, const QString &choose);

    // Lives as long as the test object, so the directory chosen in one case still exists when a
    // later case opens its chooser there.
    QTemporaryDir folder;
    QString movies;
};

void TestNewPublicDialog::initTestCase()
{
    QVERIFY(folder.isValid());
    movies = folder.filePath(QStringLiteral("My Movies"));
    QVERIFY(QDir().mkpath(movies));
}

// The chooser blocks the click in its own event loop, so the answer has to come from a timer that
// ticks inside that loop. The result is filled in before the chooser closes and is complete when
// the click returns.
TestNewPublicDialog::Chooser TestNewPublicDialog::browse(NewPublicDialog &page, const QString &choose)
{
    Chooser chooser;
    QTimer answer;
    answer.setInterval(20);
    QElapsedTimer waited;
    waited.start();
    connect(&answer, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            // Stops looking after ten seconds; seen then stays false, which the callers check.
            if (waited.elapsed() > 10000)
                answer.stop();
            return;
        }
        // Stopped before answering, so that no further tick can answer the same chooser twice.
        answer.stop();
        chooser.seen = true;
        chooser.title = dialog->windowTitle();
        chooser.startFolder = dialog->directory().absolutePath();
        if (choose.isEmpty()) {
            dialog->reject();
        } else {
            dialog->setDirectory(choose);
            // QFileDialog declares accept() as protected while QDialog has it public; the cast
            // gives access, and the virtual call still runs QFileDialog's version.
            static_cast<QDialog *>(dialog)->accept();
        }
    });
    answer.start();
    QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("browseButton")), Qt::LeftButton);
    return chooser;
}

void TestNewPublicDialog::layout()
{
    NewPublicDialog page;
    QCOMPARE(page.size(), QSize(469, 300));
    QCOMPARE(page.windowTitle(), QStringLiteral("Form"));
    auto *group = page.findChild<QGroupBox *>(QStringLiteral("groupBox"));
    QCOMPARE(group->title(), QStringLiteral("New public Directory"));
    QCOMPARE(group->geometry(), QRect(10, 30, 421, 111));
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("label"))->text(), QStringLiteral("Public directory:"));
    QVERIFY(page.findChild<QLineEdit *>(QStringLiteral("lineEdit"))->isReadOnly());
    QCOMPARE(page.findChild<QPushButton *>(QStringLiteral("browseButton"))->text(), QStringLiteral("Browse..."));
    auto *ok = page.findChild<QPushButton *>(QStringLiteral("okButton"));
    QCOMPARE(ok->text(), QStringLiteral("Ok"));
    QCOMPARE(ok->geometry(), QRect(350, 160, 75, 23));
    QVERIFY(!ok->isEnabled());
    QCOMPARE(page.chosenDirectory(), QString());
}

void TestNewPublicDialog::cancelledChoiceChangesNothing()
{
    NewPublicDialog page;
    page.show();
    const Chooser chooser = browse(page, QString());
    QVERIFY(chooser.seen);
    QCOMPARE(chooser.title, QStringLiteral("Directory"));
    // Holds only while no earlier case has accepted a directory in this process.
    QCOMPARE(chooser.startFolder, QStringLiteral("/"));
    QCOMPARE(page.chosenDirectory(), QString());
    QCOMPARE(page.findChild<QLineEdit *>(QStringLiteral("lineEdit"))->text(), QString());
    QVERIFY(!page.findChild<QPushButton *>(QStringLiteral("okButton"))->isEnabled());
}

void TestNewPublicDialog::choiceEnablesOk()
{
    NewPublicDialog page;
    page.show();
    QVERIFY(browse(page, movies).seen);
    // The page reports the path with the platform's separators, while movies uses forward slashes;
    // on Windows the two differ, so the expected text is converted first.
    QCOMPARE(page.chosenDirectory(), QDir::toNativeSeparators(movies));
    QCOMPARE(page.findChild<QLineEdit *>(QStringLiteral("lineEdit"))->text(), QDir::toNativeSeparators(movies));
    QVERIFY(page.findChild<QPushButton *>(QStringLiteral("okButton"))->isEnabled());

    // A cancelled second choice keeps the first.
    QVERIFY(browse(page, QString()).seen);
    QCOMPARE(page.chosenDirectory(), QDir::toNativeSeparators(movies));
    QVERIFY(page.findChild<QPushButton *>(QStringLiteral("okButton"))->isEnabled());
}

void TestNewPublicDialog::okOffersTheDirectory()
{
    NewPublicDialog page;
    page.show();
    QVERIFY(browse(page, movies).seen);
    // Spying starts after the choice, so the count covers the clicks on Ok alone.
    QSignalSpy offered(&page, &NewPublicDialog::newPublic);
    auto *ok = page.findChild<QPushButton *>(QStringLiteral("okButton"));
    QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(offered.size(), 1);
    QCOMPARE(offered.at(0).at(0).toString(), QDir::toNativeSeparators(movies));
    QCOMPARE(offered.at(0).at(1).toBool(), true);
    // The page keeps its choice, so the same directory can be offered again.
    QVERIFY(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(offered.size(), 2);
}

void TestNewPublicDialog::laterChooserStartsAtTheLastChoice()
{
    // A new page opens its chooser where the last page's choice was.
    NewPublicDialog page;
    page.show();
    const Chooser chooser = browse(page, QString());
    QVERIFY(chooser.seen);
    // The start folder was read with absolutePath(), which uses forward slashes, so it is compared
    // with movies unconverted.
    QCOMPARE(chooser.startFolder, movies);
}

QTEST_MAIN(TestNewPublicDialog)
#include "tst_newpublicdialog.moc"
