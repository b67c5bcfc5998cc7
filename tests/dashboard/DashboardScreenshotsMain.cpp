// Renders every page of the dashboard, in English and in Chinese, into PNG files:
//   dashboard_screenshots OUTPUT_FOLDER
// The real program publishes the test films; a plain libtorrent session on loopback fetches
// two of them slowly and curl streams one over HTTP, so the transfer pages have rows and the
// online users page a peer and a viewer, placed in China by a country database that knows
// loopback only. Headless Chromium draws the pages. Run it in a private network namespace
// (scripts/screenshots).
#include "DashboardSession.h"
#include "EngineFixture.h"
#include "HeadlessChromium.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QUrl>

#include <libtorrent/torrent_handle.hpp>

#include <cstdio>

namespace {

constexpr int kDeadlineMs = 60000;
constexpr int kWidth = 1280;
constexpr int kHeight = 800;

QString js(const QString &text)
{
    return HeadlessChromium::literal(text);
}

// Lets the page's polls and events catch up before its picture is taken.
void settle(HeadlessChromium &browser, int ms)
{
    browser.evaluate(QStringLiteral("new Promise((done) => setTimeout(() => done(true), %1))").arg(ms), ms + kDeadlineMs);
}

bool say(bool done, const char *what)
{
    if (!done)
        std::fprintf(stderr, "%s\n", what);
    return done;
}

// The .torrent the program made for a file, by the end of its name.
QString torrentOf(const QString &folder, const QString &fileName)
{
    return QDir(folder + QStringLiteral("/torrents"))
        .entryInfoList({QLatin1Char('*') + fileName + QStringLiteral(".torrent")})
        .value(0)
        .filePath();
}

class Shooter
{
public:
    Shooter(DashboardSession &session, HeadlessChromium &browser, const QString &output, const QString &prefix)
        : session(session), browser(browser), output(output), prefix(prefix)
    {
    }

    void shoot(const QString &name)
    {
        const QString file = QStringLiteral("%1/dashboard-%2-%3.png").arg(output, prefix, name);
        if (!browser.screenshot(file, kWidth, kHeight))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    }

    // Shows the route, waits until ready is truthy (and a moment more), and takes the picture.
    void page(const QString &route, const QString &name, const QString &ready, int settleMs = 600)
    {
        browser.evaluate(QStringLiteral("location.hash = %1").arg(js(QStringLiteral("#/") + route)));
        if (browser.waitFor(ready, kDeadlineMs).isUndefined())
            std::fprintf(stderr, "%s: not ready (%s)\n", qPrintable(name), qPrintable(ready));
        settle(browser, settleMs);
        shoot(name);
    }

    void all()
    {
        const QString films = session.films();
        page(QStringLiteral("status"), QStringLiteral("1-status"),
             QStringLiteral("document.querySelector('[data-figure=peers]')?.textContent > '0'"
                            " && !document.querySelector('[data-figure=uploadRate]').textContent.startsWith('0 ')"), 1500);
        page(QStringLiteral("new"), QStringLiteral("2-new-directory"), QStringLiteral("document.querySelector('table.list tbody tr')"));
        page(QStringLiteral("files?dir=") + QString::fromLatin1(QUrl::toPercentEncoding(films)), QStringLiteral("3-directory"),
             QStringLiteral("document.querySelectorAll('tr[data-state=published]').length === 4"), 200);
        // The links of the first film in the box below the list.
        browser.click(QStringLiteral("tr[data-path=%1] td.name").arg(js(films + QLatin1Char('/') + DashboardSession::filmName)));
        browser.waitFor(QStringLiteral("document.querySelector('.link-box:not([hidden])')"), kDeadlineMs);
        settle(browser, 300);
        shoot(QStringLiteral("3-directory"));
        page(QStringLiteral("export"), QStringLiteral("4-export"), QStringLiteral("document.querySelector('form.export')"));
        page(QStringLiteral("requests"), QStringLiteral("5-user-requests"), QStringLiteral("document.querySelector('td.up')"), 2500);
        page(QStringLiteral("transfers"), QStringLiteral("6-transfers"), QStringLiteral("document.querySelector('td.progress')"), 2500);
        page(QStringLiteral("peers"), QStringLiteral("7-online-users"), QStringLiteral("document.querySelector('td.ip img.flag')"), 2500);
        page(QStringLiteral("options"), QStringLiteral("8-options"), QStringLiteral("document.getElementById('http-port')?.value"));
    }

private:
    DashboardSession &session;
    HeadlessChromium &browser;
    QString output;
    QString prefix;
};

// The sign-in page, then every page after signing in.
bool shootLanguage(DashboardSession &session, const QString &output, const QString &prefix, const QString &language)
{
    HeadlessChromium browser;
    if (!say(browser.start(kDeadlineMs, language), "the browser did not start"))
        return false;
    browser.call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), session.pageUrl()}});
    browser.waitFor(QStringLiteral("document.getElementById('token')"), kDeadlineMs);
    Shooter shooter(session, browser, output, prefix);
    shooter.shoot(QStringLiteral("0-sign-in"));
    if (!say(session.signIn(browser), qPrintable(session.error())))
        return false;
    shooter.all();
    return true;
}

bool publish(DashboardSession &session)
{
    HeadlessChromium browser;
    if (!say(browser.start(kDeadlineMs), "the browser did not start") || !say(session.signIn(browser), qPrintable(session.error())))
        return false;
    browser.evaluate(QStringLiteral("location.hash = '#/new'"));
    browser.waitFor(QStringLiteral("document.getElementById('new-directory')"), kDeadlineMs);
    browser.evaluate(QStringLiteral("document.getElementById('new-directory').value = %1;"
                                    " document.querySelector('form.new-directory').requestSubmit()")
                         .arg(js(session.films())));
    return say(!browser.waitFor(QStringLiteral("document.querySelectorAll('tr[data-state=published]').length === 4"), 5 * kDeadlineMs)
                    .isUndefined(),
               "the films were not published");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (application.arguments().size() != 2) {
        std::fprintf(stderr, "usage: dashboard_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString output = QDir(application.arguments().at(1)).absolutePath();
    QDir().mkpath(output);

    // A short folder name, so the pictures show whole paths where there is room for them.
    DashboardSession session(QDir::tempPath());
    if (!say(session.start({}, DashboardSession::placeLoopbackInChina), qPrintable(session.error())) || !publish(session))
        return 1;

    // Two films fetched slowly by a peer, and one streamed slowly to an HTTP client.
    PlainSession downloader;
    QList<lt::torrent_handle> downloads;
    const QString folder = session.programFolder();
    const int peerPort = ProgramSandbox::setting(folder, QStringLiteral("port")).toInt();
    for (const QString &name : {DashboardSession::largeName, DashboardSession::filmName}) {
        lt::torrent_handle handle = downloader.download(torrentOf(folder, name), session.sandbox().path(QStringLiteral("fetched")), peerPort);
        handle.set_download_limit(name == DashboardSession::largeName ? 300 * 1024 : 8 * 1024);
        downloads.append(handle);
    }
    const QString viewed = session.publishedFile(DashboardSession::largeName)[QStringLiteral("httpUrl")].toString();
    QProcess viewer;
    viewer.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--limit-rate"), QStringLiteral("200k"),
                                          QStringLiteral("-o"), QStringLiteral("/dev/null"), viewed});

    const bool shot = shootLanguage(session, output, QStringLiteral("en"), QStringLiteral("en-US"))
                   && shootLanguage(session, output, QStringLiteral("zh"), QStringLiteral("zh-CN"));
    viewer.kill();
    viewer.waitForFinished();
    return shot ? 0 : 1;
}
