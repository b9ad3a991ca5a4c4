/*
 * Turns a request into the data a run works on, stopping at the first check that fails. The prompt
 * is checked before settings and library are read, so a bad one costs no database work.
 */
#include "core/services/library_organize/library_organize_preparation.h"

#include <algorithm>

#include "core/ai/ai_config.h"
#include "core/ai/prompt_blocks.h"
#include "core/library/books/library_readers.h"
#include "core/utils/text.h"

namespace bq::library_organize {

Result<PreparedLibraryOrganization> prepare_library_organization(
    const settings::SettingsStore& store, const LibraryOrganizeRequest& request) {
  PreparedLibraryOrganization prepared;
  prepared.prompt = std::string(trim_unicode_whitespace(request.prompt));
  if (prepared.prompt.empty()) return fail(std::string(kEmptyPrompt));
  // Counts characters after trimming, not bytes: two Chinese characters count as 2, though they
  // take 6 bytes in UTF-8.
  if (utf8_length(prepared.prompt) > kMaxPromptChars) return fail(std::string(kPromptTooLong));
  prepared.run_id = request.run_id;

  prepared.config = ai::resolve_ai_feature_config(store, "library_organize", std::nullopt).fast;
  BQ_CHECK(ai::validate_llm_config(prepared.config, false, ai::read_llm_transport_rules(store)));

  auto library = BQ_TRY(library::books::library_organize_snapshot(store.db));
  if (library.books.empty()) return fail(std::string(kEmptyLibrary));
  prepared.books = std::move(library.books);
  // Books with the same title are ordered by uuid, so the order does not depend on how the
  // database returned them.
  std::stable_sort(prepared.books.begin(), prepared.books.end(), [](const auto& a, const auto& b) {
    return a.title != b.title ? a.title < b.title : a.uuid < b.uuid;
  });
  prepared.folders = std::move(library.folders);
  std::stable_sort(prepared.folders.begin(), prepared.folders.end(),
                   [](const auto& a, const auto& b) {
                     return a.name != b.name ? a.name < b.name : a.uuid < b.uuid;
                   });
  prepared.memberships = std::move(library.memberships);
  prepared.tags = std::move(library.tags);

  // A missing or unmapped language is no error; locale just stays unset.
  if (auto language = ai::read_app_language(store)) {
    if (auto locale = ai::prompt_locale(*language)) prepared.locale = std::string(*locale);
  }
  return prepared;
}

}  // namespace bq::library_organize
