/*
 * Maps theme draft tokens to directories, removes drafts, orders localised texts and ends agent
 * runs. Changes to drafts go through one process-wide lock, while the run state has a mutex of its
 * own that the guard holds by pointer, so that mutex must outlive the guard.
 */
#include "core/domain/theme_steps.h"

#include <uuid/uuid.h>

#include "core/utils/error.h"
#include "core/utils/text.h"

namespace bq::domain {

namespace fs = std::filesystem;

// A function-local static is built once, on first use, even when threads race for it.
ThemePackageLock& theme_package_lock() {
  static ThemePackageLock lock;
  return lock;
}

Result<fs::path> resolve_theme_draft_dir(const fs::path& app_directory, std::string_view token) {
  uuid_t id;
  const std::string text(token);
  if (text.size() != 36 || uuid_parse(text.c_str(), id) != 0) {
    return bq::fail("invalid theme draft token");
  }
  char canonical[37];
  uuid_unparse_lower(id, canonical);
  // Only the canonical form names a draft, so one draft has one token.
  if (text != canonical) return bq::fail("invalid theme draft token");
  // The name holds only hex digits and hyphens, so it is a single path component.
  return app_directory / "ReaderThemePackageDrafts" / canonical;
}

Status discard_theme_draft(const fs::path& app_directory, std::string_view token) {
  // Held until the function returns, so the check and the removal happen as one step.
  auto lock = BQ_TRY(theme_package_lock().lock_or_fail(std::string(kThemePackageLockFailed)));
  const fs::path dir = BQ_TRY(resolve_theme_draft_dir(app_directory, token));
  std::error_code ec;
  // symlink_status does not follow links, so a link counts as present even when its target is
  // gone.
  if (fs::symlink_status(dir, ec).type() == fs::file_type::not_found || ec) return {};
  fs::remove_all(dir, ec);
  if (ec) return bq::fail(Error::from_error_code(ec).context("remove theme draft " + dir.string()));
  return {};
}

// Texts whose tag is not in the list are left out: "en", "xx" and "zh-Hans" give "zh-Hans", then
// "en".
std::vector<std::pair<std::string, std::string>> localized_texts_in_order(
    const std::map<std::string, std::string>& texts) {
  static constexpr std::string_view kOrder[] = {
      "",   "zh-Hans", "zh-HK", "zh-TW", "en", "ja",    "ko",    "de",      "fr",
      "es", "it",      "pt",    "ru",    "zh", "zh-CN", "zh-SG", "zh-Hant", "zh-MO"};
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view tag : kOrder) {
    if (tag.empty()) continue;
    if (auto it = texts.find(std::string(tag)); it != texts.end()) out.push_back(*it);
  }
  return out;
}

ThemeAiRunGuard::~ThemeAiRunGuard() {
  // Both fields change under one lock, so no other holder sees a cleared run that is still busy. A
  // poisoned state is left as it is.
  auto guard = state_->lock();
  if (guard.poisoned()) return;
  guard->active_run_id.reset();
  guard->busy = false;
}

}  // namespace bq::domain
