/*
 * Builds the fixture that the dashboard tests drive: media files, a program folder, the running
 * program and an API token, with curl and a browser as clients. start() fills the folder, process
 * and token that the other calls read, so it has to succeed before pageUrl(), the API calls or
 * signIn() are of use. The API calls give the tests a second view of the program's state, to
 * compare with what the page shows. Steps that fail leave their reason in one shared string, which
 * a later failure overwrites.
 */
#include "DashboardSession.h"

#include "CountryDatabaseFile.h"

#include "ExternalTool.h"
#include "TestMedia.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace {

// Applies to each wait separately, so signIn(), which waits twice, can take about two minutes to
// fail.
constexpr int kDeadlineMs = 60000;
// Hashing it takes seconds, long enough to watch its bar; as a hole it costs no disk.
constexpr qint64 kLargeSize = qint64(3) << 30;

} // namespace

const QString DashboardSession::filmName = QStringLiteral("a film.mp4");
const QString DashboardSession::markupName = QStringLiteral("<img src=x onerror=alert(1)>.mkv");
const QString DashboardSession::clipPath = QStringLiteral("sub/clip.mp4");
const QString DashboardSession::largeName = QStringLiteral("large film.mp4");

DashboardSession::DashboardSession(const QString &base) : box(base) {}

QString DashboardSession::films() const
{
    return box.path(QStringLiteral("media/films"));
}

bool DashboardSession::makeMedia()
{
    if (!QDir().mkpath(films() + QStringLiteral("/sub"))) {
        problem = QStringLiteral("cannot make ") + films();
        return false;
    }
    // The braced list is built before the first pass, so all four files are attempted even when an
    // early one fails; the reason kept is that of the first failure in list order.
    for (const ExternalTool::Result &made :
         {TestMedia::makeVideo(films() + QLatin1Char('/') + filmName, 8),
          TestMedia::makeVideo(films() + QLatin1Char('/') + markupName, 2, QStringLiteral("rgbtestsrc")),
          TestMedia::makeVideo(films() + QLatin1Char('/') + clipPath, 2, QStringLiteral("testsrc")),
          TestMedia::makeSparseVideo(films() + QLatin1Char('/') + largeName, kLargeSize)}) {
        if (!made.succeeded()) {
            problem = QString::fromUtf8(made.describe());
            return false;
        }
    }
    return true;
}

bool DashboardSession::start(const QVariantMap &settings, const std::function<bool(const QString &)> &prepare)
{
    // Checked before any media is made. The text is passed on unchanged because initTestCase()
    // skips the tests, instead of failing them, when it contains "missing".
    const QString missing = ExternalTool::missing({QStringLiteral("chromium"), QStringLiteral("ffmpeg"), QStringLiteral("curl")});
    if (!missing.isEmpty()) {
        problem = missing;
        return false;
    }
    if (!box.isValid() || !makeMedia())
        return false;
    // insert() replaces the value of an existing key, so a caller's AutoPublishSeconds wins over
    // this 0.
    QVariantMap all{{QStringLiteral("AutoPublishSeconds"), 0}};
    for (auto it = settings.begin(); it != settings.end(); ++it)
        all.insert(it.key(), it.value());
    folder = box.makeProgramFolder(all);
    if (folder.isEmpty()) {
        problem = QStringLiteral("no program folder");
        return false;
    }
    // Runs before the program starts, so what it writes is already there at startup. An empty
    // function skips the step.
    if (prepare && !prepare(folder)) {
        problem = QStringLiteral("the program folder could not be prepared");
        return false;
    }
    run = box.start(folder);
    if (!box.waitUntilServing(run)) {
        problem = QStringLiteral("the program does not serve:\n") + QString::fromUtf8(run->tail());
        return false;
    }
    const ProgramSandbox::Launch made = box.launch(folder, {QStringLiteral("--api-token")});
    apiToken = QString::fromUtf8(made.output).trimmed();
    // A zero exit code alone is not enough: output of 39 characters after trimming is refused, 40
    // is accepted.
    if (made.exitCode != 0 || apiToken.size() < 40) {
        problem = QStringLiteral("no token:\n") + QString::fromUtf8(made.describe());
        return false;
    }
    return true;
}

QString DashboardSession::pageUrl() const
{
    // The trailing slash lets callers append "api/v1/files" without a leading one.
    return QStringLiteral("http://127.0.0.1:%1/").arg(ProgramSandbox::setting(folder, QStringLiteral("ApiPort")).toInt());
}

int DashboardSession::httpPort() const
{
    return ProgramSandbox::setting(folder, QStringLiteral("httpport")).toInt();
}

QByteArray DashboardSession::apiText(const QString &pathAndQuery, const QByteArray &accept) const
{
    // With -f curl exits with an error on HTTP statuses of 400 and above, so a refused request
    // gives an empty result, not the error page.
    const ExternalTool::Result got = ExternalTool::run(
        QStringLiteral("curl"),
        {QStringLiteral("-sSf"), QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + apiToken,
         QStringLiteral("-H"), QStringLiteral("Accept: ") + QString::fromLatin1(accept), pageUrl() + pathAndQuery},
        kDeadlineMs);
    return got.succeeded() ? got.output : QByteArray();
}

QJsonObject DashboardSession::api(const QString &pathAndQuery) const
{
    // An empty or malformed body parses to a null document, whose object is empty.
    return QJsonDocument::fromJson(apiText(pathAndQuery)).object();
}

QJsonObject DashboardSession::publishedFile(const QString &name) const
{
    const QString path = films() + QLatin1Char('/') + name;
    // Encoding turns each "/" of the directory into %2F. Entries are compared by full path, so
    // "sub/clip.mp4" finds the file in the sub-directory.
    for (const QJsonValue file :
         api(QStringLiteral("api/v1/files?directory=") + QString::fromLatin1(QUrl::toPercentEncoding(films())))
             [QStringLiteral("files")].toArray()) {
        if (file[QStringLiteral("path")].toString() == path)
            return file.toObject();
    }
    return {};
}

bool DashboardSession::placeLoopbackInChina(const QString &folder)
{
    return writeLoopbackCountryDatabase(folder + QStringLiteral("/GeoIP.dat"), "CN");
}

bool DashboardSession::signIn(HeadlessChromium &browser)
{
    const QJsonObject navigated = browser.call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), pageUrl()}});
    // A failed call carries "error", while a page that could not be loaded is reported as
    // "errorText" in an otherwise normal answer.
    if (navigated.contains(QStringLiteral("error")) || navigated.contains(QStringLiteral("errorText"))) {
        problem = QString::fromUtf8(QJsonDocument(navigated).toJson());
        return false;
    }
    // The script yields false until the token field exists, so the wait goes on until the form is
    // there. requestSubmit() fires the submit event, which submit() would not.
    const QString typed = QStringLiteral(
        "(() => { const input = document.getElementById('token'); if (!input) return false;"
        " input.value = %1; input.form.requestSubmit(); return true; })()").arg(HeadlessChromium::literal(apiToken));
    if (browser.waitFor(typed, kDeadlineMs).isUndefined()
        || browser.waitFor(QStringLiteral("document.querySelector('.live:not(.closed)') !== null"), kDeadlineMs).isUndefined()) {
        problem = QStringLiteral("no sign-in: ") + browser.error() + QLatin1Char('\n') + QString::fromUtf8(browser.diagnostics());
        return false;
    }
    return true;
}
