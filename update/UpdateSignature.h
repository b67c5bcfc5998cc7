#pragma once

#include <QString>

// The publisher's signature over a downloaded update: Ed25519 (RFC 8032) over the file's
// bytes, given as 128 hexadecimal digits, checked against a public key of 64 hexadecimal
// digits (either letter case).
class UpdateSignature
{
public:
    enum class Result {
        Valid,
        NoKey,
        MalformedKey,
        NoSignature,
        MalformedSignature,
        Unreadable,
        Mismatch,
    };

    static Result check(const QString &filePath, const QString &signatureHex, const QString &publicKeyHex);
    // What went wrong, for the warning that refuses the update; empty for Valid.
    static QString describe(Result result);
};
