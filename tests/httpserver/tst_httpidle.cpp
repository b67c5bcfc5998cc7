#include "HttpTestSupport.h"

#include "httpserver/HttpConnection.h"
#include "httpserver/TcpServerThread.h"

#include <QTest>
#include <QTimer>

using namespace HttpTest;

// The idle check runs every 10 s, so a silent connection goes 10 to 20 s after its last
// progress; a request header must be complete 20 s after the accept, however slowly it comes.
// All cases share one wait: their clients connect together, and the silent ones are cut off
// while the slow one is still sending.
class TestHttpIdle : public QObject
{
    Q_OBJECT

private slots:
    void idleConnectionsAreClosed();
};

void TestHttpIdle::idleConnectionsAreClosed()
{
    LogCapture log;
    TcpServerThread server;
    const quint16 port = startServer(server);
    QVERIFY(port != 0);

    const QList<QByteArray> sends = {
        QByteArray(),                                  // says nothing at all
        QByteArray("GET / HTTP/1.1\nHost: h\n\n\n\n"), // bare line feeds never end a header
        QByteArray("GET / HTTP/1.1\r\nHost: h\r\n"),   // stops halfway
        QByteArray("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"), // body never finished
    };
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (const QByteArray &send : sends) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        QVERIFY(socket->waitForConnected(5000));
        if (!send.isEmpty()) {
            socket->write(send);
            QVERIFY(socket->waitForBytesWritten(5000));
        }
        clients.push_back(std::move(socket));
    }
    // An answered connection goes.
    QCOMPARE(exchange(port, getRequest("/")).closedByServer, true);

    // A client that trickles its header, a byte every 2 s, is never idle, yet it is cut off
    // once its header is late.
    QTcpSocket trickling;
    trickling.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(trickling.waitForConnected(5000));
    const QByteArray endless = "GET / HTTP/1.1\r\nX-Padding: " + QByteArray(100, 'x');
    qsizetype trickled = 0;
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, &trickling, [&] {
        if (trickling.state() == QAbstractSocket::ConnectedState)
            trickling.write(endless.mid(trickled++ % endless.size(), 1));
    });
    trickle.start(2000);

    // A slow client that keeps making progress is not cut off: its request comes in five
    // pieces 4 s apart, each gap shorter than the idle interval, the whole longer than one
    // and shorter than the header's 20 s.
    QTcpSocket slow;
    slow.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(slow.waitForConnected(5000));
    const QByteArray request = getRequest("/");
    const qsizetype pieces = 5;
    for (qsizetype i = 0; i < pieces; ++i) {
        if (i > 0)
            QTest::qWait(4000);
        const qsizetype from = i * request.size() / pieces;
        slow.write(request.mid(from, (i + 1) * request.size() / pieces - from));
        QVERIFY(slow.waitForBytesWritten(5000));
    }
    QByteArray answer;
    const QDeadlineTimer answered(10000);
    while (slow.state() == QAbstractSocket::ConnectedState && !answered.hasExpired()) {
        slow.waitForReadyRead(500);
        answer += slow.readAll();
    }
    QCOMPARE(answer + slow.readAll(), badRequest);

    QTRY_COMPARE_WITH_TIMEOUT(trickling.state(), QAbstractSocket::UnconnectedState, 30000);
    QVERIFY(trickled >= 5);
    QCOMPARE(trickling.readAll(), QByteArray());

    for (auto &socket : clients) {
        const QDeadlineTimer deadline(30000);
        while (socket->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
            socket->waitForReadyRead(500);
        QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(socket->readAll(), QByteArray());
    }
    QTRY_VERIFY_WITH_TIMEOUT(log.count("Connection canceled!") >= qsizetype(sends.size()) + 1, 5000);
    // Every closed connection goes, the slow one at its next idle check.
    QTRY_COMPARE_WITH_TIMEOUT(server.liveConnections(), 0, 30000);
}

QTEST_GUILESS_MAIN(TestHttpIdle)
#include "tst_httpidle.moc"
