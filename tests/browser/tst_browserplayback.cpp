/*
 * Checks that a link published by a running program plays in a real browser tab, a seek by byte
 * range included, and that the browser also starts when the temporary folder's path is long. The
 * playback test makes a large movie, serves it, asks a second launch for its link and opens that
 * link. Its helpers poll the video element through JavaScript and pair up the network events the
 * browser object has collected. Network events have to be enabled before the page is opened, or
 * the requests checked at the end would not be on record.
 */
#include "ExternalTool.h"
#include "HeadlessChromium.h"
#include "ProgramSandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The limit of each single step, not of a test: making the movie, getting the link, starting the
// browser and each wait for playback have a minute of their own.
constexpr int kDeadlineMs = 60000;

// A header of a DevTools response object, by name in any letter case.
QString headerValue(const QJsonObject &headers, const QString &name)
{
    // Keys of a QJsonObject are case-sensitive, so each is compared in turn: "Content-Type" is
    // found by "content-type". A header that is not there gives an empty string.
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value().toString();
    }
    return {};
}

// What the tab's video says of itself, as one JSON object.
const QString kVideoState = QStringLiteral(
    "(() => { const v = document.querySelector('video');"
    " return v ? {type: document.contentType, time: v.currentTime, duration: v.duration,"
    " error: v.error ? v.error.code : 0} : {type: document.contentType}; })()");

// One response to a media request. The range stays empty when the response had no Content-Range
// header.
struct MediaAnswer
{
    int status = 0;
    QString type;
    QString range;
};

} // namespace

// A link the program hands out, opened directly in Debian's Chromium, as a viewer does: the
// tab plays it, and a seek to the middle is fetched with a byte range.
class TestBrowserPlayback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void linkPlaysInTheTab();
    void startsBelowADeepTemporaryFolder();

private:
    QString publishedLink(ProgramSandbox &sandbox, const QString &folder, const QString &media);
    QList<MediaAnswer> mediaAnswers(const HeadlessChromium &browser, const QString &link) const;
    void waitForPlayback(HeadlessChromium &browser, double beyond);
};

// Qt Test runs this before the tests, and a skip here skips them all.
void TestBrowserPlayback::initTestCase()
{
    const QString missing = ExternalTool::missing({QStringLiteral("chromium"), QStringLiteral("ffmpeg")});
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
}

// Launches the program again and again until it exits with 0 and prints something, as the link may
// not be there at the first try. An empty string after the deadline fails the caller's check of
// the link's start.
QString TestBrowserPlayback::publishedLink(ProgramSandbox &sandbox, const QString &folder, const QString &media)
{
    QString link;
    const bool published = QTest::qWaitFor(
        [&] {
            const ProgramSandbox::Launch links = sandbox.launch(folder, {QStringLiteral("--links"), QStringLiteral("http"), media});
            link = QString::fromUtf8(links.output.trimmed());
            return links.exitCode == 0 && !link.isEmpty();
        },
        kDeadlineMs);
    return published ? link : QString();
}

// Joins two event lists by request id: the request tells its type and address, the response its
// status and headers. Asking for the type "Media" leaves out the navigation to the same address.
QList<MediaAnswer> TestBrowserPlayback::mediaAnswers(const HeadlessChromium &browser, const QString &link) const
{
    QStringList requests;
    for (const QJsonObject &sent : browser.events(QStringLiteral("Network.requestWillBeSent"))) {
        if (sent[QStringLiteral("type")].toString() == QLatin1String("Media")
            && sent[QStringLiteral("request")][QStringLiteral("url")].toString() == link)
            requests.append(sent[QStringLiteral("requestId")].toString());
    }
    QList<MediaAnswer> answers;
    for (const QJsonObject &received : browser.events(QStringLiteral("Network.responseReceived"))) {
        if (!requests.contains(received[QStringLiteral("requestId")].toString()))
            continue;
        const QJsonObject response = received[QStringLiteral("response")].toObject();
        const QJsonObject headers = response[QStringLiteral("headers")].toObject();
        answers.append({response[QStringLiteral("status")].toInt(), headerValue(headers, QStringLiteral("content-type")),
                        headerValue(headers, QStringLiteral("content-range"))});
    }
    return answers;
}

// Waits until the position has passed the given second. A media error ends the wait as well, so
// that a broken video fails at once and not after the full minute; the check afterwards tells the
// two apart.
void TestBrowserPlayback::waitForPlayback(HeadlessChromium &browser, double beyond)
{
    QJsonObject state;
    const bool playing = QTest::qWaitFor(
        [&] {
            // Without a video element there is no "time" and it reads as 0, so the wait goes on
            // while the page loads.
            state = browser.evaluate(kVideoState).toObject();
            return state[QStringLiteral("time")].toDouble() > beyond || state[QStringLiteral("error")].toInt() != 0;
        },
        kDeadlineMs);
    const QByteArray seen = QJsonDocument(state).toJson(QJsonDocument::Compact) + '\n' + browser.error().toUtf8();
    QVERIFY2(playing && state[QStringLiteral("error")].toInt() == 0, seen.constData());
}

void TestBrowserPlayback::linkPlaysInTheTab()
{
    ProgramSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString media = sandbox.path(QStringLiteral("media"));
    QVERIFY(QDir().mkpath(media));
    // A minute of H.264 at 4 Mbit/s (noise keeps the encoder from making it small): about
    // 30 MB, far more than a browser fetches ahead, so a seek to the middle needs a new range.
    const QString movie = media + QStringLiteral("/movie.mp4");
    // A key frame at least every 25 frames, which is every second at this rate, gives the later
    // seek a nearby place to start decoding. The 60 seconds at 4 Mbit/s come to 240 Mbit, or 30
    // MB.
    const ExternalTool::Result made = ExternalTool::run(
        QStringLiteral("ffmpeg"),
        {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=size=640x360:rate=25:duration=60", "-vf", "noise=alls=30:allf=t", "-c:v", "libx264", "-preset",
         "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-b:v", "4M", "-maxrate", "4M", "-bufsize", "8M", movie},
        kDeadlineMs);
    QVERIFY2(made.succeeded(), made.describe().constData());
    const qint64 size = QFileInfo(movie).size();
    // At least 16 MiB is required, because a small movie could be fetched whole at the start and
    // the seek would then cause no new request.
    QVERIFY2(size > 16 * 1024 * 1024, QByteArray::number(size).constData());

    const QString folder = sandbox.makeProgramFolder({{QStringLiteral("AutoPublishSeconds"), 0}});
    ProgramProcess *program = sandbox.start(folder, {QStringLiteral("--publish"), media});
    QVERIFY2(sandbox.waitUntilServing(program), program->tail().constData());
    const QString link = publishedLink(sandbox, folder, media);
    QVERIFY2(link.startsWith(QLatin1String("http://127.0.0.1:")) && link.endsWith(QLatin1String("movie.mp4")),
             (link.toUtf8() + '\n' + program->tail()).constData());

    // Declared after the sandbox and so destroyed before it: the browser is closed first.
    HeadlessChromium browser;
    QVERIFY2(browser.start(kDeadlineMs), (browser.error().toUtf8() + '\n' + browser.diagnostics()).constData());
    // The browser reports requests only from this command on, so it comes before the navigation.
    QVERIFY(!browser.call(QStringLiteral("Network.enable")).contains(QStringLiteral("error")));
    const QJsonObject navigated = browser.call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), link}});
    // A download would be "net::ERR_ABORTED" with isDownload set: the tab shows nothing then.
    QVERIFY2(!navigated.contains(QStringLiteral("errorText")) && !navigated.contains(QStringLiteral("error"))
                 && !navigated[QStringLiteral("isDownload")].toBool(),
             QJsonDocument(navigated).toJson().constData());

    // A position beyond one second shows that the video is running and not merely loaded.
    waitForPlayback(browser, 1.0);
    QCOMPARE(browser.evaluate(kVideoState).toObject()[QStringLiteral("type")].toString(), QStringLiteral("video/mp4"));

    // The listener is added before the position is set, so the event cannot be missed. The script
    // gives up after 30 seconds and the call after 40, so its own reason reaches error() in place
    // of a bare timeout.
    const QJsonValue middle = browser.evaluate(QStringLiteral(
        "new Promise((resolve, reject) => { const v = document.querySelector('video');"
        " v.addEventListener('seeked', () => resolve(v.currentTime), {once: true});"
        " setTimeout(() => reject('no seeked event'), 30000); v.currentTime = v.duration / 2; })"),
        40000);
    // The middle of a 60-second movie is 30; 25 leaves some room for where the seek lands.
    QVERIFY2(middle.isDouble() && middle.toDouble() >= 25.0, browser.error().toUtf8().constData());
    // Playback has to go on from there, past 31 seconds if the seek landed on 30.
    waitForPlayback(browser, middle.toDouble() + 1.0);

    // Every answer the tab got for the link names the file as video/mp4; one of them is the
    // range that starts near the middle of the file.
    const QList<MediaAnswer> answers = mediaAnswers(browser, link);
    QByteArray seen;
    bool middleRange = false;
    for (const MediaAnswer &answer : answers) {
        seen += QByteArray::number(answer.status) + ' ' + answer.type.toUtf8() + ' ' + answer.range.toUtf8() + '\n';
        QCOMPARE(answer.type, QStringLiteral("video/mp4"));
        // From "bytes 15000000-29999999/30000000" the part after the space is taken, then the part
        // before the dash: 15000000. An empty range gives 0, which the lower bound below rejects.
        const qint64 first = answer.range.section(QLatin1Char(' '), 1).section(QLatin1Char('-'), 0, 0).toLongLong();
        // For a file of 30000000 bytes the range has to begin between 7500000 and 22500000. The
        // ending "/30000000" shows that the server named the full size of the movie.
        middleRange = middleRange
            || (answer.status == 206 && answer.range.endsWith(QStringLiteral("/%1").arg(size)) && first > size / 4
                && first < size * 3 / 4);
    }
    QVERIFY2(middleRange, seen.constData());
    QVERIFY(program->isRunning());
}

void TestBrowserPlayback::startsBelowADeepTemporaryFolder()
{
    // A TMPDIR too deep for the browser's own socket, as a clone in a long path gives.
    QTemporaryDir base;
    QVERIFY(base.isValid());
    // This name alone has 67 characters, more than the 62 bytes browserHome() accepts, so the
    // folder under /tmp is used wherever the base lies.
    const QString deep = base.filePath(QStringLiteral("a folder with a long name, deeper than a socket's address can reach"));
    QVERIFY(QDir().mkpath(deep));
    const QByteArray before = qgetenv("TMPDIR");
    // Changed only around the constructor, which is where the browser's folder is chosen; start()
    // then passes that folder on as the browser's TMPDIR.
    qputenv("TMPDIR", QFile::encodeName(deep));
    HeadlessChromium browser;
    qputenv("TMPDIR", before);
    QVERIFY2(browser.start(kDeadlineMs), (browser.error().toUtf8() + '\n' + browser.diagnostics()).constData());
    // A computed answer shows that the tab responds, beyond the process having started.
    QCOMPARE(browser.evaluate(QStringLiteral("1 + 1")).toInt(), 2);
}

QTEST_GUILESS_MAIN(TestBrowserPlayback)
#include "tst_browserplayback.moc"
