/*
 * Looks up query parameters and builds the usual answers. error() goes through json(), so a
 * failure has the same compact form and content type as a success.
 */
#include "webapi/ApiMessage.h"

#include <QJsonDocument>

QString ApiRequest::parameter(const QString &name, const QString &fallback) const
{
    const auto found = query.find(name);
    // A parameter given with an empty value is present, so the fallback does not replace it.
    return found == query.end() ? fallback : found->second;
}

ApiResponse ApiResponse::json(const QJsonObject &object, unsigned status)
{
    ApiResponse response;
    response.status = status;
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
    return response;
}

ApiResponse ApiResponse::error(unsigned status, const QString &text)
{
    return json(QJsonObject{{QStringLiteral("error"), text}}, status);
}

ApiResponse ApiResponse::text(const QByteArray &body, const std::string &contentType)
{
    ApiResponse response;
    response.contentType = contentType;
    response.body = body.toStdString();
    return response;
}
