/*
 * Compares a reason with a fixed list, exactly and case-sensitively, once the whitespace around it
 * is gone.
 */
#include "core/sync/storage/sync_codes.h"

#include <array>
#include <string>

#include "core/utils/text.h"

namespace bq::sync::storage {

bool is_maintenance_reason(std::optional<std::string_view> reason) {
  if (!reason) return false;
  static constexpr std::array<std::string_view, 7> kReasons = {
      "retention",   "orphan_gc",      "checkpoint",        "content_gc",
      "maintenance", "maintenance_gc", "cloudkit_reconcile"};
  // Trimming touches only the ends, so " orphan_gc " matches while "Retention" does not.
  const std::string_view trimmed = trim_unicode_whitespace(*reason);
  for (std::string_view r : kReasons) {
    if (r == trimmed) return true;
  }
  return false;
}

}  // namespace bq::sync::storage
