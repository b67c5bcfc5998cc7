/*
 * Puts the process in the C locale and checks that useUtf8CharacterType() turns its character set
 * to UTF-8 while number formatting stays C.
 */
#include "util/Utf8Locale.h"

#include <QTest>

#include <clocale>
#include <langinfo.h>

class TestUtf8Locale : public QObject
{
    Q_OBJECT

private slots:
    void plainCEnvironmentGetsUtf8();
};

void TestUtf8Locale::plainCEnvironmentGetsUtf8()
{
    QVERIFY(std::setlocale(LC_ALL, "C"));
    // glibc reports plain ASCII under this name.
    QCOMPARE(QByteArray(nl_langinfo(CODESET)), QByteArray("ANSI_X3.4-1968"));
    QVERIFY(useUtf8CharacterType());
    QCOMPARE(QByteArray(nl_langinfo(CODESET)), QByteArray("UTF-8"));
    // Only the character type changes: numbers keep the C form.
    QCOMPARE(QByteArray(std::setlocale(LC_NUMERIC, nullptr)), QByteArray("C"));
}

QTEST_GUILESS_MAIN(TestUtf8Locale)
#include "tst_utf8locale.moc"
