/*
 * Turns a request into an ApiAction by finding its path and method in a table of handlers. A
 * handler reads parameters and body first and answers 400 itself when they are wrong. Otherwise it
 * mostly returns a job made by ask(): the first half fetches a value on the core's thread, the
 * second renders it on the listener's. The handlers share no changing state; what a job needs is
 * copied into its lambdas, because it runs after the handler has returned.
 */
#include "webapi/ApiRoutes.h"

#include "core/SourceServerCore.h"
#include "webapi/ApiJson.h"
#include "webapi/MetricsPage.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <array>
#include <memory>

namespace {

using Handler = ApiAction (*)(const ApiRequest &request);

// One row of the table. A path that takes several methods has a row for each of them.
struct Route
{
    const char *method;
    const char *path;
    Handler handler;
};

// Wraps a finished answer: no events stream, and an empty job that must not be called.
ApiAction answer(ApiResponse response)
{
    return {std::move(response), false, {}};
}

ApiAction badRequest(const QString &text)
{
    return answer(ApiResponse::error(400, text));
}

// A job whose result is a plain value of the core, rendered on the listener's thread.
template <typename Work, typename Render>
ApiAction ask(Work work, Render render)
{
    ApiAction action;
    action.job = [work, render](SourceServerCore &core, const CoreReply &reply) {
        // Held by a shared pointer because a std::function copies what it captures: copying the
        // reply then copies a pointer and not a long list.
        auto value = std::make_shared<decltype(work(core))>(work(core));
        // render gets the value alone and not the core, since it runs on the other thread.
        reply([value, render] { return render(*value); });
    };
    return action;
}

// The caller chooses the failure status, as the result itself tells only success and a text. That
// text becomes the error or the message.
ApiResponse coreAnswer(const CoreAnswer &result, unsigned failure, const QString &path)
{
    if (!result.success)
        return ApiResponse::error(failure, result.text);
    return ApiResponse::json({{QStringLiteral("path"), path}, {QStringLiteral("message"), result.text}});
}

// The body's object; an empty text when it is one, else why not.
QString readBody(const ApiRequest &request, QJsonObject &object)
{
    // Measured on the raw text before parsing, so the parser never sees a body that nests too
    // deep. Eight levels pass, nine are refused.
    if (ApiRoutes::jsonDepth(request.body) > ApiRoutes::maxJsonDepth)
        return QStringLiteral("The body nests deeper than %1 levels").arg(ApiRoutes::maxJsonDepth);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    // A body that is valid JSON but an array at the top is refused too.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QStringLiteral("The body must be a JSON object");
    object = document.object();
    return {};
}

// The body's "path": an absolute directory, cleaned.
QString readPath(const ApiRequest &request, QString &path)
{
    QJsonObject object;
    if (QString problem = readBody(request, object); !problem.isEmpty())
        return problem;
    const QJsonValue value = object.value(QStringLiteral("path"));
    // A missing path gives an undefined value, which is no string, so it gets the same answer as a
    // wrong type.
    if (!value.isString() || !QDir::isAbsolutePath(value.toString()))
        return QStringLiteral("path must be an absolute path");
    // Brings different spellings to one form: "/srv/a/../b/" becomes "/srv/b".
    path = QDir::cleanPath(value.toString());
    return {};
}

// offset (from 0) and limit (1 to maxPageLimit, default 100); an empty text when both are
// valid.
QString readPage(const ApiRequest &request, int &offset, int &limit)
{
    bool offsetValid = false;
    bool limitValid = false;
    // toInt() gives 0 for text that is no number or does not fit an int, so only the flag tells a
    // bad offset from a real 0. The defaults stand in for absent parameters; "offset=" is an
    // error.
    offset = request.parameter(QStringLiteral("offset"), QStringLiteral("0")).toInt(&offsetValid);
    limit = request.parameter(QStringLiteral("limit"), QStringLiteral("100")).toInt(&limitValid);
    if (!offsetValid || offset < 0)
        return QStringLiteral("offset must be a whole number from 0");
    if (!limitValid || limit < 1 || limit > ApiRoutes::maxPageLimit)
        return QStringLiteral("limit must be a whole number from 1 to %1").arg(ApiRoutes::maxPageLimit);
    return {};
}

// {"total", "offset", "limit", what more writes, then name: the items from..from+limit
// that there are}.
template <typename Items, typename Write>
ApiResponse listPage(int total, int offset, int limit, std::string_view name, const Items &items, qsizetype from,
                     Write write, const std::function<void(JsonWriter &)> &more = {})
{
    JsonWriter out;
    out.beginObject().field("total", total).field("offset", offset).field("limit", limit);
    // Calling an empty std::function would throw, and callers with nothing to add leave it empty.
    if (more)
        more(out);
    out.key(name).beginArray();
    // With 250 items and a limit of 100, from 200 gives the end 250 and writes 50 items. From 300
    // the end is still 250, so the loop does not run and the list is empty, which is no error.
    const qsizetype end = std::min<qsizetype>(qsizetype(items.size()), from + limit);
    for (qsizetype i = from; i < end; ++i)
        write(out, items[std::size_t(i)]);
    out.endArray().endObject();
    // The writer has already made the JSON text, so it goes out as it is under the JSON content
    // type.
    return ApiResponse::text(out.text(), "application/json");
}

ApiAction status(const ApiRequest &)
{
    // The pair makes one value of the two, as ask() carries a single result across.
    return ask([](SourceServerCore &core) { return std::make_pair(core.status(), QCoreApplication::applicationVersion()); },
               [](const std::pair<StatusFigures, QString> &figures) {
                   return ApiResponse::json(ApiJson::status(figures.first, figures.second));
               });
}

ApiAction listDirectories(const ApiRequest &)
{
    return ask([](SourceServerCore &core) { return core.directories(); },
               [](const QList<DirectoryEntry> &entries) {
                   QJsonArray array;
                   for (const DirectoryEntry &entry : entries)
                       array.append(ApiJson::directory(entry));
                   return ApiResponse::json({{QStringLiteral("directories"), array}});
               });
}

// A change of one directory: publish, update or remove.
template <typename Change>
ApiAction changeDirectory(const ApiRequest &request, Change change)
{
    QString path;
    if (const QString problem = readPath(request, path); !problem.isEmpty())
        return badRequest(problem);
    // Here the answer is already made on the core's thread, because its status can depend on
    // further questions to the core. The render step only passes it on.
    return ask([path, change](SourceServerCore &core) { return change(core, path); },
               [path](const ApiResponse &response) { return response; });
}

ApiAction publishDirectory(const ApiRequest &request)
{
    return changeDirectory(request, [](SourceServerCore &core, const QString &path) {
        return coreAnswer(core.publishDirectory(path), 400, path);
    });
}

ApiAction updateDirectory(const ApiRequest &request)
{
    return changeDirectory(request, [](SourceServerCore &core, const QString &path) {
        // The status counts only if the update fails: 400 for a directory that is public, 404 for
        // one that is not.
        return coreAnswer(core.updateDirectory(path), core.isPublicDirectory(path) ? 400 : 404, path);
    });
}

ApiAction removeDirectory(const ApiRequest &request)
{
    return changeDirectory(request, [](SourceServerCore &core, const QString &path) {
        return coreAnswer(core.removeDirectory(path), 404, path);
    });
}

ApiAction files(const ApiRequest &request)
{
    int offset = 0;
    int limit = 0;
    if (const QString problem = readPage(request, offset, limit); !problem.isEmpty())
        return badRequest(problem);
    const QString stateText = request.parameter(QStringLiteral("state"));
    const std::optional<FileEntry::State> state = ApiJson::stateFromName(stateText);
    // An absent or empty state means no filter, so only a text that names no state is an error.
    if (!stateText.isEmpty() && !state)
        return badRequest(QStringLiteral("state must be waiting, published or failed"));
    const QString dir = request.parameter(QStringLiteral("directory"));
    // The core cuts the page itself, so only that page's entries cross to the listener's thread.
    return ask([=](SourceServerCore &core) { return core.filePage(dir, state, offset, limit); },
               [=](const std::optional<FilePage> &page) {
                   if (!page)
                       return ApiResponse::error(404, QStringLiteral("Not a public directory: %1").arg(dir));
                   // The files already begin at offset, hence from is 0. Passing offset again
                   // would skip entries twice.
                   return listPage(page->total, offset, limit, "files", page->files, 0, ApiJson::file,
                                   [&dir](JsonWriter &out) { out.field("directory", dir); });
               });
}

ApiAction transfers(const ApiRequest &request)
{
    int offset = 0;
    int limit = 0;
    if (const QString problem = readPage(request, offset, limit); !problem.isEmpty())
        return badRequest(problem);
    // Only the exact text "true" narrows the list; another value, such as "1", gives all
    // transfers.
    const bool active = request.parameter(QStringLiteral("active")) == QLatin1String("true");
    return ask([active](SourceServerCore &core) { return active ? core.transfers().sending() : core.transfers().all(); },
               [offset, limit](const std::vector<TransferStatus> &all) {
                   // Unlike the files, the whole list comes over and is cut here: its size is the
                   // total and from is the offset.
                   return listPage(int(all.size()), offset, limit, "transfers", all, offset, ApiJson::transfer);
               });
}

ApiAction peers(const ApiRequest &request)
{
    int offset = 0;
    int limit = 0;
    if (const QString problem = readPage(request, offset, limit); !problem.isEmpty())
        return badRequest(problem);
    // Built by hand because ask() replies as soon as its work returns, while the peers arrive
    // later in a callback.
    ApiAction action;
    action.job = [offset, limit](SourceServerCore &core, const CoreReply &reply) {
        // The viewers as the peers' collection starts: both are about a second old.
        auto viewers = std::make_shared<std::vector<HttpViewerStatus>>(core.transfers().httpViewers());
        // reply is captured by value, since the callback may run after the job has returned.
        core.transfers().collectPeers(&core, [offset, limit, reply, viewers](std::vector<PeerStatus> &collected) {
            // Takes the peers out of the caller's vector, which is only lent by reference, so that
            // they last until the answer is rendered.
            auto all = std::make_shared<std::vector<PeerStatus>>(std::move(collected));
            reply([all, viewers, offset, limit] {
                // offset, limit and total concern the peers alone; the viewers are written in full
                // on each page.
                return listPage(int(all->size()), offset, limit, "peers", *all, offset, ApiJson::peer,
                                [&viewers](JsonWriter &out) {
                                    out.key("viewers").beginArray();
                                    for (const HttpViewerStatus &viewer : *viewers)
                                        ApiJson::viewer(out, viewer);
                                    out.endArray();
                                });
            });
        });
    };
    return action;
}

ApiAction getOptions(const ApiRequest &)
{
    return ask([](SourceServerCore &core) { return core.options(); },
               [](const ServerOptions &options) {
                   // The machine's addresses are no part of the options, so they are looked up at
                   // rendering, off the core's thread.
                   return ApiResponse::json(ApiJson::options(options, ServerOptions::localIpv4Addresses()));
               });
}

ApiAction putOptions(const ApiRequest &request)
{
    QJsonObject object;
    if (const QString problem = readBody(request, object); !problem.isEmpty())
        return badRequest(problem);
    // Reading, checking and applying are one job on the core's thread, so that no other job's
    // change can fall between them and be overwritten. The text of the result is empty on success.
    return ask(
        [object](SourceServerCore &core) -> std::pair<QString, ServerOptions> {
            // Starts from the options in force, so fields the body leaves out keep their values.
            ServerOptions options = core.options();
            if (QString problem = ApiJson::readOptions(object, options); !problem.isEmpty())
                return {problem, options};
            // Formats that applyOptions() refuses become texts here, and the render step answers
            // them with 400.
            switch (core.applyOptions(options)) {
            case SourceServerCore::OptionsProblem::IpFormat:
                return {QStringLiteral("IP format error"), options};
            case SourceServerCore::OptionsProblem::DomainFormat:
                return {QStringLiteral("Domain Name format error"), options};
            case SourceServerCore::OptionsProblem::MirrorFormat:
                return {QStringLiteral("Mirror format error: %1")
                            .arg(ServerOptions::badMirrors(options.mirrors).join(QStringLiteral(", "))),
                        options};
            case SourceServerCore::OptionsProblem::None:
                break;
            }
            // Asked of the core again, so that the answer shows what it holds after the change and
            // not the local copy.
            return {QString(), core.options()};
        },
        [](const std::pair<QString, ServerOptions> &result) {
            if (!result.first.isEmpty())
                return ApiResponse::error(400, result.first);
            return ApiResponse::json(ApiJson::options(result.second, ServerOptions::localIpv4Addresses()));
        });
}

ApiAction metrics(const ApiRequest &)
{
    // gather() takes the figures on the core's thread; the page's text is made on the listener's.
    return ask([](SourceServerCore &core) { return MetricsPage::gather(core); },
               [](const MetricsFigures &figures) {
                   return ApiResponse::text(MetricsPage::render(figures), MetricsPage::contentType);
               });
}

ApiAction events(const ApiRequest &)
{
    // Neither an answer nor a job: the flag alone asks for the events stream.
    return {std::nullopt, true, {}};
}

// from and to (ISO 8601, both optional and inclusive); an empty text when they are valid.
QString readRange(const ApiRequest &request, std::optional<ExportTimeRange> &range)
{
    const QString from = request.parameter(QStringLiteral("from"));
    const QString to = request.parameter(QStringLiteral("to"));
    // With neither bound given, range stays without a value.
    if (from.isEmpty() && to.isEmpty())
        return {};
    ExportTimeRange times;
    // Without an end the range is open: the export's range would keep nothing.
    times.end = QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
    if (!from.isEmpty())
        times.start = QDateTime::fromString(from, Qt::ISODate);
    if (!to.isEmpty())
        times.end = QDateTime::fromString(to, Qt::ISODate);
    // Without from, start stays as ExportTimeRange makes it, so it is judged only when the request
    // gave one. end can be judged in either case, as it holds the far default or the parsed time.
    if (!times.start.isValid() && !from.isEmpty())
        return QStringLiteral("from must be an ISO 8601 time");
    if (!times.end.isValid())
        return QStringLiteral("to must be an ISO 8601 time");
    // Set only after both checks, so a refused request leaves range untouched.
    range = times;
    return {};
}

ApiAction links(const ApiRequest &request)
{
    // In the order of the link types' numbers.
    static const QStringList types{QStringLiteral("http"), QStringLiteral("magnet"), QStringLiteral("zrim")};
    const QString type = request.parameter(QStringLiteral("type"), QStringLiteral("http"));
    // The position in the list is the number the core gets: http 0, magnet 1, zrim 2. Reordering
    // the list would change which links are returned. An unknown name gives -1.
    const int linkType = int(types.indexOf(type));
    if (linkType < 0)
        return badRequest(QStringLiteral("type must be http, magnet or zrim"));
    std::optional<ExportTimeRange> range;
    if (const QString problem = readRange(request, range); !problem.isEmpty())
        return badRequest(problem);
    const bool json = request.accept.find("application/json") != std::string::npos;
    const QString dir = request.parameter(QStringLiteral("directory"));
    return ask([=](SourceServerCore &core) { return core.linkLines(linkType, dir, range); },
               [=](const std::optional<QStringList> &lines) {
                   if (!lines)
                       return ApiResponse::error(404, QStringLiteral("Not a public directory: %1").arg(dir));
                   if (json)
                       return ApiResponse::json({{QStringLiteral("type"), type},
                                                 {QStringLiteral("links"), QJsonArray::fromStringList(*lines)}});
                   // As the export file has them.
                   QByteArray text;
                   // The last line ends with CR LF as well; with no links the body is empty and
                   // the status still 200.
                   for (const QString &line : *lines)
                       text += line.toUtf8() + "\r\n";
                   return ApiResponse::text(text);
               });
}

// The size must equal the number of rows: with fewer rows the rest would hold null pointers, which
// action() would compare with the path. Rows of one path appear in the Allow field in this order.
const std::array<Route, 13> routes{{
    {"GET", "/api/v1/status", status},
    {"GET", "/api/v1/directories", listDirectories},
    {"POST", "/api/v1/directories", publishDirectory},
    {"DELETE", "/api/v1/directories", removeDirectory},
    {"POST", "/api/v1/directories/update", updateDirectory},
    {"GET", "/api/v1/files", files},
    {"GET", "/api/v1/links", links},
    {"GET", "/api/v1/transfers", transfers},
    {"GET", "/api/v1/peers", peers},
    {"GET", "/api/v1/options", getOptions},
    {"PUT", "/api/v1/options", putOptions},
    {"GET", "/api/v1/events", events},
    {"GET", "/metrics", metrics},
}};

} // namespace

namespace ApiRoutes {

bool isCallPath(const std::string &path)
{
    // rfind() from position 0 tests for the prefix only. Unknown paths below "/api/" count too,
    // but "/api" without the slash does not.
    return path == "/metrics" || path.rfind("/api/", 0) == 0;
}

ApiAction action(const ApiRequest &request)
{
    // Gathers the methods of the rows whose path matches. If it is still empty after the loop, the
    // path is unknown and the answer 404; otherwise only the method was wrong and it is 405. A
    // PATCH of /api/v1/directories collects "GET, POST, DELETE".
    std::string allowed;
    for (const Route &route : routes) {
        if (request.path != route.path)
            continue;
        if (request.method == route.method)
            return route.handler(request);
        allowed += (allowed.empty() ? "" : ", ") + std::string(route.method);
    }
    if (allowed.empty())
        return answer(ApiResponse::error(404, QStringLiteral("No such call: %1").arg(QString::fromStdString(request.path))));
    ApiResponse refusal = ApiResponse::error(
        405, QStringLiteral("%1 takes %2").arg(QString::fromStdString(request.path), QString::fromStdString(allowed)));
    // HTTP requires a 405 answer to name the methods the path takes.
    refusal.fields.emplace_back("Allow", allowed);
    return answer(std::move(refusal));
}

// One pass that counts open brackets without recursion or a check of the syntax; kinds of bracket
// are not matched, which is left to the parser. {"a":[1,[2]]} gives 3, and a text without brackets
// 0.
int jsonDepth(const QByteArray &text)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so that \" does not end the string and brackets after
            // it are still taken as text.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // Raised before the comparison, so the outermost bracket counts as level 1.
            deepest = std::max(deepest, ++depth);
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

} // namespace ApiRoutes
