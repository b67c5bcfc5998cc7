/*
 * Tests the options page against a real core, settings object, HTTP server object and config file.
 * Before every case, and every data row, init() writes known values to the file and builds the
 * objects over it; cleanup() takes them down in reverse. A typical case fills in the page's
 * fields, presses Apply through applyAndReadAlert() and then compares the alert text, the number
 * of optionsChanged signals and the stored settings. Apply is expected to work as a whole: a
 * rejected host or mirror leaves the settings as they were, and an accepted page gives one signal.
 */
#include "EngineFixture.h"
#include "TestPorts.h"

#include "app/ApplicationSettings.h"
#include "core/SourceServerCore.h"
#include "engine/TorrentManager.h"
#include "httpserver/TcpServerThread.h"
#include "publish/PublicationCatalogue.h"
#include "ui/OptionsDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Clicks "Apply" and answers the message box it may open; the box's text, or empty.
QString applyAndReadAlert(OptionsDialog &page)
{
    // Empty means no box was read: the slash is added for any box, so even one without title and
    // text gives a non-empty result.
    QString alert;
    QTimer closer;
    // An open message box holds up click() in its own event loop; the timer ticks there, reads the
    // box and presses Ok, which lets click() return.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            alert = box->windowTitle() + QLatin1Char('/') + box->text();
            QCOMPARE(box->standardButtons(), QMessageBox::Ok);
            box->button(QMessageBox::Ok)->click();
        }
    });
    closer.start(10);
    page.findChild<QPushButton *>(QStringLiteral("applyButton"))->click();
    return alert;
}

} // namespace

class TestOptionsDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fieldsShowTheStoredValues();
    void applyChecksTheHost_data();
    void applyChecksTheHost();
    void mirrorsAreCheckedThenApplied_data();
    void mirrorsAreCheckedThenApplied();
    void withoutAddressesTheDomainIsAsked();
    void radioButtonsEnableOneField();
    void machineAddressesLeaveLoopbackOut();
    void storedAddressStaysChoosable();
    void portProblemIsShown();
    void textsAreWhole();

private:
    // The page's core over a program folder of its own; nothing is started.
    std::unique_ptr<EngineFixture> fixture;
    // The core is built from the server, the catalogue and the fixture's settings and engine, so
    // those must outlive it. Members are destroyed in reverse order of declaration, which also
    // puts the core first.
    std::unique_ptr<TcpServerThread> server;
    std::unique_ptr<PublicationCatalogue> catalogue;
    std::unique_ptr<SourceServerCore> core;
    // A port nothing else uses, for the HTTP service to move to.
    quint16 newPort = 0;
};

// Runs before each data row as well, so no row sees what an earlier one applied.
void TestOptionsDialog::init()
{
    fixture = std::make_unique<EngineFixture>();
    QVERIFY(fixture->isValid());
    {
        // The inner scope ends this object, which writes the file out before the settings are
        // asked for below.
        QSettings config(fixture->path(QStringLiteral("config.ini")), QSettings::IniFormat);
        config.setValue(QStringLiteral("httpport"), 3300);
        // 1 selects the domain and 0 the address, so the page opens with the domain chosen
        // although an address is stored too.
        config.setValue(QStringLiteral("useWhat"), 1);
        config.setValue(QStringLiteral("domainName"), QStringLiteral("media.example.org"));
        config.setValue(QStringLiteral("HttpAddress"), QStringLiteral("10.1.2.3"));
        config.setValue(QStringLiteral("singleFileUploadLimit"), 64);
        config.setValue(QStringLiteral("WebSeedMirrors"), QStringList{"m1.example.org:80", "[::1]:3201"});
    }
    newPort = quint16(TestPorts::take(1));
    QVERIFY(newPort != 0);
    ApplicationSettings &settings = fixture->settings();
    server = std::make_unique<TcpServerThread>();
    catalogue = std::make_unique<PublicationCatalogue>(*fixture->engine(), settings);
    core = std::make_unique<SourceServerCore>(settings, *fixture->engine(), *catalogue, *server);
}

void TestOptionsDialog::cleanup()
{
    // Users go before what they use: the core was given the other three, the catalogue the
    // fixture's engine and settings.
    core.reset();
    catalogue.reset();
    server.reset();
    fixture.reset();
}

void TestOptionsDialog::fieldsShowTheStoredValues()
{
    OptionsDialog page(*core);
    QCOMPARE(page.findChild<QSpinBox *>(QStringLiteral("portSpinBox"))->value(), 3300);
    QCOMPARE(page.findChild<QSpinBox *>(QStringLiteral("singleFileUploadLimitSpinBox"))->value(), 64);
    // init() writes no value for the connections and source limits, so 20 and 25 are what the page
    // shows when the file has none.
    QCOMPARE(page.findChild<QSpinBox *>(QStringLiteral("singleFileConnectionsLimitSpinBox"))->value(), 20);
    QCOMPARE(page.findChild<QSpinBox *>(QStringLiteral("singleFileSourceLimitSpinBox"))->value(), 25);
    QCOMPARE(page.findChild<QLineEdit *>(QStringLiteral("domainNameLineEdit"))->text(),
             QStringLiteral("media.example.org"));
    QVERIFY(page.findChild<QRadioButton *>(QStringLiteral("domainNameRadioButton"))->isChecked());
    QVERIFY(!page.findChild<QComboBox *>(QStringLiteral("ipComboBox"))->isEnabled());
    QCOMPARE(page.findChild<QLineEdit *>(QStringLiteral("webSeedMirrorsLineEdit"))->text(),
             QStringLiteral("m1.example.org:80, [::1]:3201"));
    // Shown from its first mirror on, however long the list.
    QCOMPARE(page.findChild<QLineEdit *>(QStringLiteral("webSeedMirrorsLineEdit"))->cursorPosition(), 0);
    QCOMPARE(page.findChild<QSpinBox *>(QStringLiteral("portSpinBox"))->minimum(), 1);
    QCOMPARE(page.findChild<QSpinBox *>(QStringLiteral("singleFileUploadLimitSpinBox"))->maximum(), 1024);
    QCOMPARE(page.findChild<QSpinBox *>(QStringLiteral("singleFileSourceLimitSpinBox"))->maximum(), 255);
}

// Qt Test pairs this with applyChecksTheHost() by the _data suffix, so the two names must change
// together. The alert column is the box's title and text joined by a slash, empty where the host
// is accepted.
void TestOptionsDialog::applyChecksTheHost_data()
{
    QTest::addColumn<bool>("useIp");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("alert");
    QTest::newRow("address") << true << "192.168.1.10" << "";
    // The address check looks for four dotted numbers somewhere in the text, so characters after
    // them do not matter.
    QTest::newRow("address followed by other characters") << true << "10.0.0.1:80x" << "";
    QTest::newRow("a dotted quad inside a longer number") << true << "256.1.1.1" << "";
    QTest::newRow("three numbers") << true << "1.2.3" << "Alert/IP format error";
    QTest::newRow("domain") << false << "cdn.example.com" << "";
    // A dot is what the domain check asks for: the space in "a b." is let through, while
    // "localhost" is rejected for want of a dot.
    QTest::newRow("any text with a dot") << false << "a b." << "";
    QTest::newRow("domain without a dot") << false << "localhost" << "Alert/Domain Name format error";
    QTest::newRow("empty domain") << false << "" << "Alert/Domain Name format error";
}

void TestOptionsDialog::applyChecksTheHost()
{
    QFETCH(bool, useIp);
    QFETCH(QString, host);
    QFETCH(QString, alert);
    ApplicationSettings &settings = fixture->settings();
    OptionsDialog page(*core);
    QSignalSpy changed(core.get(), &SourceServerCore::optionsChanged);
    auto *combo = page.findChild<QComboBox *>(QStringLiteral("ipComboBox"));
    if (useIp) {
        page.findChild<QRadioButton *>(QStringLiteral("ipRadioButton"))->setChecked(true);
        // The listed addresses are dropped so that the row's host is the sole item and thereby the
        // current one.
        combo->clear();
        if (!host.isEmpty())
            combo->addItem(host);
    } else {
        page.findChild<QLineEdit *>(QStringLiteral("domainNameLineEdit"))->setText(host);
    }
    page.findChild<QSpinBox *>(QStringLiteral("portSpinBox"))->setValue(newPort);
    // 7 differs from the 20 shown at the start, so the later comparisons tell whether Apply stored
    // the page's limits.
    page.findChild<QSpinBox *>(QStringLiteral("singleFileConnectionsLimitSpinBox"))->setValue(7);

    QCOMPARE(applyAndReadAlert(page), alert);

    if (!alert.isEmpty()) {
        // A rejected host keeps every setting, the port and limits of the page included.
        QCOMPARE(changed.size(), 0);
        QCOMPARE(settings.httpPort(), quint16(3300));
        QCOMPARE(settings.singleFileConnectionsLimit(), 20);
        QCOMPARE(settings.useWhat(), 1);
        QCOMPARE(settings.domainName(), QStringLiteral("media.example.org"));
        return;
    }
    // Host, port and limits all go in with one signal, not one for each value.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(settings.useWhat(), useIp ? 0 : 1);
    QCOMPARE(useIp ? settings.httpAddress() : settings.domainName(), host);
    QCOMPARE(settings.httpPort(), newPort);
    // The service moved to the new port.
    QCOMPARE(server->serverPort(), QByteArray::number(newPort));
    QCOMPARE(settings.singleFileUploadLimit(), 64);
    QCOMPARE(settings.singleFileConnectionsLimit(), 7);
    QCOMPARE(settings.singleFileSourceLimit(), 25);
    // And they are in the file for the next start.
    QSettings config(fixture->path(QStringLiteral("config.ini")), QSettings::IniFormat);
    QCOMPARE(config.value(QStringLiteral("httpport")).toInt(), int(newPort));
}

// With no address but loopback there is no address to choose: the page says to enter a
// domain, Apply with the address chosen stores nothing and shows no box, and a domain applies.
void TestOptionsDialog::withoutAddressesTheDomainIsAsked()
{
    ApplicationSettings &settings = fixture->settings();
    OptionsDialog page(*core);
    // isVisible() is true only when the parents are shown as well, so the hint can be tested only
    // on a shown page.
    page.show();
    QSignalSpy changed(core.get(), &SourceServerCore::optionsChanged);
    auto *combo = page.findChild<QComboBox *>(QStringLiteral("ipComboBox"));
    auto *hint = page.findChild<QLabel *>(QStringLiteral("noAddressLabel"));
    QCOMPARE(hint->isVisible(), combo->count() == 0);
    combo->clear();
    page.findChild<QRadioButton *>(QStringLiteral("ipRadioButton"))->setChecked(true);
    page.findChild<QSpinBox *>(QStringLiteral("portSpinBox"))->setValue(newPort);

    // Unlike a badly formed address, an absent one opens no box: the hint on the page is the
    // answer.
    QCOMPARE(applyAndReadAlert(page), QString());
    QVERIFY(hint->isVisible());
    QVERIFY(hint->text().contains(QLatin1String("Use Domain:")));
    QCOMPARE(changed.size(), 0);
    QCOMPARE(settings.httpPort(), quint16(3300));

    page.findChild<QRadioButton *>(QStringLiteral("domainNameRadioButton"))->setChecked(true);
    page.findChild<QLineEdit *>(QStringLiteral("domainNameLineEdit"))->setText(QStringLiteral("tv.example.net"));
    // The port entered before the first Apply is still in its field and goes in together with the
    // domain.
    QCOMPARE(applyAndReadAlert(page), QString());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(settings.useWhat(), 1);
    QCOMPARE(settings.domainName(), QStringLiteral("tv.example.net"));
    QCOMPARE(settings.httpPort(), newPort);
}

void TestOptionsDialog::radioButtonsEnableOneField()
{
    OptionsDialog page(*core);
    auto *ip = page.findChild<QRadioButton *>(QStringLiteral("ipRadioButton"));
    auto *domain = page.findChild<QRadioButton *>(QStringLiteral("domainNameRadioButton"));
    auto *combo = page.findChild<QComboBox *>(QStringLiteral("ipComboBox"));
    auto *line = page.findChild<QLineEdit *>(QStringLiteral("domainNameLineEdit"));
    for (int round = 0; round < 2; ++round) {
        ip->click();
        QVERIFY(combo->isEnabled() && !line->isEnabled());
        QVERIFY(!domain->isChecked());
        domain->click();
        QVERIFY(!combo->isEnabled() && line->isEnabled());
        QVERIFY(!ip->isChecked());
    }
}

void TestOptionsDialog::machineAddressesLeaveLoopbackOut()
{
    // May be empty on a machine without a network; the loop then checks nothing and the stored
    // address alone is expected in the list.
    const QStringList addresses = ServerOptions::localIpv4Addresses();
    for (const QString &address : addresses) {
        QVERIFY2(!address.startsWith(QLatin1String("127.")), qPrintable(address));
        QVERIFY2(ServerOptions::isIpText(address), qPrintable(address));
    }
    OptionsDialog page(*core);
    auto *combo = page.findChild<QComboBox *>(QStringLiteral("ipComboBox"));
    QStringList listed;
    for (int i = 0; i < combo->count(); ++i)
        listed.append(combo->itemText(i));
    // The stored address follows the machine's, unless it is one of them.
    QStringList expected = addresses;
    if (!expected.contains(QStringLiteral("10.1.2.3")))
        expected.append(QStringLiteral("10.1.2.3"));
    QCOMPARE(listed, expected);
}

// The address the links carry stays choosable where the machine does not have it (loopback
// here, never among the machine's): the page shows it chosen and Apply keeps it.
void TestOptionsDialog::storedAddressStaysChoosable()
{
    ApplicationSettings &settings = fixture->settings();
    // Set before the page is built, since the page is expected to open with these values.
    settings.setUseWhat(0);
    settings.setHttpAddress(QStringLiteral("127.0.0.1"));
    OptionsDialog page(*core);
    page.show();
    QVERIFY(page.findChild<QRadioButton *>(QStringLiteral("ipRadioButton"))->isChecked());
    QCOMPARE(page.findChild<QComboBox *>(QStringLiteral("ipComboBox"))->currentText(), QStringLiteral("127.0.0.1"));
    QVERIFY(!page.findChild<QLabel *>(QStringLiteral("noAddressLabel"))->isVisible());
    page.findChild<QSpinBox *>(QStringLiteral("portSpinBox"))->setValue(newPort);

    QCOMPARE(applyAndReadAlert(page), QString());
    QCOMPARE(settings.useWhat(), 0);
    QCOMPARE(settings.httpAddress(), QStringLiteral("127.0.0.1"));
    QCOMPARE(settings.httpPort(), newPort);
}

void TestOptionsDialog::portProblemIsShown()
{
    OptionsDialog page(*core);
    auto *label = page.findChild<QLabel *>(QStringLiteral("portProblemLabel"));
    QVERIFY(label->text().isEmpty());
    page.setPortProblem(QStringLiteral("Port 80 could not be opened"));
    QCOMPARE(label->text(), QStringLiteral("Port 80 could not be opened"));
    page.setPortProblem(QString());
    QVERIFY(label->text().isEmpty());
}

// Whatever the font, every text of the form is shown whole and clear of the fields right of it,
// and no box of the form covers another.
void TestOptionsDialog::textsAreWhole()
{
    const QFont usual = QApplication::font();
    OptionsDialog dialog(*core);
    QFont wide = usual;
    wide.setPointSizeF(usual.pointSizeF() * 1.5);
    QApplication::setFont(wide);
    // Built while the application font is one and a half times the usual size, 13.5 points for a 9
    // point font, so its layout has to make room for wider texts.
    OptionsDialog large(*core);
    // Put back before the checks: a failing check returns at once and would leave the wide font to
    // later cases.
    QApplication::setFont(usual);
    for (OptionsDialog *form : {&dialog, &large}) {
        QList<QWidget *> texts;
        // Labels without text are left out, such as the port problem label, which is empty until a
        // problem is set.
        for (QLabel *label : form->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                texts.append(label);
        for (QRadioButton *radio : form->findChildren<QRadioButton *>())
            texts.append(radio);
        const QList<QWidget *> fields{form->findChild<QLineEdit *>(), form->findChild<QComboBox *>()};
        QList<QWidget *> all = fields;
        for (QSpinBox *spin : form->findChildren<QSpinBox *>())
            all.append(spin);
        for (QWidget *text : texts) {
            const QString name = text->objectName();
            QVERIFY2(text->width() >= text->sizeHint().width(), qPrintable(name));
            for (QWidget *field : all) {
                // geometry() is relative to the parent, so two rectangles can be compared only
                // when both widgets have the same parent.
                if (field->parentWidget() != text->parentWidget())
                    continue;
                const QRect textRect = text->geometry();
                const QRect fieldRect = field->geometry();
                QVERIFY2(!textRect.intersects(fieldRect), qPrintable(name + " / " + field->objectName()));
            }
        }
        // The boxes and the button lie one below the other, within the page's height.
        QList<QWidget *> parts;
        // Direct children only, because a box nested in another would be measured from a different
        // origin and could not be compared with the outer ones.
        for (QGroupBox *box : form->findChildren<QGroupBox *>(Qt::FindDirectChildrenOnly))
            parts.append(box);
        parts.append(form->findChild<QPushButton *>(QStringLiteral("applyButton")));
        for (QWidget *part : parts) {
            // bottom() is the last row inside the widget, top + height - 1: a part at 400 with
            // height 40 ends at 439 and passes.
            QVERIFY2(part->geometry().bottom() < 440, qPrintable(part->objectName()));
            for (QWidget *other : parts)
                QVERIFY2(part == other || !part->geometry().intersects(other->geometry()),
                         qPrintable(part->objectName() + " / " + other->objectName()));
        }
    }
}

// The stored column is the list expected after Apply; for a rejected row it is the one init()
// wrote.
void TestOptionsDialog::mirrorsAreCheckedThenApplied_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("alert");
    QTest::addColumn<QStringList>("stored");
    // Spaces around an item are dropped, before as well as after the comma.
    QTest::newRow("others") << " m2.example.org:3200 ,192.0.2.9:80" << ""
                            << QStringList{"m2.example.org:3200", "192.0.2.9:80"};
    // An empty field is valid and clears the two mirrors that init() stored.
    QTest::newRow("none") << "" << "" << QStringList{};
    QTest::newRow("empty items left out") << ",m2.example.org:3200,," << "" << QStringList{"m2.example.org:3200"};
    // One bad item rejects the whole list, so the well-formed m2 item is not stored either; the
    // alert names just the two bad items.
    QTest::newRow("one without a port") << "m2.example.org:3200, m3.example.org, http://m4/"
                                        << "Alert/Mirror format error: m3.example.org, http://m4/"
                                        << QStringList{"m1.example.org:80", "[::1]:3201"};
}

void TestOptionsDialog::mirrorsAreCheckedThenApplied()
{
    QFETCH(QString, text);
    QFETCH(QString, alert);
    QFETCH(QStringList, stored);
    OptionsDialog page(*core);
    QSignalSpy changed(core.get(), &SourceServerCore::optionsChanged);
    page.findChild<QLineEdit *>(QStringLiteral("webSeedMirrorsLineEdit"))->setText(text);
    QCOMPARE(applyAndReadAlert(page), alert);
    QCOMPARE(changed.size(), alert.isEmpty() ? 1 : 0);
    QCOMPARE(fixture->settings().webSeedMirrors(), stored);
    QCOMPARE(core->options().mirrors, stored);
}

QTEST_MAIN(TestOptionsDialog)
#include "tst_optionsdialog.moc"
