/*
 * Checks HttpRequestParser by giving it raw request bytes, whole or cut into pieces, and comparing
 * its answer and the parsed header with what is expected. Each test sends its bytes through
 * feed(), which stops at the first answer other than NeedMore. The parser keeps state between
 * append() calls, so each test method builds its own, and tests of later reads call feed() again
 * on the same one. The _data methods fill tables that QTest hands row by row to the method of the
 * same name.
 */
#include "httpserver/HttpRequestParser.h"

#include <QTest>

using Result = HttpRequestParser::AppendResult;
// Needed for the enum to be a column type in a QTest data table, which stores its values by
// meta-type.
Q_DECLARE_METATYPE(HttpRequestParser::AppendResult)

namespace {

// Feeds the bytes in pieces of chunk bytes (all at once for 0) until a call answers something
// other than NeedMore; returns that answer (NeedMore if none did).
Result feed(HttpRequestParser &parser, const QByteArray &bytes, qsizetype chunk)
{
    // With 20 bytes and a chunk of 7 the pieces are 7, 7 and 6 bytes. The lower bound of 1 keeps
    // the step positive for empty input, where append() is not called at all and the result is
    // NeedMore.
    const qsizetype step = chunk > 0 ? chunk : qMax<qsizetype>(bytes.size(), 1);
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        const QByteArray piece = bytes.mid(at, step);
        const Result result = parser.append(piece.constData(), piece.size());
        // Bytes after the deciding piece are not fed. Surplus bytes are therefore noticed only if
        // they share a piece with the end of the request, which is why the rows with surplus bytes
        // use chunk 0.
        if (result != HttpRequestParser::AppendRequestNeedMore)
            return result;
    }
    return HttpRequestParser::AppendRequestNeedMore;
}

// Builds a valid header of exactly size bytes, closing blank line included. The fixed parts take
// 25 + 4 bytes, so size 100 gives 71 fill characters; size must be at least 29.
QByteArray headerOfSize(qsizetype size)
{
    const QByteArray start("GET /x HTTP/1.1\r\nX-Fill: ");
    const QByteArray end("\r\n\r\n");
    return start + QByteArray(size - start.size() - end.size(), 'f') + end;
}

} // namespace

class TestHttpRequestParser : public QObject
{
    Q_OBJECT

private slots:
    void append_data();
    void append();
    void errorIsFinal();
    void bodyInLaterReads();
    void rangeFields_data();
    void rangeFields();
    void clientFieldsComeFirst();
};

void TestHttpRequestParser::append_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<Result>("expected");

    const QByteArray get("GET /x HTTP/1.1\r\nHost: h\r\nRange: bytes=0-9\r\n\r\n");
    const QByteArray post("POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello");
    QTest::newRow("whole request in one read") << get << 0 << HttpRequestParser::AppendRequestComplete;
    QTest::newRow("one byte per read") << get << 1 << HttpRequestParser::AppendRequestComplete;
    QTest::newRow("seven bytes per read") << get << 7 << HttpRequestParser::AppendRequestComplete;
    // Without the last line feed the header ends in CR LF CR, so its end has not been seen yet.
    QTest::newRow("header not finished") << get.left(get.size() - 1) << 0 << HttpRequestParser::AppendRequestNeedMore;
    QTest::newRow("bare line feeds never complete")
        << QByteArray("GET /x HTTP/1.1\nHost: h\n\n\n\n") << 1 << HttpRequestParser::AppendRequestNeedMore;
    QTest::newRow("body of exactly Content-Length") << post << 0 << HttpRequestParser::AppendRequestComplete;
    QTest::newRow("body byte by byte") << post << 1 << HttpRequestParser::AppendRequestComplete;
    QTest::newRow("body short of Content-Length") << post.chopped(1) << 0 << HttpRequestParser::AppendRequestNeedMore;
    QTest::newRow("body longer than Content-Length") << post + "!" << 0 << HttpRequestParser::AppendRequestError;
    // With no Content-Length the first request ends at its blank line, and whatever follows in the
    // same read is an error, even a valid request.
    QTest::newRow("two requests back to back") << get + get << 0 << HttpRequestParser::AppendRequestError;
    QTest::newRow("request line without version")
        << QByteArray("GET /x\r\n\r\n") << 0 << HttpRequestParser::AppendRequestError;
    QTest::newRow("field line without colon")
        << QByteArray("GET /x HTTP/1.1\r\nbroken\r\n\r\n") << 0 << HttpRequestParser::AppendRequestError;
    QTest::newRow("blank line only") << QByteArray("\r\n\r\n") << 0 << HttpRequestParser::AppendRequestError;
    QTest::newRow("header at the size bound")
        << headerOfSize(HttpRequestParser::MaxHeaderSize) << 0 << HttpRequestParser::AppendRequestComplete;
    QTest::newRow("header one byte too long")
        << headerOfSize(HttpRequestParser::MaxHeaderSize + 1) << 0 << HttpRequestParser::AppendRequestError;
    // No blank line ever comes, so the error must arise from the size alone while the parser is
    // still waiting for the header's end.
    QTest::newRow("endless header") << QByteArray("GET /x HTTP/1.1\r\nX: ") + QByteArray(100000, 'a') << 512
                                    << HttpRequestParser::AppendRequestError;
    // NeedMore shows that the length was accepted: the parser now waits for 65536 body bytes. One
    // more, in the next row, is refused as soon as the header is complete.
    QTest::newRow("Content-Length at the bound")
        << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 65536\r\n\r\n") << 0 << HttpRequestParser::AppendRequestNeedMore;
    QTest::newRow("Content-Length too large")
        << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 65537\r\n\r\n") << 0 << HttpRequestParser::AppendRequestError;
    // A number too big to convert must not be treated like the text in the next row, which counts
    // as 0 and completes the request without a body.
    QTest::newRow("Content-Length beyond 64 bits")
        << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n") << 0
        << HttpRequestParser::AppendRequestError;
    QTest::newRow("Content-Length not a number counts as 0")
        << QByteArray("POST /x HTTP/1.1\r\nContent-Length: five\r\n\r\n") << 0 << HttpRequestParser::AppendRequestComplete;
}

void TestHttpRequestParser::append()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, chunk);
    QFETCH(Result, expected);
    HttpRequestParser parser;
    QCOMPARE(feed(parser, bytes, chunk), expected);
}

// The second request is valid and would complete on a new parser, so only the remembered error can
// make it fail.
void TestHttpRequestParser::errorIsFinal()
{
    HttpRequestParser parser;
    QCOMPARE(feed(parser, "GET /x\r\n\r\n", 0), HttpRequestParser::AppendRequestError);
    QCOMPARE(feed(parser, "GET /x HTTP/1.1\r\n\r\n", 0), HttpRequestParser::AppendRequestError);
}

// The header and half of the body share the first read: 2 of 4 bytes, then 3, then 4 completes it.
// The parsed header must still be readable after that.
void TestHttpRequestParser::bodyInLaterReads()
{
    HttpRequestParser parser;
    QCOMPARE(feed(parser, "PUT /x HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", 0), HttpRequestParser::AppendRequestNeedMore);
    QCOMPARE(feed(parser, "c", 0), HttpRequestParser::AppendRequestNeedMore);
    QCOMPARE(feed(parser, "d", 0), HttpRequestParser::AppendRequestComplete);
    QCOMPARE(parser.header().method(), QStringLiteral("PUT"));
}

// The parser offers the Range field as two texts, offset1 and offset2, looked up like header
// fields. "-1" stands for an absent value, and a range without a start or a dash leaves both at
// "-1".
void TestHttpRequestParser::rangeFields_data()
{
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<QString>("offset1");
    QTest::addColumn<QString>("offset2");

    QTest::newRow("no Range") << QByteArray() << "-1" << "-1";
    QTest::newRow("open end") << QByteArray("Range: bytes=100-\r\n") << "100" << "-1";
    QTest::newRow("closed range") << QByteArray("Range: bytes=100-199\r\n") << "100" << "199";
    QTest::newRow("field name in any case") << QByteArray("rAnGe: bytes=5-6\r\n") << "5" << "6";
    QTest::newRow("suffix range counts as none") << QByteArray("Range: bytes=-500\r\n") << "-1" << "-1";
    QTest::newRow("unit is case-sensitive") << QByteArray("Range: Bytes=1-2\r\n") << "-1" << "-1";
    QTest::newRow("no dash") << QByteArray("Range: bytes=7\r\n") << "-1" << "-1";
    // The split is at the first dash, so everything behind it, second range included, lands in
    // offset2.
    QTest::newRow("several ranges kept as text") << QByteArray("Range: bytes=0-1,5-9\r\n") << "0" << "1,5-9";
    QTest::newRow("texts not checked") << QByteArray("Range: bytes=x-y\r\n") << "x" << "y";
}

void TestHttpRequestParser::rangeFields()
{
    QFETCH(QByteArray, fields);
    QFETCH(QString, offset1);
    QFETCH(QString, offset2);
    HttpRequestParser parser;
    // Each row's fields bring their own line end, so the added CR LF forms the blank line, also
    // when fields is empty.
    QCOMPARE(feed(parser, "GET /x HTTP/1.1\r\n" + fields + "\r\n", 0), HttpRequestParser::AppendRequestComplete);
    QCOMPARE(parser.header().value(QStringLiteral("offset1")), offset1);
    QCOMPARE(parser.header().value(QStringLiteral("offset2")), offset2);
}

// A field sent by the client under the name offset1, in any case, wins over the value derived from
// Range: 42 is returned, not 1. The client sent no offset2, so that one still comes from Range.
void TestHttpRequestParser::clientFieldsComeFirst()
{
    HttpRequestParser parser;
    QCOMPARE(feed(parser, "GET /x HTTP/1.1\r\nOffset1: 42\r\nRange: bytes=1-2\r\n\r\n", 0),
             HttpRequestParser::AppendRequestComplete);
    QCOMPARE(parser.header().value(QStringLiteral("offset1")), QStringLiteral("42"));
    QCOMPARE(parser.header().value(QStringLiteral("offset2")), QStringLiteral("2"));
}

QTEST_GUILESS_MAIN(TestHttpRequestParser)
#include "tst_httprequestparser.moc"
