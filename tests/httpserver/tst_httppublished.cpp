#include "HttpTestSupport.h"

#include "httpserver/TcpServerThread.h"
#include "util/FileIdentity.h"
#include "util/InfoHash.h"

#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace HttpTest;

namespace {

// The info-hash of one case: 4 followed by the case's number.
lt::sha1_hash caseHash(int n)
{
    return hashOf("4" + QByteArray::number(n, 16).rightJustified(39, '0'));
}

QByteArray target(const lt::sha1_hash &hash, const QByteArray &name)
{
    return "/" + hashToText(hash).toLatin1() + "/" + name;
}

// What the server answers to a GET of the hash's media file (or its .torrent, name TORRENT).
QByteArray fetch(quint16 port, const lt::sha1_hash &hash, const QByteArray &name = "movie.mp4")
{
    return exchange(port, getRequest(target(hash, name))).received;
}

// How a published media file differs from what was hashed.
enum class Change {
    None,
    RewrittenBeforePublication, // same inode and size, other bytes, a later modification time
    SwappedBeforePublication,   // another file renamed over it
    RewrittenAfterPublication,
    RepublishedAfterRewrite,      // published again without an identity
    RepublishedWithNewIdentity,   // published again with the identity of a new hashing
    IdentityOfAnotherFile,        // the publisher hands in another file's identity
};

// Other bytes of the same size in the same file, modified two seconds after hashed (the
// clock that stamps files may not have moved since the file was written).
bool rewrite(const QString &path, const FileIdentity &hashed, quint32 seed)
{
    QFile file(path);
    const QByteArray other = randomBytes(qsizetype(hashed.size), seed);
    const QDateTime later = QDateTime::fromMSecsSinceEpoch(hashed.modifiedNs / 1000000 + 2000);
    return file.open(QIODevice::ReadWrite) && file.write(other) == other.size()
        && file.setFileTime(later, QFileDevice::FileModificationTime);
}

// Another file of the same size renamed over path.
bool swap(const QString &path, qsizetype size, quint32 seed)
{
    const QString replacement = path + QStringLiteral(".new");
    return writeFile(replacement, randomBytes(size, seed)) && ::rename(QFile::encodeName(replacement).constData(),
                                                                      QFile::encodeName(path).constData()) == 0;
}

} // namespace

Q_DECLARE_METATYPE(Change)

// The record of published files as the server's clients see it: a withdrawn file and its
// .torrent answer 404 at once, and a published path serves only the file that was published.
class TestHttpPublished : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void withdrawnFileIsGone();
    void withdrawnWhileStopped();
    void answerUnderWayEndsWhenWithdrawn();
    void symbolicLinkInPlace_data();
    void symbolicLinkInPlace();
    void identityAtOpen_data();
    void identityAtOpen();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Publishes movie.mp4 and movie.torrent under hash.
    void publishMovie(TcpServerThread &server, const lt::sha1_hash &hash)
    {
        const QString movie = path(QStringLiteral("movie.mp4"));
        server.addPublishedFile(hash, path(QStringLiteral("movie.torrent")), movie, FileIdentity::ofPath(movie));
    }
    // Whether the server answers hash with the movie and its .torrent.
    bool servesMovie(quint16 port, const lt::sha1_hash &hash) const
    {
        return bodyOf(fetch(port, hash)) == m_movie && bodyOf(fetch(port, hash, "TORRENT")) == m_torrent;
    }
    bool answersNotFound(quint16 port, const lt::sha1_hash &hash) const
    {
        return fetch(port, hash) == notFound && fetch(port, hash, "TORRENT") == notFound;
    }

    QTemporaryDir m_dir;
    QByteArray m_movie = randomBytes(50000, 41);
    QByteArray m_torrent = randomBytes(600, 42);
    TcpServerThread m_server;
    quint16 m_port = 0;
    // Numbers the cases' files and info-hashes.
    int m_case = 0;
};

void TestHttpPublished::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(writeFile(path(QStringLiteral("movie.mp4")), m_movie));
    QVERIFY(writeFile(path(QStringLiteral("movie.torrent")), m_torrent));
    m_port = startServer(m_server);
    QVERIFY(m_port != 0);
}

void TestHttpPublished::withdrawnFileIsGone()
{
    const lt::sha1_hash hash = caseHash(1);
    publishMovie(m_server, hash);
    QVERIFY(servesMovie(m_port, hash));

    m_server.removePublishedFile(hash);
    QVERIFY(answersNotFound(m_port, hash));
    // An independent client sees the same.
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    QVERIFY2(!curl.isEmpty(), "curl is missing: scripts/install-deps --test installs it");
    for (const QByteArray &name : {QByteArray("movie.mp4"), QByteArray("TORRENT")}) {
        QProcess client;
        client.start(curl, {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                            QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("--max-time"),
                            QStringLiteral("10"),
                            QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QString::fromLatin1(target(hash, name)))});
        QVERIFY(client.waitForFinished(20000));
        QCOMPARE(client.readAllStandardOutput(), QByteArray("404"));
    }

    // Withdrawing what is not published changes nothing; a withdrawn file may be published again.
    m_server.removePublishedFile(caseHash(0xff));
    m_server.removePublishedFile(hash);
    publishMovie(m_server, hash);
    QVERIFY(servesMovie(m_port, hash));
}

void TestHttpPublished::withdrawnWhileStopped()
{
    const lt::sha1_hash hash = caseHash(2);
    TcpServerThread server;
    publishMovie(server, hash);
    quint16 port = startServer(server);
    QVERIFY(port != 0);
    QVERIFY(servesMovie(port, hash));

    server.stop();
    server.removePublishedFile(hash);
    port = startServer(server);
    QVERIFY(port != 0);
    QVERIFY(answersNotFound(port, hash));

    server.stop();
    publishMovie(server, hash);
    port = startServer(server);
    QVERIFY(port != 0);
    QVERIFY(servesMovie(port, hash));
}

void TestHttpPublished::answerUnderWayEndsWhenWithdrawn()
{
    // Far more than the socket buffers hold: the answer is still being sent at the withdrawal.
    const qint64 size = 64 * 1024 * 1024;
    const QString film = path(QStringLiteral("long.mp4"));
    QVERIFY(writeFile(film, QByteArray()));
    QVERIFY(QFile::resize(film, size));
    const lt::sha1_hash hash = caseHash(3);
    m_server.addPublishedFile(hash, path(QStringLiteral("movie.torrent")), film, FileIdentity::ofPath(film));

    const quint64 sentBefore = m_server.bytesSent();
    const int fd = connectClient(m_port);
    QVERIFY(fd >= 0);
    QVERIFY(sendAll(fd, getRequest(target(hash, "movie.mp4"))));
    QByteArray answer = receiveAll(fd, 256 * 1024);
    QCOMPARE(answer.size(), 256 * 1024);
    m_server.removePublishedFile(hash);
    // The server ends the answer: what was already on its way arrives, nothing after it.
    answer += receiveAll(fd);
    ::close(fd);
    QCOMPARE(headerOf(answer), fileHeader("200 OK\r\nContent-Length: 67108864\r\n"));
    const QByteArray body = bodyOf(answer);
    QVERIFY2(body.size() < size / 2, QByteArray::number(body.size()).constData());
    QCOMPARE(m_server.bytesSent() - sentBefore, quint64(body.size()));
    QVERIFY(answersNotFound(m_port, hash));
}

void TestHttpPublished::symbolicLinkInPlace_data()
{
    QTest::addColumn<bool>("toPublished");
    QTest::addColumn<bool>("whileStopped");
    QTest::newRow("a link to a private file") << false << false;
    QTest::newRow("a link to the published file, moved aside") << true << false;
    QTest::newRow("a link put in place while the server is stopped") << false << true;
}

void TestHttpPublished::symbolicLinkInPlace()
{
    QFETCH(bool, toPublished);
    QFETCH(bool, whileStopped);
    const int row = ++m_case;
    const QString film = path(QStringLiteral("link-%1.mp4").arg(row));
    const QString secret = path(QStringLiteral("secret-%1.txt").arg(row));
    const QByteArray content = randomBytes(3000, quint32(50 + row));
    QVERIFY(writeFile(film, content));
    QVERIFY(writeFile(secret, "not for the network"));
    QVERIFY(QFile::setPermissions(secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const lt::sha1_hash hash = caseHash(0x10 + row);

    TcpServerThread server;
    server.addPublishedFile(hash, path(QStringLiteral("movie.torrent")), film, FileIdentity::ofPath(film));
    quint16 port = startServer(server);
    QVERIFY(port != 0);
    QCOMPARE(bodyOf(fetch(port, hash)), content);

    if (whileStopped)
        server.stop();
    const QString aside = film + QStringLiteral(".aside");
    QVERIFY(QFile::rename(film, aside));
    QVERIFY(QFile::link(toPublished ? aside : secret, film));
    if (whileStopped) {
        port = startServer(server);
        QVERIFY(port != 0);
    }

    LogCapture log;
    QCOMPARE(fetch(port, hash), notFound);
    QCOMPARE(fetch(port, hash), notFound);
    // The .torrent is not the media file: it is still served.
    QCOMPARE(bodyOf(fetch(port, hash, "TORRENT")), m_torrent);
    // Said once, naming the path.
    QCOMPARE(log.count(QStringLiteral("is a symbolic link")), 1);
    QVERIFY(log.contains(film));
}

void TestHttpPublished::identityAtOpen_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("handIn");
    // The warning of a file that is not served; none when it is served.
    QTest::addColumn<QString>("warning");

    const QString other = QStringLiteral("changed since it was published");
    QTest::newRow("unchanged, identity handed in") << Change::None << true << QString();
    // The server takes no identity of its own from whatever stands at the path.
    QTest::newRow("unchanged, no identity handed in")
        << Change::None << false << QStringLiteral("was published without the identity it was hashed with");
    QTest::newRow("rewritten between hashing and publication") << Change::RewrittenBeforePublication << true << other;
    QTest::newRow("swapped between hashing and publication") << Change::SwappedBeforePublication << true << other;
    QTest::newRow("rewritten after publication") << Change::RewrittenAfterPublication << true << other;
    QTest::newRow("published again without an identity after a rewrite")
        << Change::RepublishedAfterRewrite << true << other;
    QTest::newRow("published again after a new hashing") << Change::RepublishedWithNewIdentity << true << QString();
    QTest::newRow("another file's identity handed in") << Change::IdentityOfAnotherFile << true << other;
}

void TestHttpPublished::identityAtOpen()
{
    QFETCH(Change, change);
    QFETCH(bool, handIn);
    QFETCH(QString, warning);
    const int row = ++m_case;
    const QString film = path(QStringLiteral("identity-%1.mp4").arg(row));
    QByteArray content = randomBytes(5000, quint32(60 + row));
    QVERIFY(writeFile(film, content));
    const std::optional<FileIdentity> hashed = FileIdentity::ofPath(film);
    QVERIFY(hashed);
    const lt::sha1_hash hash = caseHash(0x20 + row);
    const quint32 otherSeed = quint32(160 + row);
    const QString torrent = path(QStringLiteral("movie.torrent"));

    std::optional<FileIdentity> handed = handIn ? hashed : std::nullopt;
    if (change == Change::IdentityOfAnotherFile)
        handed = FileIdentity::ofPath(path(QStringLiteral("movie.mp4")));
    if (change == Change::RewrittenBeforePublication)
        QVERIFY(rewrite(film, *hashed, otherSeed));
    if (change == Change::SwappedBeforePublication)
        QVERIFY(swap(film, content.size(), otherSeed));
    m_server.addPublishedFile(hash, torrent, film, handed);
    if (change == Change::RewrittenAfterPublication || change == Change::RepublishedAfterRewrite
        || change == Change::RepublishedWithNewIdentity) {
        QVERIFY(rewrite(film, *hashed, otherSeed));
        content = randomBytes(content.size(), otherSeed);
    }
    if (change == Change::RepublishedAfterRewrite)
        m_server.addPublishedFile(hash, torrent, film, std::nullopt);
    if (change == Change::RepublishedWithNewIdentity)
        m_server.addPublishedFile(hash, torrent, film, FileIdentity::ofPath(film));

    LogCapture log;
    if (warning.isEmpty()) {
        QCOMPARE(bodyOf(fetch(m_port, hash)), content);
        QCOMPARE(log.count(QStringLiteral("it is not served as")), 0);
        return;
    }
    QCOMPARE(fetch(m_port, hash), notFound);
    QCOMPARE(fetch(m_port, hash), notFound);
    // Said once, naming the path.
    QCOMPARE(log.count(warning), 1);
    QVERIFY(log.contains(film));
}

QTEST_GUILESS_MAIN(TestHttpPublished)
#include "tst_httppublished.moc"
