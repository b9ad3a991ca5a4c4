/*
 * Gathers what a remote delete of one book has to remove. Ids come first from the book's uploaded
 * file rows and then from its unfinished delete requests; each candidate passes through
 * normalize_remote_object_id and is added only if new. The collection pairs are added without
 * looking at the database, so they are present even when no id is found.
 */
#include "core/sync/local_state/book_files/remote_object_ids.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

constexpr std::array<std::string_view, 5> kRemovableForms = {
    "cloud://", "Brindlequay/books/", "Documents/Brindlequay/books/",
    "Brindlequay/v3/objects/covers/", "Documents/Brindlequay/covers/"};

constexpr std::array<std::string_view, 10> kBookCollections = {
    "cloud_book_files",          "cloud_books",
    "cloud_reading_positions",   "cloud_reading_session_slices",
    "cloud_bookmarks",           "cloud_highlights",
    "cloud_translation_blocks",  "cloud_book_tts_progress",
    "cloud_book_folder_memberships", "cloud_book_tags"};

void append_unique(std::vector<std::string>& ids, std::optional<std::string_view> candidate) {
  auto id = normalize_remote_object_id(candidate);
  if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(std::move(*id));
}

}  // namespace

std::optional<std::string> normalize_remote_object_id(std::optional<std::string_view> candidate) {
  if (!candidate) return std::nullopt;
  std::string_view text = trim_unicode_whitespace(*candidate);
  // find gives npos, the largest value, when a character is absent, so the smaller result is the
  // first '?' or '#', or else the whole text. "Brindlequay/books/b1/a.epub?sig=1" becomes
  // "Brindlequay/books/b1/a.epub".
  text = text.substr(0, std::min(text.find('?'), text.find('#')));
  // The cut can expose space that stood before the '?' or '#'.
  text = trim_unicode_whitespace(text);
  if (text.size() <= 7) return std::nullopt;
  const bool removable = std::any_of(kRemovableForms.begin(), kRemovableForms.end(),
                                     [&](std::string_view form) { return text.starts_with(form); });
  if (!removable) return std::nullopt;
  return std::string(text);
}

Result<RemoteObjectIds> collect_remote_object_ids(db::Connection& conn,
                                                  std::string_view book_uuid) {
  RemoteObjectIds out;
  {
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT file_id, cloud_path FROM cloud_book_files WHERE book_uuid = ?1 AND status = "
        "'uploaded'"));
    stmt.bind(1, book_uuid);
    while (BQ_TRY(stmt.step())) {
      const auto file_id = BQ_TRY(stmt.optional_text(0));
      const auto cloud_path = BQ_TRY(stmt.optional_text(1));
      if (file_id) append_unique(out.cloud_object_ids, *file_id);
      if (cloud_path) append_unique(out.cloud_object_ids, *cloud_path);
    }
  }
  {
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT payload_json FROM cloud_sync_queue WHERE entity_type = 'cloud_book' AND "
        "operation = 'delete_book' AND direction = 'remote_delete' AND entity_uuid = ?1 AND "
        "status IN ('queued', 'running', 'failed')"));
    stmt.bind(1, book_uuid);
    while (BQ_TRY(stmt.step())) {
      const auto payload_text = BQ_TRY(stmt.optional_text(0));
      if (!payload_text) continue;
      // A payload that cannot be read as an object is skipped, so one bad request does not hide
      // the ids of the others.
      auto payload = json::parse(*payload_text);
      if (!payload || !payload->is_object()) continue;
      auto member = payload->find("cloud_object_ids");
      // The second spelling is used only when the first is absent; the two lists are never merged.
      if (member == payload->end()) member = payload->find("cloudObjectIds");
      if (member == payload->end() || !member->is_array()) continue;
      for (const auto& element : *member) {
        if (element.is_string()) {
          append_unique(out.cloud_object_ids, element.get_ref<const std::string&>());
        }
      }
    }
  }
  for (std::string_view collection : kBookCollections) {
    out.collections.emplace_back(std::string(collection), std::string(book_uuid));
  }
  return out;
}

}  // namespace bq::sync::local_state
