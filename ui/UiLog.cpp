/*
 * Defines the category that the header declares for the interface code.
 */
#include "ui/UiLog.h"

Q_LOGGING_CATEGORY(zrimUi, "zrim.ui")
