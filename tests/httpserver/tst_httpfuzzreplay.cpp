#include "fuzz/HttpRequestFuzz.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Replays the fuzzer's seed corpus (and the findings kept in it) through the same entry
// point, so what the fuzzer once found stays fixed in every build.
class TestHttpFuzzReplay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void replay_data();
    void replay();
};

void TestHttpFuzzReplay::initTestCase()
{
    fuzzSetUp();
}

void TestHttpFuzzReplay::replay_data()
{
    QTest::addColumn<QString>("path");
    const QDir corpus(QStringLiteral(ZRIM_SOURCE_DIR "/tests/httpserver/fuzz/corpus"));
    const QStringList names = corpus.entryList(QDir::Files, QDir::Name);
    QVERIFY(!names.isEmpty());
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << corpus.filePath(name);
}

void TestHttpFuzzReplay::replay()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray input = file.readAll();
    QCOMPARE(fuzzRequest(reinterpret_cast<const std::uint8_t *>(input.constData()), std::size_t(input.size())), 0);
}

QTEST_GUILESS_MAIN(TestHttpFuzzReplay)
#include "tst_httpfuzzreplay.moc"
