/*
 * Defines the category without a minimum level, leaving filter rules to decide.
 */
#include "util/UtilLog.h"

Q_LOGGING_CATEGORY(zrimUtil, "zrim.util")
