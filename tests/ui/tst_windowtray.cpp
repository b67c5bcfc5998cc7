#include "CoreFixture.h"
#include "EngineFixture.h"
#include "PopupAnswers.h"

#include "core/SourceServerCore.h"
#include "ui/MainWindow.h"
#include "ui/NewPublicDialog.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

constexpr int deadlineMs = 30000;

// The tray message on the screen: a shown top-level widget whose label says text.
bool trayMessageShown(const QString &text)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        for (const QLabel *label : top->findChildren<QLabel *>()) {
            if (label->text() == text)
                return true;
        }
    }
    return false;
}

void hideTrayMessages()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        for (const QLabel *label : top->findChildren<QLabel *>()) {
            if (label->text() == MainWindow::trayNotice())
                top->hide();
        }
    }
}

} // namespace

// The window on a real X display with a system tray host (run through with-tray-host): closing
// it hides it to the tray and says so once; the program ends only through Exit, without a
// question.
class TestWindowTray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void closingHidesToTheTray();
    void exitEndsTheProgram_data();
    void exitEndsTheProgram();

private:
    std::unique_ptr<EngineFixture> fixture;
    std::unique_ptr<CoreFixture> parts;
    std::unique_ptr<MainWindow> window;
};

void TestWindowTray::initTestCase()
{
    // The tray host may still be starting.
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), deadlineMs);
}

void TestWindowTray::init()
{
    fixture = std::make_unique<EngineFixture>();
    QVERIFY(fixture->isValid());
    {
        QSettings config(fixture->path(QStringLiteral("config.ini")), QSettings::IniFormat);
        config.setValue(QStringLiteral("port"), EngineFixture::freePortRange());
        config.setValue(QStringLiteral("httpport"), CoreFixture::freePort());
        config.setValue(QStringLiteral("AutoPublishSeconds"), 0);
    }
    parts = std::make_unique<CoreFixture>(*fixture);
    window = std::make_unique<MainWindow>(parts->core(), fixture->settings());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(window->trayIcon());
    QVERIFY(window->trayIcon()->isVisible());
    // Files being served: without a tray, closing would ask.
    fixture->writeFile(QStringLiteral("films/one.mkv"), EngineFixture::pattern(100000, 1));
    QVERIFY(parts->core().publishDirectory(fixture->path(QStringLiteral("films"))).success);
    QTRY_COMPARE_WITH_TIMEOUT(parts->core().status().publishedFiles, 1, deadlineMs);
}

void TestWindowTray::cleanup()
{
    hideTrayMessages();
    window.reset();
    parts.reset();
    fixture.reset();
}

void TestWindowTray::closingHidesToTheTray()
{
    QSignalSpy exits(window.get(), &MainWindow::exitRequested);
    QVERIFY(!trayMessageShown(MainWindow::trayNotice()));

    QVERIFY(!window->close());
    QVERIFY(!window->isVisible());
    QVERIFY(!QApplication::activeModalWidget());
    QTRY_VERIFY_WITH_TIMEOUT(trayMessageShown(MainWindow::trayNotice()), deadlineMs);
    QCOMPARE(exits.size(), 0);

    // The tray brings it back; a second close hides it without a message.
    hideTrayMessages();
    window->trayIconActivated(QSystemTrayIcon::Trigger);
    QVERIFY(window->isVisible());
    QVERIFY(!window->close());
    QVERIFY(!window->isVisible());
    QTest::qWait(500);
    QVERIFY(!trayMessageShown(MainWindow::trayNotice()));
    QCOMPARE(exits.size(), 0);
    QVERIFY(parts->core().isHttpServing());
}

void TestWindowTray::exitEndsTheProgram_data()
{
    QTest::addColumn<bool>("fromTray");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("Control menu's Exit") << false << false;
    QTest::newRow("tray's Exit, window shown") << true << false;
    QTest::newRow("tray's Exit, window hidden") << true << true;
}

void TestWindowTray::exitEndsTheProgram()
{
    QFETCH(bool, fromTray);
    QFETCH(bool, hidden);
    QSignalSpy exits(window.get(), &MainWindow::exitRequested);
    if (hidden)
        window->close();
    QCOMPARE(window->isVisible(), !hidden);

    if (fromTray)
        popupMenu([&] { window->trayIconActivated(QSystemTrayIcon::Context); }, QStringLiteral("&Exit"));
    else
        window->exitMenuAction()->trigger();

    // No question: with a tray, Exit is the operator's explicit choice.
    QCOMPARE(exits.size(), 1);
    QVERIFY(!window->isVisible());
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // Only the window decides when the program ends, as the program has it.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    TestWindowTray test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowtray.moc"
