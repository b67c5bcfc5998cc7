/*
 * Holds the single definition behind the category that other sources log through.
 */
#include "httpserver/HttpLog.h"

// Without a severity argument, Qt leaves debug enabled until filter rules disable it.
Q_LOGGING_CATEGORY(zrimHttp, "zrim.http")
