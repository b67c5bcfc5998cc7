#pragma once

#include <QString>

#include <libtorrent/sha1_hash.hpp>

// Text forms of an info-hash. The all-zero hash stands for "no torrent".

// The 20 bytes as 40 upper-case hexadecimal digits.
QString hashToText(const lt::sha1_hash &hash);

// The first 40 characters of the text read as 20 hexadecimal pairs, either letter case;
// the all-zero hash when the text is shorter or a pair is not hexadecimal.
lt::sha1_hash hashFromText(const QString &text);

// True unless all 20 bytes are zero.
bool isValidHash(const lt::sha1_hash &hash);

// The length of the token that names a torrent in a request path or a link.
constexpr qsizetype hashTokenLength = 40;

// Where the first run of hashTokenLength letters, digits or underscores starts in the text
// (a longer run gives its first ones); -1 when there is none.
qsizetype hashTokenStart(const QString &text);
