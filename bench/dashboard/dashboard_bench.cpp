// The dashboard in headless Chromium over a running program with a large catalogue:
//   dashboard_bench URL TOKEN DIRECTORY ROUNDS
// Signs in, opens the files of DIRECTORY and prints one table: the first page shown, the next
// page (ROUNDS times) and the jump to the last page, each from the click until its rows are
// in the page, as the page's own clock measures it; the page's script heap and element count
// with its list shown; and the share of the page's main thread busy over ten seconds in
// which it only follows the live events (figures every second, files published).
#include "HeadlessChromium.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kDeadlineMs = 120000;
constexpr int kIdleMs = 10000;

QString js(const QString &text)
{
    return HeadlessChromium::literal(text);
}

// In the page: runs the action, then resolves with the milliseconds until the first row of
// the list is another one than before (or the list is there at all) and the pager says so;
// -1 when that did not happen in time.
const QString kTimed = QStringLiteral(R"((async () => {
  const first = () => document.querySelector('tr[data-path]')?.dataset.path ?? null;
  const before = first();
  const range = () => document.querySelector('.pager .range')?.textContent ?? '';
  const rangeBefore = range();
  const start = performance.now();
  (%1)();
  for (;;) {
    await new Promise((done) => requestAnimationFrame(done));
    if (first() !== null && first() !== before && range() !== rangeBefore)
      return performance.now() - start;
  }
})())");

// The next page, or the first one after the last.
const QString kNextOrFirst = QStringLiteral(
    "() => { const [first, , next] = document.querySelectorAll('.pager button'); (next.disabled ? first : next).click(); }");

double timed(HeadlessChromium &browser, const QString &action)
{
    return browser.evaluate(kTimed.arg(action), kDeadlineMs).toDouble(-1);
}

double metric(HeadlessChromium &browser, const QString &name)
{
    for (const QJsonValue entry : browser.call(QStringLiteral("Performance.getMetrics"))[QStringLiteral("metrics")].toArray()) {
        if (entry[QStringLiteral("name")].toString() == name)
            return entry[QStringLiteral("value")].toDouble();
    }
    return -1;
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

bool signIn(HeadlessChromium &browser, const QString &url, const QString &token)
{
    browser.call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}});
    const QString typed = QStringLiteral(
        "(() => { const input = document.getElementById('token'); if (!input) return false;"
        " input.value = %1; input.form.requestSubmit(); return true; })()").arg(js(token));
    return !browser.waitFor(typed, kDeadlineMs).isUndefined()
        && !browser.waitFor(QStringLiteral("document.querySelector('.live:not(.closed)') !== null"), kDeadlineMs).isUndefined();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: dashboard_bench URL TOKEN DIRECTORY ROUNDS\n");
        return 2;
    }
    const QString directory = args.at(3);
    const int rounds = args.at(4).toInt();
    HeadlessChromium browser;
    if (!browser.start(kDeadlineMs) || !signIn(browser, args.at(1), args.at(2))) {
        std::fprintf(stderr, "no sign-in: %s\n%s\n", qPrintable(browser.error()), browser.diagnostics().constData());
        return 1;
    }
    browser.call(QStringLiteral("Performance.enable"));

    const QString route = QStringLiteral("#/files?dir=") + QString::fromLatin1(QUrl::toPercentEncoding(directory));
    const double firstPage = timed(browser, QStringLiteral("() => { location.hash = %1; }").arg(js(route)));
    std::vector<double> next;
    for (int round = 0; round < rounds; ++round)
        next.push_back(timed(browser, kNextOrFirst));
    const double last = timed(browser, QStringLiteral("() => document.querySelector('.pager button:last-of-type').click()"));
    const QString range = browser.evaluate(QStringLiteral("document.querySelector('.pager .range').textContent")).toString();
    const int rows = browser.evaluate(QStringLiteral("document.querySelectorAll('tr[data-path]').length")).toInt();

    // Back to the first page, then ten seconds of following the events only.
    timed(browser, QStringLiteral("() => document.querySelector('.pager button').click()"));
    browser.call(QStringLiteral("HeapProfiler.collectGarbage"));
    const double heap = metric(browser, QStringLiteral("JSHeapUsedSize"));
    const double nodes = metric(browser, QStringLiteral("Nodes"));
    const double busyBefore = metric(browser, QStringLiteral("TaskDuration"));
    browser.evaluate(QStringLiteral("new Promise((done) => setTimeout(() => done(true), %1))").arg(kIdleMs), kIdleMs + kDeadlineMs);
    const double busy = metric(browser, QStringLiteral("TaskDuration")) - busyBefore;

    std::printf("| dashboard, files of one directory | figure |\n|---|---|\n");
    std::printf("| first page shown (rows: %d of the last page, pager: %s) | %.0f ms |\n", rows, qPrintable(range), firstPage);
    std::printf("| next page, p50 / p99 / max of %d | %.0f / %.0f / %.0f ms |\n", rounds, percentile(next, 0.5),
                percentile(next, 0.99), percentile(next, 1.0));
    std::printf("| jump to the last page | %.0f ms |\n", last);
    std::printf("| script heap with a page of files shown | %.1f MiB |\n", heap / (1024 * 1024));
    std::printf("| elements in the document | %.0f |\n", nodes);
    std::printf("| main thread busy while following the events for %d s | %.2f %% |\n", kIdleMs / 1000,
                100.0 * busy * 1000 / kIdleMs);
    return 0;
}
