/*
 * Defines the logging category zrimApp under the name "zrim.app".
 */
#include "app/AppLog.h"

Q_LOGGING_CATEGORY(zrimApp, "zrim.app")
