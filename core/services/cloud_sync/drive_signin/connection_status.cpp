/*
 * Turns stored scope text into a list, looks up a scope in such a list, and works out the id a
 * drive account is selected under. The overloads that take a status record hand its fields to the
 * functions over plain values, so both ways in follow one rule. Nothing here keeps state.
 */
#include "core/services/cloud_sync/drive_signin/connection_status.h"

#include "core/utils/text.h"

namespace bq::cloud_sync::drive_signin {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The size check comes first because the loop indexes b by the length of a. Bytes outside A to Z
// must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Folds absent and blank text into one answer, so callers need no separate test for an empty id.
std::optional<std::string> trimmed_nonblank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed(trim_unicode_whitespace(*text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

std::vector<std::string> split_scopes(const std::optional<std::string>& scope) {
  std::vector<std::string> scopes;
  if (!scope) return scopes;
  const std::string_view text = *scope;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    size_t end = i;
    while (end < text.size() && !is_space(text[end])) ++end;
    // For "a  b" the second round starts at 1, skips to 3 and takes one character. Trailing white
    // space leaves end equal to i, and this test keeps an empty scope out.
    if (end > i) scopes.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return scopes;
}

bool has_scope(const std::vector<std::string>& scopes, std::string_view required) {
  for (const auto& scope : scopes) {
    if (equal_ignoring_ascii_case(scope, required)) return true;
  }
  return false;
}

std::optional<std::string> google_drive_selection_account_id(
    const std::optional<std::string>& account_id) {
  return trimmed_nonblank(account_id);
}

std::optional<std::string> onedrive_selection_account_id(
    const std::optional<std::string>& account_id,
    const std::optional<std::string>& user_principal_name) {
  if (auto id = trimmed_nonblank(account_id)) return id;
  return trimmed_nonblank(user_principal_name);
}

std::optional<std::string> selection_account_id(const GoogleDriveConnectionStatus& status) {
  return google_drive_selection_account_id(status.account_id);
}

std::optional<std::string> selection_account_id(const OneDriveConnectionStatus& status) {
  return onedrive_selection_account_id(status.account_id, status.user_principal_name);
}

}  // namespace bq::cloud_sync::drive_signin
