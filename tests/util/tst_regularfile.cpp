/*
 * Puts different things at a path, among them a FIFO, a socket, a directory and symbolic links,
 * and checks what RegularFile::open() and readSmallFile() make of them. init() gives each row a
 * new folder, make() builds the row's object there, and the test then compares status, warning and
 * size. A socket stays open in a member until cleanup() closes it.
 */
#include "util/FileHelpers.h"
#include "util/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

Q_DECLARE_METATYPE(RegularFile::Status)
Q_DECLARE_METATYPE(RegularFile::Links)

// Every file the program reads whole is opened this way: whatever stands in a file's place,
// the open returns at once, and only a plain file is read.
class TestRegularFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void whatStandsThere_data();
    void whatStandsThere();
    void readWholeUpToTheLimit();

private:
    QString make(const QString &kind);

    // Replaced by init() for each row, which deletes the folder before it; that is why make() can
    // use the name "target" again.
    std::unique_ptr<QTemporaryDir> dir;
    int socketFd = -1;
};

void TestRegularFile::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestRegularFile::cleanup()
{
    if (socketFd >= 0)
        ::close(socketFd);
    // Reset so that the next cleanup() does not close a descriptor number that may by then belong
    // to something else.
    socketFd = -1;
}

// The thing of the given kind at a new path in the test folder.
QString TestRegularFile::make(const QString &kind)
{
    // A kind such as "missing" matches no branch, so the path comes back with nothing standing
    // there.
    const QString path = dir->filePath(QStringLiteral("target"));
    const QByteArray native = QFile::encodeName(path);
    const auto plain = [&](const QString &at, const QByteArray &bytes) {
        QFile file(at);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    };
    if (kind == QLatin1String("plain")) {
        plain(path, "12345");
    } else if (kind == QLatin1String("fifo")) {
        ::mkfifo(native.constData(), 0600);
    } else if (kind == QLatin1String("directory")) {
        QDir().mkdir(path);
    } else if (kind == QLatin1String("device")) {
        // Making a device node takes privileges, so the existing /dev/null serves.
        return QStringLiteral("/dev/null");
    } else if (kind == QLatin1String("socket")) {
        // bind() below puts the socket's file at the path; no listening or connection is needed
        // for that.
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // sun_path is a small fixed array; qstrncpy() cuts a longer path and still ends it with a
        // zero byte.
        qstrncpy(address.sun_path, native.constData(), sizeof address.sun_path);
        ::bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    } else if (kind == QLatin1String("link to plain")) {
        plain(dir->filePath(QStringLiteral("real")), "12345");
        // The returned path is the link; the five bytes are in "real" beside it.
        QFile::link(dir->filePath(QStringLiteral("real")), path);
    } else if (kind == QLatin1String("link to fifo")) {
        ::mkfifo(QFile::encodeName(dir->filePath(QStringLiteral("real"))).constData(), 0600);
        QFile::link(dir->filePath(QStringLiteral("real")), path);
    } else if (kind == QLatin1String("large")) {
        // 11 bytes, one more than the limit of 10 in whatStandsThere().
        plain(path, QByteArray(11, 'x'));
    }
    return path;
}

void TestRegularFile::whatStandsThere_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<RegularFile::Links>("links");
    QTest::addColumn<RegularFile::Status>("status");
    QTest::addColumn<QString>("warning");
    using S = RegularFile::Status;
    const auto follow = RegularFile::Links::Follow;
    const auto refuse = RegularFile::Links::Refuse;
    QTest::newRow("plain file") << "plain" << follow << S::Open << "";
    QTest::newRow("nothing") << "missing" << follow << S::Missing << "";
    QTest::newRow("FIFO") << "fifo" << follow << S::NotRegular << "a FIFO";
    QTest::newRow("directory") << "directory" << follow << S::NotRegular << "a directory";
    QTest::newRow("device") << "device" << follow << S::NotRegular << "a character device";
    QTest::newRow("socket") << "socket" << follow << S::NotRegular << "a socket";
    QTest::newRow("over the limit") << "large" << follow << S::TooLarge << "";
    QTest::newRow("link to a plain file, followed") << "link to plain" << follow << S::Open << "";
    QTest::newRow("link to a FIFO, followed") << "link to fifo" << follow << S::NotRegular << "a FIFO";
    QTest::newRow("link to a plain file, refused") << "link to plain" << refuse << S::SymLink << "a symbolic link";
    QTest::newRow("plain file, links refused") << "plain" << refuse << S::Open << "";
    QTest::newRow("FIFO, links refused") << "fifo" << refuse << S::NotRegular << "a FIFO";
}

void TestRegularFile::whatStandsThere()
{
    QFETCH(QString, kind);
    QFETCH(RegularFile::Links, links);
    QFETCH(RegularFile::Status, status);
    QFETCH(QString, warning);
    const QString path = make(kind);
    if (!warning.isEmpty()) {
        // Registered before the open, since the warning is printed during the call; a warning that
        // never comes fails the row.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(path) + ".*"
                                                              + QRegularExpression::escape(warning)));
    }
    const RegularFile file = RegularFile::open(path, 10, links);
    QCOMPARE(file.status(), status);
    QCOMPARE(file.isOpen(), status == RegularFile::Status::Open);
    // The rows that expect Open all hold "12345", directly or behind a link, hence 5 bytes.
    if (file.isOpen())
        QCOMPARE(file.size(), 5);
    else
        QVERIFY(!file.problem().isEmpty());
    // Nothing else stands in for the file in the whole read either (which follows links).
    if (links == RegularFile::Links::Follow) {
        // A registered message is used up by one warning, so the second read needs its own.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(path)));
        QCOMPARE(readSmallFile(path, 10).has_value(), status == RegularFile::Status::Open);
    }
}

void TestRegularFile::readWholeUpToTheLimit()
{
    const QString path = make(QStringLiteral("large"));
    // The limit is inclusive: 11 bytes pass with 11, and the same file is refused with 10.
    const std::optional<SmallFile> whole = readSmallFile(path, 11);
    QVERIFY(whole);
    QCOMPARE(whole->data, QByteArray(11, 'x'));
    QCOMPARE(whole->modified, QFileInfo(path).lastModified());
    QVERIFY(!readSmallFile(path, 10));
}

QTEST_GUILESS_MAIN(TestRegularFile)
#include "tst_regularfile.moc"
