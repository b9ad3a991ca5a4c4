// Recognisers of the codes that sync failures carry in their stored texts,
// and the maintenance reasons of sync intents.
#pragma once

#include <optional>
#include <string_view>

namespace bq::sync::storage {

// The download code the text starts with, before its first ":", compared
// exactly; none for any other text.
std::optional<std::string_view> icloud_download_error_code(std::string_view text);
// The trimmed reason is one of the maintenance reasons; false for none.
bool is_maintenance_reason(std::optional<std::string_view> reason);

}  // namespace bq::sync::storage
