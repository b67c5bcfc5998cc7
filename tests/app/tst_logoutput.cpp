/*
 * Tests how a log line is built, how the plain or the journal form is chosen, and which categories
 * the debug switch reaches. Formatting is checked with fixed input, the time included, so whole
 * lines can be compared byte for byte. The other two tests work on state of the whole process:
 * descriptor 2 and JOURNAL_STREAM, which are put back or removed before the result is compared,
 * and the filter of the logging categories.
 */
#include "app/LogOutput.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One category under the zrim prefix and one outside it, to tell which of them setDebugLines
// changes. Declared without a level, both have debug lines enabled by default.
Q_LOGGING_CATEGORY(zrimSample, "zrim.sample")
Q_LOGGING_CATEGORY(otherSample, "other.sample")

// Standard error pointed at a file for the life of the object, so that the process's own
// stream can be compared with JOURNAL_STREAM.
class StandardErrorToFile
{
public:
    // The old stream is duplicated first, because dup2 then replaces descriptor 2. After that the
    // file is held by descriptor 2 itself, so fd can be closed.
    explicit StandardErrorToFile(const QString &path)
        : saved(::dup(STDERR_FILENO))
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    // dup2 closes the file and puts the old stream back in one step; until then whatever the
    // process writes to standard error lands in the file.
    ~StandardErrorToFile()
    {
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }

    // Static, because it describes whatever descriptor 2 is at the moment of the call. Device 2049
    // and inode 77 give "2049:77", the decimal form systemd uses for JOURNAL_STREAM.
    static QByteArray streamText()
    {
        struct stat status = {};
        ::fstat(STDERR_FILENO, &status);
        return QByteArray::number(qulonglong(status.st_dev)) + ':' + QByteArray::number(qulonglong(status.st_ino));
    }

private:
    // Duplicate of the earlier standard error, owned by the object and closed in its destructor.
    int saved;
};

} // namespace

class TestLogOutput : public QObject
{
    Q_OBJECT

private slots:
    void lineCarriesTimeLevelAndCategory_data();
    void lineCarriesTimeLevelAndCategory();
    void journalStreamIsRecognised_data();
    void journalStreamIsRecognised();
    void debugLinesOnlyWhenAskedFor();
};

void TestLogOutput::lineCarriesTimeLevelAndCategory_data()
{
    QTest::addColumn<int>("form");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("written");
    // The forms and levels pass through the table as int and are cast back in the test, so no enum
    // needs to be registered as a metatype.
    const int plain = int(LogOutput::Form::Plain);
    const int journal = int(LogOutput::Form::Journal);
    QTest::newRow("info") << plain << int(QtInfoMsg) << QByteArray("zrim.core") << QStringLiteral("HTTP service stopped")
                          << QByteArray("2025-01-31T12:34:56.789Z info zrim.core: HTTP service stopped\n");
    QTest::newRow("debug") << plain << int(QtDebugMsg) << QByteArray("zrim.http") << QStringLiteral("x")
                           << QByteArray("2025-01-31T12:34:56.789Z debug zrim.http: x\n");
    QTest::newRow("warning") << plain << int(QtWarningMsg) << QByteArray("zrim.engine") << QStringLiteral("w")
                             << QByteArray("2025-01-31T12:34:56.789Z warning zrim.engine: w\n");
    QTest::newRow("critical") << plain << int(QtCriticalMsg) << QByteArray("zrim.app") << QStringLiteral("c")
                              << QByteArray("2025-01-31T12:34:56.789Z critical zrim.app: c\n");
    // The null category reaches format as nullptr and is written as "default".
    QTest::newRow("no category") << plain << int(QtWarningMsg) << QByteArray() << QStringLiteral("from Qt")
                                 << QByteArray("2025-01-31T12:34:56.789Z warning default: from Qt\n");
    // The whole prefix is repeated for each line of the message, and the break at its end does not
    // produce a third, empty line.
    QTest::newRow("several lines") << plain << int(QtDebugMsg) << QByteArray("zrim.http")
                                   << QStringLiteral("GET / HTTP/1.1\nHost: a\n")
                                   << QByteArray("2025-01-31T12:34:56.789Z debug zrim.http: GET / HTTP/1.1\n"
                                                 "2025-01-31T12:34:56.789Z debug zrim.http: Host: a\n");
    // An empty message still gives a line, which ends with the space after the colon.
    QTest::newRow("empty") << plain << int(QtInfoMsg) << QByteArray("zrim.app") << QString()
                           << QByteArray("2025-01-31T12:34:56.789Z info zrim.app: \n");
    // The output is UTF-8: each of the two characters becomes three bytes.
    QTest::newRow("not ASCII") << plain << int(QtInfoMsg) << QByteArray("zrim.core")
                               << QStringLiteral("Directory removed: /srv/电影")
                               << QByteArray("2025-01-31T12:34:56.789Z info zrim.core: Directory removed: /srv/"
                                             "\xe7\x94\xb5\xe5\xbd\xb1\n");
    // The journal stamps the time itself and reads the level from the syslog prefix.
    QTest::newRow("journal debug") << journal << int(QtDebugMsg) << QByteArray("zrim.http") << QStringLiteral("x")
                                   << QByteArray("<7>zrim.http: x\n");
    // The syslog numbers fall as the severity rises: debug 7, info 6, warning 4, critical 3.
    QTest::newRow("journal info") << journal << int(QtInfoMsg) << QByteArray("zrim.app") << QStringLiteral("Stopped")
                                  << QByteArray("<6>zrim.app: Stopped\n");
    // The journal makes an entry of each line, so the second line needs its level again.
    QTest::newRow("journal warning") << journal << int(QtWarningMsg) << QByteArray("zrim.publish")
                                     << QStringLiteral("a\nb") << QByteArray("<4>zrim.publish: a\n<4>zrim.publish: b\n");
    QTest::newRow("journal critical") << journal << int(QtCriticalMsg) << QByteArray("zrim.app") << QStringLiteral("c")
                                      << QByteArray("<3>zrim.app: c\n");
}

void TestLogOutput::lineCarriesTimeLevelAndCategory()
{
    QFETCH(int, form);
    QFETCH(int, type);
    QFETCH(QByteArray, category);
    QFETCH(QString, message);
    QFETCH(QByteArray, written);
    const QDateTime time(QDate(2025, 1, 31), QTime(12, 34, 56, 789), Qt::UTC);
    // constData of a null QByteArray points to an empty string and is not null, so the null case
    // has to be passed on explicitly.
    QCOMPARE(LogOutput::format(LogOutput::Form(form), QtMsgType(type), category.isNull() ? nullptr : category.constData(),
                               message, time),
             written);
}

void TestLogOutput::journalStreamIsRecognised_data()
{
    QTest::addColumn<QByteArray>("stream"); // "own" for standard error's own device and inode
    QTest::addColumn<bool>("journal");
    QTest::newRow("standard error is the journal's stream") << QByteArray("own") << true;
    QTest::newRow("no stream") << QByteArray() << false;
    // Has the form of a device and inode but differs from those of standard error, whereas the
    // next row cannot be read as such a pair.
    QTest::newRow("another stream") << QByteArray("1:2") << false;
    QTest::newRow("not a stream") << QByteArray("journal") << false;
}

void TestLogOutput::journalStreamIsRecognised()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, journal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Outlives the block below, so the comparison runs after standard error and the variable are
    // back, and a failure is reported on the real stream.
    LogOutput::Form form = LogOutput::Form::Plain;
    {
        const StandardErrorToFile redirect(dir.filePath(QStringLiteral("stderr")));
        // The redirection has to be in place by now, because streamText reads the device and inode
        // of the current descriptor 2.
        qputenv("JOURNAL_STREAM", stream == "own" ? StandardErrorToFile::streamText() : stream);
        form = LogOutput::formOfStandardError();
        qunsetenv("JOURNAL_STREAM");
    }
    QCOMPARE(form == LogOutput::Form::Journal, journal);
}

void TestLogOutput::debugLinesOnlyWhenAskedFor()
{
    // Set explicitly, because a category's debug lines are on by default and the checks below
    // would otherwise depend on the starting state.
    LogOutput::setDebugLines(false);
    QVERIFY(!zrimSample().isDebugEnabled());
    QVERIFY(!QLoggingCategory::defaultCategory()->isDebugEnabled());
    QVERIFY(zrimSample().isInfoEnabled());
    QVERIFY(zrimSample().isWarningEnabled());
    // Other libraries' categories are left as they are.
    QVERIFY(otherSample().isDebugEnabled());
    // Acts on categories that already exist and were already asked: the same objects now report
    // debug as enabled.
    LogOutput::setDebugLines(true);
    QVERIFY(zrimSample().isDebugEnabled());
    QVERIFY(QLoggingCategory::defaultCategory()->isDebugEnabled());
}

QTEST_GUILESS_MAIN(TestLogOutput)
#include "tst_logoutput.moc"
