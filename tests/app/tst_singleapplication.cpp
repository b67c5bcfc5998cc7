#include "app/SingleApplication.h"

#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

// Runs inside a SingleApplication of its own, under a private temporary folder.
class TestSingleApplication : public QObject
{
    Q_OBJECT

public:
    explicit TestSingleApplication(SingleApplication &application)
        : application(application)
    {
    }

private slots:
    void firstCallerClaimsTheName();
    void messageActivatesTheWindow_data();
    void messageActivatesTheWindow();

private:
    SingleApplication &application;
};

void TestSingleApplication::firstCallerClaimsTheName()
{
    QVERIFY(!application.isRunning());
    QVERIFY(!application.isRunning());
    // The running instance has nobody to deliver to.
    QVERIFY(!application.sendMessage(QStringLiteral("to myself"), 1000));
}

void TestSingleApplication::messageActivatesTheWindow_data()
{
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("activateOnMessage");
    QTest::newRow("minimised window comes back") << true << true;
    QTest::newRow("hidden window stays hidden") << false << true;
    QTest::newRow("activation switched off") << true << false;
}

void TestSingleApplication::messageActivatesTheWindow()
{
    QFETCH(bool, visible);
    QFETCH(bool, activateOnMessage);
    QWidget window;
    window.setVisible(visible);
    window.setWindowState(Qt::WindowMinimized);
    application.setActivationWindow(&window, activateOnMessage);

    emit application.messageReceived(QStringLiteral("/path/zrim-source-server\narg"));

    QCOMPARE(window.isMinimized(), !activateOnMessage);
    QCOMPARE(window.isVisible(), visible);
    application.setActivationWindow(nullptr, false);
}

int main(int argc, char *argv[])
{
    QTemporaryDir tmp;
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    SingleApplication application(QStringLiteral("velloran-test"), argc, argv);
    TestSingleApplication test(application);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleapplication.moc"
