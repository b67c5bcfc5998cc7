#include "webapi/DashboardFiles.h"

#include <QFile>
#include <QRegularExpression>

#include <array>
#include <utility>

namespace {

const std::array<std::pair<const char *, const char *>, 10> types{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain; charset=utf-8"},
}};

// The resource a path names: only plain names of letters, digits, "-", "_" and "." below the
// dashboard's folder, with no part that starts with a dot, so no path climbs out of it.
QString resourceOf(const std::string &path)
{
    static const QRegularExpression flag(QStringLiteral("^/flags/[a-z]{2}\\.png$"));
    static const QRegularExpression asset(QStringLiteral("^(/[A-Za-z0-9_-][A-Za-z0-9_.-]*)+$"));
    const QString text = QString::fromStdString(path);
    if (text == QLatin1String("/"))
        return QStringLiteral(":/dashboard/index.html");
    if (flag.match(text).hasMatch())
        return QLatin1Char(':') + text;
    if (asset.match(text).hasMatch())
        return QStringLiteral(":/dashboard") + text;
    return {};
}

} // namespace

std::optional<ApiResponse> DashboardFiles::file(const std::string &path)
{
    const QString resource = resourceOf(path);
    if (resource.isEmpty())
        return std::nullopt;
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    ApiResponse response = ApiResponse::text(file.readAll(), contentType(resource));
    // The page may change with the program; the flags never do.
    if (!resource.startsWith(QLatin1String(":/flags/")))
        response.fields.emplace_back("Cache-Control", "no-cache");
    else
        response.fields.emplace_back("Cache-Control", "max-age=86400");
    return response;
}

std::string DashboardFiles::contentType(const QString &fileName)
{
    for (const auto &[suffix, type] : types) {
        if (fileName.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return type;
    }
    return "application/octet-stream";
}
