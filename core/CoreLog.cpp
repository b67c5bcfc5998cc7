/*
 * Defines the logging category that HttpService reports its state changes to.
 */
#include "core/CoreLog.h"

Q_LOGGING_CATEGORY(zrimCore, "zrim.core")
