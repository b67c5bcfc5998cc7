#pragma once

#include <QDebug>
#include <QLoggingCategory>

// A debug line of the server, written like qDebug(): HTTP_DEBUG << ...; Its text is only put
// together while debug output is on; a server run with it off does not pay, on every request,
// for lines nobody sees. Nothing with a side effect belongs in the line.
#define HTTP_DEBUG                                                                                                     \
    if (!QLoggingCategory::defaultCategory()->isDebugEnabled()) {                                                      \
    } else                                                                                                             \
        qDebug()
