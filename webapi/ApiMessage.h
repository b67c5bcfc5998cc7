#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <map>
#include <string>
#include <utility>
#include <vector>

// A request as the calls of the API see it once it has passed the listener's checks.
struct ApiRequest
{
    std::string method; // "GET", "POST" ...
    std::string path;   // the target's path, without the query
    // The query's parameters, percent-decoded ("+" is a space); a name given twice keeps
    // its first value.
    std::map<QString, QString> query;
    QByteArray body;
    std::string accept; // the Accept field

    // The parameter, or fallback when it is absent.
    QString parameter(const QString &name, const QString &fallback = QString()) const;
};

// An answer of the listener: status, content type and body, and any further header fields
// (the security fields every answer carries are added when it is sent).
struct ApiResponse
{
    unsigned status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> fields;

    // A compact JSON document.
    static ApiResponse json(const QJsonObject &object, unsigned status = 200);
    // {"error": text}.
    static ApiResponse error(unsigned status, const QString &text);
    static ApiResponse text(const QByteArray &body, const std::string &contentType = "text/plain; charset=utf-8");
};
