#include "core/services/cloud_sync/intents/local_preflight.h"
