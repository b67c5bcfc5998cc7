/*
 * Defines the category object through which the engine's messages are logged.
 */
#include "engine/EngineLog.h"

Q_LOGGING_CATEGORY(zrimEngine, "zrim.engine")
