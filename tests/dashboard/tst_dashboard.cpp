#include "DashboardSession.h"
#include "HeadlessChromium.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kDeadlineMs = 60000;

QString js(const QString &text)
{
    return HeadlessChromium::literal(text);
}

// The row of a file in the files page, by its path.
QString rowOf(const QString &path)
{
    return QStringLiteral("tr[data-path=%1]").arg(js(path));
}

// Records, for every row of the files page, each state text it showed and each percentage
// its hashing bar showed, in order, from now on; a reload of the page would lose it.
const QString kRecorder = QStringLiteral(R"((() => {
  window.zrimSeen = {};
  const look = () => {
    for (const row of document.querySelectorAll('tr[data-path]')) {
      const seen = window.zrimSeen[row.dataset.path] ??= {states: [], percents: [], element: row};
      const state = row.querySelector('td.state span').textContent;
      if (seen.states.at(-1) !== state)
        seen.states.push(state);
      const bar = row.querySelector('td.state .bar');
      const percent = bar.hidden ? null : row.querySelector('progress').value;
      if (percent !== null && seen.percents.at(-1) !== percent)
        seen.percents.push(percent);
      seen.sameRow = seen.element === row;
    }
  };
  new MutationObserver(look).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
  return true;
})())");

} // namespace

// The dashboard in Debian's Chromium over the real program: sign-in, a folder published and
// watched live, links copied and played, the export, the options' checks, the Chinese page,
// and the removal; names that look like markup stay text all along.
class TestDashboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void wrongTokenIsRefused();
    void signInKeepsTheTokenInTheTab();
    void publishedRowsTurnPublicedLive();
    void namesShowAsText();
    void copiedLinkPlaysInAVideo();
    void playButtonPlaysTheChosenFile();
    void viewersShowWithTheirFileAndFlag();
    void exportSavesTheLinksFile();
    void optionsSayWhatTheyRefuse();
    void chinesePagesUseTheWindowsTexts();
    void removedDirectoryLeavesThePage();

private:
    QString path(const QString &relative) const { return session->films() + QLatin1Char('/') + relative; }
    QString text(const QString &selector);
    void show(const QString &route);

    std::unique_ptr<DashboardSession> session;
    std::unique_ptr<HeadlessChromium> browser;
};

void TestDashboard::initTestCase()
{
    session = std::make_unique<DashboardSession>();
    if (!session->start({}, DashboardSession::placeLoopbackInChina)) {
        if (session->error().contains(QLatin1String("missing")))
            QSKIP(qPrintable(session->error()));
        QFAIL(qPrintable(session->error()));
    }
    browser = std::make_unique<HeadlessChromium>();
    QVERIFY2(browser->start(kDeadlineMs, QStringLiteral("en-US")), qPrintable(browser->error()));
    for (const char *domain : {"Page.enable", "Runtime.enable"})
        QVERIFY(!browser->call(QLatin1String(domain)).contains(QStringLiteral("error")));
    // A page without the focus may not read the clipboard.
    browser->call(QStringLiteral("Emulation.setFocusEmulationEnabled"), {{QStringLiteral("enabled"), true}});
}

void TestDashboard::cleanupTestCase()
{
    if (!browser)
        return;
    // No page script raised an alert, a confirmation or any other dialog, and none threw.
    QCOMPARE(browser->events(QStringLiteral("Page.javascriptDialogOpening")).size(), 0);
    QByteArray thrown;
    for (const QJsonObject &exception : browser->events(QStringLiteral("Runtime.exceptionThrown")))
        thrown += QJsonDocument(exception).toJson(QJsonDocument::Compact) + '\n';
    QVERIFY2(thrown.isEmpty(), thrown.constData());
}

QString TestDashboard::text(const QString &selector)
{
    return browser->evaluate(QStringLiteral("document.querySelector(%1)?.textContent ?? null").arg(js(selector))).toString();
}

void TestDashboard::show(const QString &route)
{
    browser->evaluate(QStringLiteral("location.hash = %1").arg(js(QStringLiteral("#/") + route)));
}

void TestDashboard::wrongTokenIsRefused()
{
    QVERIFY(!browser->call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), session->pageUrl()}})
                 .contains(QStringLiteral("error")));
    QVERIFY(!browser->waitFor(QStringLiteral("document.getElementById('token')"), kDeadlineMs).isUndefined());
    browser->evaluate(QStringLiteral("document.getElementById('token').value = 'not the token';"
                                     " document.querySelector('form.sign-in').requestSubmit()"));
    QCOMPARE(browser->waitFor(QStringLiteral("document.querySelector('.sign-in .problem').textContent"), kDeadlineMs)
                 .toString(),
             QStringLiteral("Wrong token"));
    QCOMPARE(browser->evaluate(QStringLiteral("sessionStorage.length")).toInt(), 0);
}

void TestDashboard::signInKeepsTheTokenInTheTab()
{
    QVERIFY2(session->signIn(*browser), qPrintable(session->error()));
    QCOMPARE(browser->evaluate(QStringLiteral("sessionStorage.getItem('zrimApiToken')")).toString(), session->token());
    QCOMPARE(browser->evaluate(QStringLiteral("localStorage.length")).toInt(), 0);
    QVERIFY(!browser->evaluate(QStringLiteral("location.href")).toString().contains(session->token()));
    QCOMPARE(text(QStringLiteral("header h1 .version")), QStringLiteral("1.2.0"));

    // A reload of the tab keeps the sign-in: the token is the tab's until it closes.
    browser->call(QStringLiteral("Page.reload"));
    QVERIFY(!browser->waitFor(QStringLiteral("document.querySelector('.live:not(.closed)') !== null"), kDeadlineMs)
                 .isUndefined());
    QVERIFY(!browser->waitFor(QStringLiteral("document.querySelector('[data-figure=files]')?.textContent === '0 / 0 pcs'"),
                              kDeadlineMs)
                 .isUndefined());
}

void TestDashboard::publishedRowsTurnPublicedLive()
{
    QVERIFY(browser->evaluate(kRecorder).toBool());
    const qsizetype navigations = browser->events(QStringLiteral("Page.frameNavigated")).size();
    show(QStringLiteral("new"));
    QVERIFY(!browser->waitFor(QStringLiteral("document.activeElement?.id === 'new-directory'"), kDeadlineMs).isUndefined());
    // A path that is no directory is refused with the reason, and the page stays.
    const QString missing = session->films() + QStringLiteral("-missing");
    browser->evaluate(QStringLiteral("document.getElementById('new-directory').value = %1;"
                                     " document.querySelector('form.new-directory').requestSubmit()")
                          .arg(js(missing)));
    QCOMPARE(browser->waitFor(QStringLiteral("document.querySelector('.answer.problem')?.textContent"), kDeadlineMs).toString(),
             QStringLiteral("Not a directory: ") + missing);
    QVERIFY(browser->evaluate(QStringLiteral("location.hash")).toString().startsWith(QStringLiteral("#/new")));
    browser->evaluate(QStringLiteral("document.getElementById('new-directory').value = %1;"
                                     " document.querySelector('form.new-directory').requestSubmit()")
                          .arg(js(session->films())));

    // The publication opens the directory's files, which turn "Publiced" one after the other
    // as the events tell, in the rows they were shown in.
    const QStringList files{path(DashboardSession::filmName), path(DashboardSession::markupName),
                            path(DashboardSession::clipPath), path(DashboardSession::largeName)};
    const QString allPublished = QStringLiteral(
        "(() => { const rows = [...document.querySelectorAll('tr[data-path]')];"
        " return rows.length === 4 && rows.every((row) => row.dataset.state === 'published'"
        " && row.querySelector('td.hash').textContent.length === 40); })()");
    QVERIFY2(!browser->waitFor(allPublished, 3 * kDeadlineMs).isUndefined(), session->program()->tail().constData());
    const QJsonObject seen = browser->evaluate(QStringLiteral(
        "Object.fromEntries(Object.entries(window.zrimSeen).map(([k, v]) => [k, {states: v.states, percents: v.percents, sameRow: v.sameRow}]))"))
        .toObject();
    QCOMPARE(seen.keys().size(), 4);
    for (const QString &file : files) {
        const QJsonObject record = seen[file].toObject();
        QVERIFY2(record[QStringLiteral("sameRow")].toBool(), qPrintable(file));
        QCOMPARE(record[QStringLiteral("states")].toArray().last().toString(), QStringLiteral("Publiced"));
    }
    // The large file was seen waiting with its bar part-way, then published.
    const QJsonObject large = seen[path(DashboardSession::largeName)].toObject();
    QCOMPARE(large[QStringLiteral("states")].toArray(), (QJsonArray{QStringLiteral("Public..."), QStringLiteral("Publiced")}));
    bool partWay = false;
    for (const QJsonValue percent : large[QStringLiteral("percents")].toArray())
        partWay = partWay || (percent.toInt() > 0 && percent.toInt() < 100);
    QVERIFY2(partWay, QJsonDocument(large).toJson().constData());

    // All of it without loading the page again: the hash changed, the document stayed.
    QCOMPARE(browser->events(QStringLiteral("Page.frameNavigated")).size(), navigations);
    QCOMPARE(browser->evaluate(QStringLiteral("new URLSearchParams(location.hash.split('?')[1]).get('dir')")).toString(),
             session->films());
    // The directory is in the navigation, by its name.
    QCOMPARE(browser->waitFor(QStringLiteral("document.querySelector('nav .directories a')?.textContent"), kDeadlineMs).toString(),
             QStringLiteral("films"));
}

void TestDashboard::namesShowAsText()
{
    // The name that is a tag with a script is the text of its cell: no element was made of
    // it and nothing ran (no dialog, checked at the end).
    const QString markup = DashboardSession::markupName;
    QCOMPARE(text(rowOf(path(markup)) + QStringLiteral(" td.name")), markup);
    QCOMPARE(browser->evaluate(QStringLiteral("document.querySelectorAll('img:not(.flag)').length")).toInt(), 0);
    show(QStringLiteral("transfers"));
    QCOMPARE(browser->waitFor(QStringLiteral("[...document.querySelectorAll('td.name')].map((cell) => cell.textContent)"
                                             ".find((name) => name.endsWith(%1))").arg(js(markup)),
                              kDeadlineMs)
                 .toString(),
             path(markup));
    QCOMPARE(browser->evaluate(QStringLiteral("document.querySelectorAll('img:not(.flag)').length")).toInt(), 0);
    QCOMPARE(text(QStringLiteral("tr td.status")), QStringLiteral("Seeding"));

    // Had markup got in all the same, the page's policy would stop it: an inline script does
    // not run, and a picture from another origin is not fetched.
    browser->evaluate(QStringLiteral(
        "(() => { window.zrimViolations = []; window.zrimRan = false;"
        " document.addEventListener('securitypolicyviolation', (e) => window.zrimViolations.push(e.effectiveDirective));"
        " const script = document.createElement('script'); script.textContent = 'window.zrimRan = true'; document.body.append(script);"
        " const picture = document.createElement('img'); picture.src = 'http://127.0.0.2:9/x.png'; document.body.append(picture);"
        " return true; })()"));
    const QJsonValue stopped = browser->waitFor(
        QStringLiteral("window.zrimViolations.length >= 2 && [...window.zrimViolations].sort()"), kDeadlineMs);
    QCOMPARE(stopped.toArray(), (QJsonArray{QStringLiteral("img-src"), QStringLiteral("script-src-elem")}));
    QCOMPARE(browser->evaluate(QStringLiteral("window.zrimRan")).toBool(), false);
    browser->evaluate(QStringLiteral("document.querySelectorAll('body > script, body > img').forEach((e) => e.remove())"));
}

void TestDashboard::copiedLinkPlaysInAVideo()
{
    const QString origin = session->pageUrl().chopped(1);
    const QJsonObject granted = browser->call(
        QStringLiteral("Browser.grantPermissions"),
        {{QStringLiteral("origin"), origin},
         {QStringLiteral("permissions"), QJsonArray{QStringLiteral("clipboardReadWrite"), QStringLiteral("clipboardSanitizedWrite")}}},
        kDeadlineMs, true);
    QVERIFY2(!granted.contains(QStringLiteral("error")), QJsonDocument(granted).toJson().constData());
    show(QStringLiteral("files?dir=") + QString::fromLatin1(QUrl::toPercentEncoding(session->films())));
    const QString film = path(DashboardSession::filmName);
    const QString button = rowOf(film) + QStringLiteral(" button[data-link=http]");
    QVERIFY(!browser->waitFor(QStringLiteral("document.querySelector(%1)?.disabled === false").arg(js(button)), kDeadlineMs)
                 .isUndefined());
    QVERIFY2(browser->click(button), qPrintable(browser->error()));

    // The clipboard holds the file's HTTP link as the export writes it.
    const QString copied = browser->waitFor(QStringLiteral("navigator.clipboard.readText()"), kDeadlineMs).toString();
    const QString expected =
        session->publishedFile(DashboardSession::filmName)[QStringLiteral("links")][QStringLiteral("http")].toString();
    QVERIFY(expected.startsWith(QStringLiteral("http://127.0.0.1:%1/").arg(session->httpPort())));
    QVERIFY(expected.endsWith(QStringLiteral("/films_a film.mp4")));
    QCOMPARE(copied, expected);
    QCOMPARE(text(QStringLiteral(".notice:last-child")), QStringLiteral("Copied: ") + expected);

    // The page's policy lets a video play from the links' server, and the copied link plays.
    QVERIFY(browser->evaluate(QStringLiteral(
        "(async () => { const video = document.createElement('video'); video.id = 'copied'; video.muted = true;"
        " video.src = await navigator.clipboard.readText(); document.body.append(video); await video.play(); return true; })()"),
        kDeadlineMs).toBool());
    QVERIFY2(!browser->waitFor(QStringLiteral("document.getElementById('copied').currentTime > 1.5"), kDeadlineMs).isUndefined(),
             qPrintable(browser->error()));
    browser->evaluate(QStringLiteral("document.getElementById('copied').remove()"));
}

void TestDashboard::playButtonPlaysTheChosenFile()
{
    const QString film = path(DashboardSession::filmName);
    QVERIFY2(browser->click(rowOf(film) + QStringLiteral(" td.name")), qPrintable(browser->error()));
    QCOMPARE(browser->waitFor(QStringLiteral("document.querySelector('.link-box:not([hidden]) .chosen')?.textContent"), kDeadlineMs)
                 .toString(),
             film);
    QVERIFY(browser->evaluate(QStringLiteral("document.getElementById('link-zrim').value")).toString().startsWith(QStringLiteral("zrim://")));
    QVERIFY2(browser->click(QStringLiteral(".player button")), qPrintable(browser->error()));
    QVERIFY2(!browser->waitFor(QStringLiteral("document.querySelector('.player video').currentTime > 1.5"), kDeadlineMs).isUndefined(),
             QJsonDocument(browser->evaluate(QStringLiteral(
                 "(() => { const v = document.querySelector('.player video'); return {time: v.currentTime, paused: v.paused,"
                 " error: v.error?.message ?? '', src: v.src, ready: v.readyState, notices: document.querySelector('.notices').textContent}; })()"))
                 .toObject()).toJson().constData());
    browser->evaluate(QStringLiteral("document.querySelector('.player video').pause()"));
}

void TestDashboard::viewersShowWithTheirFileAndFlag()
{
    // A slow download of the large film over HTTP is a viewer for as long as it lasts.
    const QString large = path(DashboardSession::largeName);
    const QString link = session->publishedFile(DashboardSession::largeName)[QStringLiteral("httpUrl")].toString();
    QVERIFY(!link.isEmpty());
    QProcess viewer;
    viewer.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--limit-rate"), QStringLiteral("100k"),
                                          QStringLiteral("-o"), QStringLiteral("/dev/null"), link});
    QVERIFY(viewer.waitForStarted());

    show(QStringLiteral("peers"));
    const QString row = QStringLiteral("[...document.querySelectorAll('table.viewers tbody tr')].find((row) =>"
                                       " row.querySelector('td.file').title === %1)").arg(js(large));
    QVERIFY2(!browser->waitFor(row, kDeadlineMs).isUndefined(), session->program()->tail().constData());
    QCOMPARE(browser->evaluate(row + QStringLiteral(".querySelector('td.ip').textContent")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(browser->evaluate(row + QStringLiteral(".querySelector('td.ip img.flag').alt")).toString(), QStringLiteral("cn"));
    QCOMPARE(browser->evaluate(row + QStringLiteral(".querySelector('td.file .leaf').textContent")).toString(),
             DashboardSession::largeName);

    // The transfer list says what HTTP sent of the file. (Its rate may read 0 for a while: a
    // slow reader's socket buffers hold seconds of its data, sent at once.)
    show(QStringLiteral("transfers"));
    const QString sent = QStringLiteral("[...document.querySelectorAll('tbody tr')].find((row) =>"
                                        " row.querySelector('td.name').title === %1)?.querySelector('td.http').textContent")
                             .arg(js(large));
    QVERIFY(browser->waitFor(sent, kDeadlineMs).toString().contains(QStringLiteral(" sent)")));
    show(QStringLiteral("status"));
    QVERIFY(!browser->waitFor(QStringLiteral("Number(document.querySelector('[data-figure=viewers]')?.textContent) >= 1"), kDeadlineMs)
                 .isUndefined());

    // Once it ends, it leaves the list.
    viewer.kill();
    viewer.waitForFinished();
    show(QStringLiteral("peers"));
    QVERIFY(!browser->waitFor(QStringLiteral("document.querySelector('table.viewers') && !(%1)").arg(row), kDeadlineMs).isUndefined());
}

void TestDashboard::exportSavesTheLinksFile()
{
    QTemporaryDir downloads;
    QVERIFY(downloads.isValid());
    const QJsonObject allowed = browser->call(QStringLiteral("Browser.setDownloadBehavior"),
                                              {{QStringLiteral("behavior"), QStringLiteral("allow")},
                                               {QStringLiteral("downloadPath"), downloads.path()}},
                                              kDeadlineMs, true);
    QVERIFY2(!allowed.contains(QStringLiteral("error")), QJsonDocument(allowed).toJson().constData());
    show(QStringLiteral("export"));
    QVERIFY2(browser->click(QStringLiteral("input[name=link-type][value=magnet]")), qPrintable(browser->error()));
    QVERIFY2(browser->click(QStringLiteral("form.export button[type=submit]")), qPrintable(browser->error()));

    const QString saved = downloads.filePath(QStringLiteral("R2EDizez.txt"));
    const QByteArray expected = session->apiText(QStringLiteral("api/v1/links?type=magnet"), "text/plain");
    // The browser makes the file before it has written it.
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(saved).size() >= expected.size(); }, kDeadlineMs));
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray lines = file.readAll();
    QCOMPARE(lines, expected);
    QCOMPARE(lines.count("\r\n"), 4);
    QVERIFY(lines.contains(("&dn=films_" + DashboardSession::markupName + "\r\n").toUtf8()));
    QCOMPARE(browser->waitFor(QStringLiteral("document.querySelector('.notice:last-child')?.textContent"), kDeadlineMs).toString(),
             QStringLiteral("4 links exported to R2EDizez.txt"));
}

void TestDashboard::optionsSayWhatTheyRefuse()
{
    show(QStringLiteral("options"));
    QVERIFY(!browser->waitFor(QStringLiteral("document.getElementById('http-port')?.value === '%1'").arg(session->httpPort()),
                              kDeadlineMs)
                 .isUndefined());
    // A domain without a dot is refused with the window's text, and nothing is stored.
    QVERIFY2(browser->click(QStringLiteral("#use-domain")), qPrintable(browser->error()));
    QCOMPARE(browser->evaluate(QStringLiteral("document.getElementById('ip-address').disabled")).toBool(), true);
    browser->evaluate(QStringLiteral("document.getElementById('domain-name').value = 'nodot';"
                                     " document.getElementById('connections-limit').value = '30'"));
    QVERIFY2(browser->click(QStringLiteral("form.options button[type=submit]")), qPrintable(browser->error()));
    QCOMPARE(browser->waitFor(QStringLiteral("document.querySelector('.alert:not([hidden]) .text')?.textContent"), kDeadlineMs)
                 .toString(),
             QStringLiteral("Domain Name format error"));
    QCOMPARE(session->api(QStringLiteral("api/v1/options"))[QStringLiteral("connectionsLimit")].toInt(), 20);

    // With the address chosen again the limit is applied, and the status page shows it.
    QVERIFY2(browser->click(QStringLiteral("#use-ip")), qPrintable(browser->error()));
    QVERIFY2(browser->click(QStringLiteral("form.options button[type=submit]")), qPrintable(browser->error()));
    QCOMPARE(browser->waitFor(QStringLiteral("document.querySelector('form.options .answer')?.textContent"), kDeadlineMs).toString(),
             QStringLiteral("The options are applied."));
    QVERIFY(browser->evaluate(QStringLiteral("document.querySelector('.alert').hidden")).toBool());
    QCOMPARE(session->api(QStringLiteral("api/v1/options"))[QStringLiteral("connectionsLimit")].toInt(), 30);
    show(QStringLiteral("status"));
    QCOMPARE(browser->waitFor(QStringLiteral("document.querySelector('[data-figure=connectionsLimit]')?.textContent"), kDeadlineMs)
                 .toString(),
             QStringLiteral("30 pcs"));
}

void TestDashboard::chinesePagesUseTheWindowsTexts()
{
    HeadlessChromium chinese;
    QVERIFY2(chinese.start(kDeadlineMs, QStringLiteral("zh-CN")), qPrintable(chinese.error()));
    QVERIFY(!chinese.call(QStringLiteral("Runtime.enable")).contains(QStringLiteral("error")));
    QVERIFY2(session->signIn(chinese), qPrintable(session->error()));
    QCOMPARE(chinese.evaluate(QStringLiteral("navigator.languages[0]")).toString(), QStringLiteral("zh-CN"));
    QCOMPARE(chinese.evaluate(QStringLiteral("document.documentElement.lang")).toString(), QStringLiteral("zh-CN"));
    QCOMPARE(chinese.evaluate(QStringLiteral("document.querySelector('nav a').textContent")).toString(), QStringLiteral("状态信息"));
    QCOMPARE(chinese.waitFor(QStringLiteral("document.querySelector('[data-figure=files]')?.textContent"), kDeadlineMs).toString(),
             QStringLiteral("4 / 4 个"));
    chinese.evaluate(QStringLiteral("location.hash = %1").arg(js(QStringLiteral("#/files?dir=") + session->films())));
    QCOMPARE(chinese.waitFor(QStringLiteral("document.querySelector('tr[data-state=published] td.state span')?.textContent"),
                             kDeadlineMs)
                 .toString(),
             QStringLiteral("已发布"));
    QCOMPARE(chinese.evaluate(QStringLiteral("document.querySelector('th.hash').textContent")).toString(), QStringLiteral("哈希值"));

    // Every text of every page has its translation: the page says on its console which one
    // lacks it.
    for (const QString &route : {QStringLiteral("directories"), QStringLiteral("export"), QStringLiteral("requests"),
                                QStringLiteral("transfers"), QStringLiteral("peers"), QStringLiteral("options"),
                                QStringLiteral("status")}) {
        chinese.evaluate(QStringLiteral("location.hash = %1").arg(js(QStringLiteral("#/") + route)));
        QVERIFY(!chinese.waitFor(QStringLiteral("document.querySelector('main h2')?.textContent"), kDeadlineMs).isUndefined());
    }
    chinese.waitFor(QStringLiteral("new Promise((done) => setTimeout(() => done(true), 500))"), kDeadlineMs);
    QByteArray untranslated;
    for (const QJsonObject &message : chinese.events(QStringLiteral("Runtime.consoleAPICalled"))) {
        if (message[QStringLiteral("type")].toString() == QLatin1String("warning"))
            untranslated += QJsonDocument(message[QStringLiteral("args")].toArray()).toJson(QJsonDocument::Compact) + '\n';
    }
    QVERIFY2(untranslated.isEmpty(), untranslated.constData());
}

void TestDashboard::removedDirectoryLeavesThePage()
{
    show(QStringLiteral("directories"));
    const QString remove = QStringLiteral("button.danger");
    QVERIFY(!browser->waitFor(QStringLiteral("document.querySelector('button.danger') !== null"), kDeadlineMs).isUndefined());
    // The first click only asks again; the second removes.
    QVERIFY2(browser->click(remove), qPrintable(browser->error()));
    QCOMPARE(text(remove), QStringLiteral("Really delete?"));
    QCOMPARE(session->api(QStringLiteral("api/v1/directories"))[QStringLiteral("directories")].toArray().size(), 1);
    QVERIFY2(browser->click(remove), qPrintable(browser->error()));
    QVERIFY(!browser->waitFor(QStringLiteral("document.querySelectorAll('table.list tbody tr').length === 0"
                                             " && document.querySelectorAll('nav .directories li').length === 0"),
                              kDeadlineMs)
                 .isUndefined());
    QCOMPARE(session->api(QStringLiteral("api/v1/directories"))[QStringLiteral("directories")].toArray().size(), 0);
    QVERIFY(!browser->evaluate(QStringLiteral("document.querySelector('.empty').hidden")).toBool());
    QVERIFY(!browser->waitFor(QStringLiteral("document.querySelector('.notice')?.textContent.startsWith('Removed ')"), kDeadlineMs)
                 .isUndefined());
}

QTEST_GUILESS_MAIN(TestDashboard)
#include "tst_dashboard.moc"
