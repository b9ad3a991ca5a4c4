#include "core/sync/local_state/due_intents/intent_claim.h"
#include <gtest/gtest.h>
