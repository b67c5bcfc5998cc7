/*
 * Checks a downloaded update against an Ed25519 signature. check() first decodes the key and
 * signature from hexadecimal text and tests the version and file name, and only then hashes the
 * file, so bad input is refused before up to 4 GiB are read. The digest, name and version go into
 * message(), and the signature is verified over that text. Each refusal has its own Result, which
 * describe() turns into the words for a warning.
 */
#include "update/UpdateSignature.h"

#include "util/RegularFile.h"

#include <QFileInfo>

#include <libtorrent/hasher.hpp>
#include <libtorrent/kademlia/ed25519.hpp>
#include <libtorrent/kademlia/types.hpp>

#include <cerrno>
#include <memory>
#include <optional>

#include <unistd.h>

namespace {

// One read's worth, 1 MiB, which also keeps each count within the int passed to the hasher.
constexpr qsizetype kBlock = 1 << 20;

// The bytes of exactly `size` hexadecimal digits, else nothing.
std::optional<QByteArray> fromHex(const QString &text, qsizetype digits)
{
    // QByteArray::fromHex skips characters that are not hexadecimal instead of failing, so length
    // and digits are both checked here; otherwise a bad text would decode to fewer bytes than the
    // caller relies on.
    if (text.size() != digits)
        return std::nullopt;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return std::nullopt;
    }
    return QByteArray::fromHex(text.toLatin1());
}

bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        // The line and paragraph separators, U+2028 and U+2029, have Unicode categories of their
        // own and are not control characters, so they are tested by name.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    }
    return false;
}

// The SHA-256 digest of the file, read in blocks: an update may be far larger than what we
// like to hold. Nothing when it is not a plain file that can be read to its end.
std::optional<QByteArray> digestOf(const QString &path)
{
    const RegularFile file = RegularFile::open(path, UpdateSignature::kFileLimit);
    if (!file.isOpen())
        return std::nullopt;
    lt::hasher256 hasher;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kBlock);
    // The size is the one taken at opening. Bytes appended later are not hashed, and an empty file
    // skips the loop and gives the digest of no bytes.
    qint64 left = file.size();
    while (left > 0) {
        const ssize_t got = ::read(file.fd(), buffer.get(), std::size_t(qMin<qint64>(left, kBlock)));
        // A signal interrupted the read before any data came, so the same block is asked for
        // again.
        if (got < 0 && errno == EINTR)
            continue;
        // Zero here means the file ended before its size at opening was reached; a digest of the
        // shorter data must not be returned.
        if (got <= 0)
            return std::nullopt;
        hasher.update(buffer.get(), int(got));
        left -= got;
    }
    const lt::sha256_hash digest = hasher.final();
    return QByteArray(digest.data(), int(digest.size()));
}

} // namespace

UpdateSignature::Result UpdateSignature::check(const QString &filePath, const QString &version,
                                               const QString &signatureHex, const QString &publicKeyHex)
{
    // The key is looked at before the signature, so a missing setting is reported even when the
    // update carries no signature either.
    if (publicKeyHex.isEmpty())
        return Result::NoKey;
    // Two digits for each byte: a 32-byte key takes 64 digits, a 64-byte signature 128.
    const auto key = fromHex(publicKeyHex, 2 * lt::dht::public_key::len);
    if (!key)
        return Result::MalformedKey;
    if (signatureHex.isEmpty())
        return Result::NoSignature;
    const auto signature = fromHex(signatureHex, 2 * lt::dht::signature::len);
    if (!signature)
        return Result::MalformedSignature;
    if (version.isEmpty() || hasControlCharacter(version))
        return Result::BadVersion;
    // Only the last component is signed, so the folder of the download does not matter. A path
    // ending in "/" gives an empty name, refused below.
    const QString name = QFileInfo(filePath).fileName();
    if (!isPlainFileName(name))
        return Result::BadFileName;
    const std::optional<QByteArray> digest = digestOf(filePath);
    if (!digest)
        return Result::Unreadable;
    const QByteArray text = message(version, name, *digest);
    // The key and signature types copy a fixed number of bytes from a bare pointer, so the lengths
    // enforced by fromHex() must hold before this call.
    const bool valid = lt::dht::ed25519_verify(lt::dht::signature(signature->constData()),
                                               {text.constData(), text.size()},
                                               lt::dht::public_key(key->constData()));
    return valid ? Result::Valid : Result::Mismatch;
}

QByteArray UpdateSignature::message(const QString &version, const QString &fileName, const QByteArray &sha256)
{
    // The signature covers these exact bytes: a changed blank, letter case or line feed would make
    // existing signatures fail. toHex() writes lower-case digits, 64 for a 32-byte digest.
    return "ZRIM Source Server update\nversion: " + version.toUtf8() + "\nfile: " + fileName.toUtf8()
           + "\nsha256: " + sha256.toHex() + '\n';
}

bool UpdateSignature::isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !hasControlCharacter(name);
}

QString UpdateSignature::describe(Result result)
{
    // Without a default branch, a compiler can warn when a new Result has no text here.
    switch (result) {
    case Result::Valid:
        return {};
    case Result::NoKey:
        return QStringLiteral("no trusted key, the setting UpdatePublicKey is empty");
    case Result::MalformedKey:
        return QStringLiteral("the setting UpdatePublicKey is not 64 hexadecimal digits");
    case Result::NoSignature:
        return QStringLiteral("the update carries no signature");
    case Result::MalformedSignature:
        return QStringLiteral("the signature is not 128 hexadecimal digits");
    case Result::BadVersion:
        return QStringLiteral("the update's version is empty or holds a control character");
    case Result::BadFileName:
        return QStringLiteral("the update's file name is not a plain file name");
    case Result::Unreadable:
        return QStringLiteral("the downloaded file cannot be read");
    case Result::Mismatch:
        return QStringLiteral("the signature does not match the downloaded file, its name and its version");
    }
    return {};
}
