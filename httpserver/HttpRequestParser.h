#pragma once

#include "httpserver/HttpRequestHeader.h"

#include <QByteArray>

// Collects the bytes of one request from the socket: the header up to the first blank line,
// then as many body bytes as Content-Length announces (counted, never stored).
// After a valid header it adds the fields "offset1" and "offset2" from the "Range" field.
class HttpRequestParser
{
public:
    enum AppendResult {
        AppendRequestNeedMore = 0,
        AppendRequestError = 1,
        AppendRequestComplete = 2,
    };

    // Header bytes (blank line included) beyond which a request is refused.
    static constexpr qsizetype MaxHeaderSize = 16 * 1024;
    // Largest body a request may announce.
    static constexpr qint64 MaxContentLength = 64 * 1024;

    // Feeds received bytes. NeedMore until the header and the announced body are in;
    // Complete when they are exactly in; Error for a header that does not parse or exceeds
    // MaxHeaderSize, a Content-Length above MaxContentLength, or more bytes than announced
    // (such as a second request right behind the first). Error is final.
    AppendResult append(const char *data, qsizetype length);

    // Whether the blank line that ends the header has come (the header may still be invalid).
    bool headerComplete() const { return m_headerComplete; }
    // The request header; valid once append() returned Complete. The router adds to it.
    const HttpRequestHeader &header() const { return m_header; }
    HttpRequestHeader &header() { return m_header; }

private:
    AppendResult completeHeader();
    void addRangeFields();

    bool m_headerComplete = false;
    bool m_failed = false;
    QByteArray m_headerBytes;
    qint64 m_contentLength = 0;
    qint64 m_bodySize = 0;
    HttpRequestHeader m_header;
};
