/*
 * Defines the logging category exactly once; the header only declares it.
 */
#include "update/UpdateLog.h"

Q_LOGGING_CATEGORY(zrimUpdate, "zrim.update")
