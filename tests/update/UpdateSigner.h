#pragma once

#include <QByteArray>
#include <QString>

#include <libtorrent/fwd.hpp>
#include <libtorrent/kademlia/types.hpp>

// A publisher's Ed25519 key pair made from a fixed seed, and its signatures in the hex
// form the configuration document carries.
class UpdateSigner
{
public:
    explicit UpdateSigner(char seed);
    QString publicKeyHex() const;
    QString sign(const QByteArray &data) const;
    // The signature of an update: its version, its file name and its bytes, in the message
    // the README describes (built here on its own, from that description).
    QString signUpdate(const QString &version, const QString &fileName, const QByteArray &bytes) const;
    // The same for a file, signed under its own name; empty when the file cannot be read.
    QString signFile(const QString &version, const QString &path) const;

private:
    lt::dht::public_key publicKey;
    lt::dht::secret_key secretKey;
};
