#pragma once

#include <QByteArray>
#include <QString>

// The publisher's signature over a downloaded update: Ed25519 (RFC 8032), given as 128
// hexadecimal digits, checked against a public key of 64 hexadecimal digits (either
// letter case).
//
// What is signed is not the file alone but this message (UTF-8, each line ending in a
// line feed), so that a signature made for one version or one file name is worth nothing
// for another, and an old update cannot be offered again as a new one:
//
//   ZRIM Source Server update
//   version: <the version attribute of the document's appupdate element>
//   file: <the name of the update torrent's one file>
//   sha256: <the SHA-256 digest of the file's bytes, 64 lower-case hexadecimal digits>
//
// The version and the name are refused when they hold a control character (a line feed
// would let one line pass for another) and the name when it is not a plain file name, so
// the lines can only be read one way.
class UpdateSignature
{
public:
    enum class Result {
        Valid,
        NoKey,
        MalformedKey,
        NoSignature,
        MalformedSignature,
        BadVersion,
        BadFileName,
        Unreadable,
        Mismatch,
    };

    // Updates larger than this are not read.
    static constexpr qint64 kFileLimit = qint64(4) << 30;

    // Checks the file at filePath, whose last component is the signed file name.
    static Result check(const QString &filePath, const QString &version, const QString &signatureHex,
                        const QString &publicKeyHex);
    // The message a publisher signs for these values; the digest is the 32 raw bytes.
    static QByteArray message(const QString &version, const QString &fileName, const QByteArray &sha256);
    // A name that is a file of its own: not empty, not "." or "..", no "/" or "\", no
    // control character.
    static bool isPlainFileName(const QString &name);
    // What went wrong, for the warning that refuses the update; empty for Valid.
    static QString describe(Result result);
};
