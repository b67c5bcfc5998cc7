/*
 * Defines the logging category its header declares, once, since a second definition would break
 * linking.
 */
#include "publish/PublishLog.h"

Q_LOGGING_CATEGORY(zrimPublish, "zrim.publish")
