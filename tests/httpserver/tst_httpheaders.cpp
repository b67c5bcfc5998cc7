/*
 * Checks how request headers are parsed and how request and response headers are written back as
 * text. The parsing tests are table driven: a data function fills rows of raw header text with the
 * expected parts, and its test function runs once per row. The remaining tests build a header,
 * change its fields and compare single values or the whole text, which pins down field order,
 * spelling and line ends. No state is shared between tests, as each builds its own header.
 */
#include "httpserver/HttpRequestHeader.h"
#include "httpserver/HttpResponseHeader.h"

#include <QTest>

class TestHttpHeaders : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the data slot of the same name plus "_data", so the two names have
    // to change together.
    void requestLine_data();
    void requestLine();
    void fieldLines_data();
    void fieldLines();
    void lookUpTakesFirstFieldOfAnyCase();
    void requestText();
    void responseText();
    void setValueReplacesInPlace();
};

void TestHttpHeaders::requestLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");

    QTest::newRow("plain GET") << "GET /a/b HTTP/1.1\r\n\r\n" << true << "GET" << "/a/b" << 1 << 1;
    QTest::newRow("any method") << "FROB / HTTP/1.0\r\n\r\n" << true << "FROB" << "/" << 1 << 0;
    // Spaces and tabs before, between and after the words are skipped, so the method is still GET
    // and the path /x.
    QTest::newRow("runs of white space") << "  GET \t /x   HTTP/2.0  \r\n\r\n" << true << "GET" << "/x" << 2 << 0;
    QTest::newRow("words after the version") << "GET /x HTTP/1.1 more\r\n\r\n" << true << "GET" << "/x" << 1 << 1;
    // Reading the minor version stops at the first character that is not a digit: "1.1x" gives 1
    // and 1.
    QTest::newRow("version with a suffix") << "GET /x HTTP/1.1x\r\n\r\n" << true << "GET" << "/x" << 1 << 1;
    QTest::newRow("bare line feeds") << "GET /x HTTP/1.1\nHost: h\n\n" << true << "GET" << "/x" << 1 << 1;
    // Rows that are not valid carry empty strings and zeros to fill the columns; the test returns
    // before it fetches them.
    QTest::newRow("no version") << "GET /x\r\n\r\n" << false << "" << "" << 0 << 0;
    QTest::newRow("short version") << "GET /x HTTP/1\r\n\r\n" << false << "" << "" << 0 << 0;
    QTest::newRow("version not digits") << "GET /x HTTP/a.b\r\n\r\n" << false << "" << "" << 0 << 0;
    QTest::newRow("lower-case protocol") << "GET /x http/1.1\r\n\r\n" << false << "" << "" << 0 << 0;
    // The target ends at the space, so "b" stands where the version is expected and the line is
    // rejected.
    QTest::newRow("space in target") << "GET /a b HTTP/1.1\r\n\r\n" << false << "" << "" << 0 << 0;
    QTest::newRow("empty") << "\r\n\r\n" << false << "" << "" << 0 << 0;
}

void TestHttpHeaders::requestLine()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const HttpRequestHeader header(text);
    QCOMPARE(header.isValid(), valid);
    if (!valid)
        return;
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(int, major);
    QFETCH(int, minor);
    QCOMPARE(header.method(), method);
    QCOMPARE(header.path(), path);
    QCOMPARE(header.majorVersion(), major);
    QCOMPARE(header.minorVersion(), minor);
}

void TestHttpHeaders::fieldLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    // The key is given in lower case although the text says "Range", so this row also covers
    // look-up without regard to case.
    QTest::newRow("trimmed name and value") << "GET / HTTP/1.1\r\nRange \t:  bytes=1-2  \r\n\r\n" << true << "range" << "bytes=1-2";
    // Only the first colon separates name from value; the one before the port stays in the value.
    QTest::newRow("colon in value") << "GET / HTTP/1.1\r\nHost: a:80\r\n\r\n" << true << "host" << "a:80";
    QTest::newRow("empty value") << "GET / HTTP/1.1\r\nX-Empty:\r\n\r\n" << true << "x-empty" << "";
    // A line that starts with white space continues the field before it, and the line break with
    // its indent becomes one space: "one" and "  two" give "one two".
    QTest::newRow("folded line") << "GET / HTTP/1.1\r\nX-Long: one\r\n  two\r\n\r\n" << true << "X-Long" << "one two";
    // One malformed field line makes the whole header invalid, even after a good request line.
    QTest::newRow("line without colon") << "GET / HTTP/1.1\r\nnot a field\r\n\r\n" << false << "" << "";
}

void TestHttpHeaders::fieldLines()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, key);
    QFETCH(QString, value);
    const HttpRequestHeader header(text);
    QCOMPARE(header.isValid(), valid);
    if (valid) {
        QVERIFY(header.hasKey(key));
        QCOMPARE(header.value(key), value);
    }
}

void TestHttpHeaders::lookUpTakesFirstFieldOfAnyCase()
{
    HttpRequestHeader header(QStringLiteral("GET / HTTP/1.1\r\nOFFSET1: 7\r\n\r\n"));
    // addValue() appends a second field rather than replacing the first, so the look-ups below
    // still find the 7 from the text and not the -1 added here.
    header.addValue(QStringLiteral("offset1"), QStringLiteral("-1"));
    QCOMPARE(header.value(QStringLiteral("offset1")), QStringLiteral("7"));
    QCOMPARE(header.value(QStringLiteral("Offset1")), QStringLiteral("7"));
    QVERIFY(!header.hasKey(QStringLiteral("offset2")));
    // A missing field gives an empty string, just as a field with an empty value does; hasKey()
    // tells the two apart.
    QCOMPARE(header.value(QStringLiteral("offset2")), QString());
}

void TestHttpHeaders::requestText()
{
    // "%3x" has to come back unchanged, which shows that the path is kept as sent and not
    // percent-decoded. The added field goes after the parsed ones, before the blank line.
    HttpRequestHeader header(QStringLiteral("GET /%3x HTTP/1.0\r\nHost: h\r\n\r\n"));
    header.addValue(QStringLiteral("torrent"), QStringLiteral("T"));
    QCOMPARE(header.toString(), QStringLiteral("GET /%3x HTTP/1.0\r\nHost: h\r\ntorrent: T\r\n\r\n"));
}

void TestHttpHeaders::responseText()
{
    // Fields are written in the order they were set, with their names spelled as given;
    // setContentType() uses the lower-case name. The length fits the range, both ends included:
    // 999 - 100 + 1 = 900.
    HttpResponseHeader header(206, QStringLiteral("Partial Content"));
    header.setValue(QStringLiteral("Content-Length"), QStringLiteral("900"));
    header.setValue(QStringLiteral("Content-Range"), QStringLiteral("bytes 100-999/1000"));
    header.setContentType(QStringLiteral("text/plain"));
    header.setValue(QStringLiteral("Server"), QStringLiteral("Nginx"));
    QCOMPARE(header.toString(), QStringLiteral("HTTP/1.1 206 Partial Content\r\n"
                                               "Content-Length: 900\r\n"
                                               "Content-Range: bytes 100-999/1000\r\n"
                                               "content-type: text/plain\r\n"
                                               "Server: Nginx\r\n"
                                               "\r\n"));
    // Without fields, the status line is followed directly by the blank line that ends the header.
    QCOMPARE(HttpResponseHeader(200, QStringLiteral("OK")).toString(), QStringLiteral("HTTP/1.1 200 OK\r\n\r\n"));
}

void TestHttpHeaders::setValueReplacesInPlace()
{
    HttpResponseHeader header(200, QStringLiteral("OK"));
    header.setValue(QStringLiteral("A"), QStringLiteral("1"));
    header.setValue(QStringLiteral("B"), QStringLiteral("2"));
    // The name matches "A" in another case, so only the value changes: the field keeps its first
    // spelling and its place before B, and no second field appears.
    header.setValue(QStringLiteral("a"), QStringLiteral("3"));
    QCOMPARE(header.value(QStringLiteral("A")), QStringLiteral("3"));
    QCOMPARE(header.toString(), QStringLiteral("HTTP/1.1 200 OK\r\nA: 3\r\nB: 2\r\n\r\n"));
}

// Runs the tests with a core application, without a GUI. The moc output is included below because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestHttpHeaders)
#include "tst_httpheaders.moc"
