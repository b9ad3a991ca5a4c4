#include "core/sync/local_state/due_intents/sync_overview.h"
#include <gtest/gtest.h>
