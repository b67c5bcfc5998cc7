#include "fuzz/HttpRequestFuzz.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTest>

namespace {

// What each seed request gets: "answered CODE", "refused" (rejected, closed without an
// answer) or "closed" (never complete; its deadline closes the connection). Every seed in
// the corpus needs its line here, so a finding kept as a seed says what it must get.
const QHash<QString, QString> expected = {
    {"absolute", "answered 200"},
    {"bad-request", "answered 400"},
    {"bare-lf", "closed"},
    {"client-offsets", "answered 200"},
    {"folded", "answered 400"},
    {"get-multi-range", "answered 200"},
    {"get-range", "answered 206"},
    {"get-range-open", "answered 206"},
    {"get-range-past-end", "answered 416"},
    {"get-whole", "answered 200"},
    {"metadata", "answered 200"},
    {"not-found", "answered 404"},
    {"percent", "answered 200"},
    {"post-body", "answered 200"},
    {"utf8-target", "answered 200"},
    {"range-hexadecimal", "answered 200"},
    {"range-beyond-64-bits", "answered 200"},
    {"range-letters", "answered 200"},
    {"region-range", "answered 206"},
    {"region-whole-in-pieces", "answered 200"},
    {"region-past-end", "answered 416"},
    {"fifo", "answered 404"},
    {"device", "answered 404"},
    {"directory-metadata", "answered 404"},
    {"torrent-too-large", "answered 404"},
    {"torrent-in-pieces", "answered 200"},
    {"head-range", "answered 206"},
    {"two-requests", "refused"},
    {"body-too-long", "refused"},
    {"header-never-ends", "closed"},
    // Kept from a fuzzing run over the new answers.
    {"found-region-open-end", "answered 206"},
    {"found-unknown-method", "answered 206"},
    {"found-torrent-in-runs", "answered 200"},
};

QString describe(const FuzzOutcome &outcome)
{
    switch (outcome.kind) {
    case FuzzOutcome::Answered:
        return QStringLiteral("answered %1").arg(outcome.status);
    case FuzzOutcome::Refused:
        return QStringLiteral("refused");
    case FuzzOutcome::Closed:
        return QStringLiteral("closed");
    }
    return QString();
}

FuzzOutcome run(const QByteArray &input)
{
    return fuzzExchange(reinterpret_cast<const std::uint8_t *>(input.constData()), std::size_t(input.size()));
}

} // namespace

// Replays the fuzzer's seed corpus (and the findings kept in it) through the same entry
// point, and checks what each request gets; a body taken straight from the file must be the
// same bytes as the body in blocks.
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
    const QString name = QFileInfo(path).fileName();
    QVERIFY2(expected.contains(name), "a seed without its expected outcome");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray input = file.readAll();
    QVERIFY(!input.isEmpty());

    const FuzzOutcome outcome = run(input);
    QCOMPARE(describe(outcome), expected.value(name));

    // The same request with the body taken the other way.
    QByteArray other = input;
    other[0] = char(other.at(0) ^ 0x80);
    const FuzzOutcome otherOutcome = run(other);
    QCOMPARE(describe(otherOutcome), describe(outcome));
    QVERIFY(otherOutcome.answer == outcome.answer);
}

QTEST_GUILESS_MAIN(TestHttpFuzzReplay)
#include "tst_httpfuzzreplay.moc"
