// Validation and canonical form of every settings value, and the repair of
// stored values that no longer validate.
#pragma once

#include <string>
#include <string_view>

#include "core/domain/settings_registry.h"
#include "core/utils/error.h"

namespace bq::domain {

// The text to store for `value`, or why it is refused.
Result<std::string> validate_setting_value(const SettingDefinition& definition,
                                           std::string_view value);

// The stored text repaired: the canonical form of a valid value, otherwise
// a substitute (the registry default, or the default theme or palette).
std::string normalize_stored_setting(const SettingDefinition& definition, std::string_view stored);

}  // namespace bq::domain
