/*
 * Defines the one logging category that its header declares.
 */
#include "webapi/ApiLog.h"

Q_LOGGING_CATEGORY(zrimApi, "zrim.api")
