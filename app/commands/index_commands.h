#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {}  // namespace bq::app::commands
