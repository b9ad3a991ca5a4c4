#include "core/sync/local_state/due_intents/legacy_repairs.h"
