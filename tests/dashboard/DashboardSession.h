#pragma once

#include "HeadlessChromium.h"
#include "ProgramSandbox.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <functional>

// The real program with its remote-control listener on a free port and a token made by
// `--api-token`, a folder of real videos to publish (one of them named like an HTML tag, one
// in a sub-directory, and one large sparse file whose hashing takes seconds), and the
// dashboard's page for Debian's Chromium.
class DashboardSession
{
public:
    // Names the films' folder holds.
    static const QString filmName;   // a video of a few seconds
    static const QString markupName; // a video whose name is an HTML tag with a script
    static const QString clipPath;   // a video in the sub-directory, relative to the folder
    static const QString largeName;  // a large sparse video

    explicit DashboardSession(const QString &base = QString());

    // Makes the media, the program folder (with these settings over the defaults), lets
    // prepare add to the folder, starts the program and makes a token. False, with the
    // reason in error().
    bool start(const QVariantMap &settings = {}, const std::function<bool(const QString &folder)> &prepare = {});
    QString error() const { return problem; }

    ProgramSandbox &sandbox() { return box; }
    ProgramProcess *program() const { return run; }
    QString programFolder() const { return folder; }
    // The folder of films to publish.
    QString films() const;
    QString token() const { return apiToken; }
    // http://127.0.0.1:PORT/, the dashboard's page.
    QString pageUrl() const;
    int httpPort() const;

    // A call of the API with the token, by curl: its body; empty when it failed.
    QByteArray apiText(const QString &pathAndQuery, const QByteArray &accept = "application/json") const;
    QJsonObject api(const QString &pathAndQuery) const;
    // The API's entry of a file of the films' folder, by its name there; empty when none.
    QJsonObject publishedFile(const QString &name) const;
    // A prepare step for start(): a country database that places loopback in China, so the
    // program's peers and viewers on loopback get a flag.
    static bool placeLoopbackInChina(const QString &folder);

    // Opens the dashboard in the browser's tab, signs in with the token and waits until the
    // live events are open. False, with the reason in error().
    bool signIn(HeadlessChromium &browser);

private:
    bool makeMedia();

    ProgramSandbox box;
    QString folder;
    ProgramProcess *run = nullptr;
    QString apiToken;
    QString problem;
};
