// The maintenance reasons of sync intents.
#pragma once

#include <optional>
#include <string_view>

namespace bq::sync::storage {

// The trimmed reason is one of the maintenance reasons; false for none.
bool is_maintenance_reason(std::optional<std::string_view> reason);

}  // namespace bq::sync::storage
