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
    // The signature of a file's bytes; empty when the file cannot be read.
    QString signFile(const QString &path) const;

private:
    lt::dht::public_key publicKey;
    lt::dht::secret_key secretKey;
};
