#include "core/domain/sync_entities.h"
