/*
 * Defines the logging category that RemoteControl writes each received command to.
 */
#include "control/ControlLog.h"

Q_LOGGING_CATEGORY(zrimControl, "zrim.control")
