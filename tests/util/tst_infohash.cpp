/*
 * Tests the conversion between an info hash and its 40 hexadecimal digits, the validity check and
 * a string hash with fixed results. The patterned hash from counting serves as input and as
 * expected value; a text that cannot be read has to give the all-zero hash.
 */
#include "util/InfoHash.h"
#include "util/Qt4StringHash.h"

#include <QTest>

namespace {

// Byte i is i * 13 + 0xA0 cut to eight bits: byte 1 is AD, and byte 8 wraps from 264 to 08, which
// also covers a leading zero digit.
lt::sha1_hash counting()
{
    lt::sha1_hash hash;
    for (int i = 0; i < 20; ++i)
        hash[i] = static_cast<char>(i * 13 + 0xA0);
    return hash;
}

} // namespace

class TestInfoHash : public QObject
{
    Q_OBJECT

private slots:
    void toTextIsUpperCase();
    void fromText_data();
    void fromText();
    void validity();
    void qt4StringHash_data();
    void qt4StringHash();
};

void TestInfoHash::toTextIsUpperCase()
{
    QCOMPARE(hashToText(counting()), QStringLiteral("A0ADBAC7D4E1EEFB0815222F3C495663707D8A97"));
    QCOMPARE(hashToText(lt::sha1_hash()), QString(40, QLatin1Char('0')));
}

void TestInfoHash::fromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readsCounting");
    const QString upper = hashToText(counting());
    QTest::newRow("upper case") << upper << true;
    QTest::newRow("lower case") << upper.toLower() << true;
    QTest::newRow("mixed case") << upper.left(20).toLower() + upper.mid(20) << true;
    QTest::newRow("only the first 40 characters count") << upper + QStringLiteral("/Film.avi") << true;
    QTest::newRow("39 characters") << upper.left(39) << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("not hexadecimal") << QStringLiteral("G") + upper.mid(1) << false;
    // Number parsers often accept a sign or a leading space, so "+A" could pass as 10; both
    // characters of a pair have to be digits.
    QTest::newRow("sign inside a pair") << QStringLiteral("+A") + upper.mid(2) << false;
    QTest::newRow("space inside a pair") << QStringLiteral(" A") + upper.mid(2) << false;
}

void TestInfoHash::fromText()
{
    QFETCH(QString, text);
    QFETCH(bool, readsCounting);
    QCOMPARE(hashFromText(text), readsCounting ? counting() : lt::sha1_hash());
}

void TestInfoHash::validity()
{
    QVERIFY(isValidHash(counting()));
    QVERIFY(!isValidHash(lt::sha1_hash()));
    lt::sha1_hash last;
    // Only the last byte is set, so a check that looks at the first bytes alone would fail here.
    last[19] = 1;
    QVERIFY(isValidHash(last));
}

void TestInfoHash::qt4StringHash_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("hash");
    QTest::newRow("empty") << QString() << quint32(0);
    // Each step multiplies by 16 and adds the character code: (97 * 16 + 98) * 16 + 99 = 26499.
    QTest::newRow("abc") << QStringLiteral("abc") << quint32(26499);
    QTest::newRow("directory key") << QStringLiteral("c:\\movies") << quint32(54919619);
    // Long enough that the high nibble folds back in, and beyond Latin-1.
    QTest::newRow("long key") << QStringLiteral("/srv/media/films") << quint32(43408579);
    // The codes are UTF-16 units: 30005 * 16 + 24433 = 504513.
    QTest::newRow("non-latin") << QStringLiteral("电影") << quint32(504513);
}

void TestInfoHash::qt4StringHash()
{
    QFETCH(QString, text);
    QFETCH(quint32, hash);
    // The leading :: picks the free function, which the slot of the same name hides here.
    QCOMPARE(::qt4StringHash(text), hash);
}

QTEST_GUILESS_MAIN(TestInfoHash)
#include "tst_infohash.moc"
