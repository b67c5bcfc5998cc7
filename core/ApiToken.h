#pragma once

#include <QByteArray>
#include <QString>

// The remote-control token. Only its salted hash is ever stored: the record
// "sha256:SALT:HASH" (hexadecimal; HASH is SHA-256 of the salt's bytes followed by the
// token's). Any thread may use it.
class ApiToken
{
public:
    struct Made
    {
        QString token;  // 256 random bits as 43 characters of base64url: shown once
        QString record; // what the settings keep
    };

    // A new token from the system's random source, with a new salt.
    static Made make();
    // Whether token is the one record was made from, in time that does not depend on where
    // they differ. False for an empty or unreadable record and for an empty token.
    static bool matches(const QString &record, const QByteArray &token);
};
