#include "core/sync/local_state/due_intents/next_action.h"
