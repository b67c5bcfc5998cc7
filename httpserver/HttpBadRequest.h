#pragma once

#include "httpserver/AbstractHttpFile.h"

// The canned 400 answer for a request the router cannot place, in one block.
class HttpBadRequest : public AbstractHttpFile
{
public:
    HttpBadRequest() = default;
    void readData(QByteArray &out) override;

    // The 400 answer, byte for byte.
    static QByteArray answer();
};
