/*
 * Applies a batch of metadata patches, one book at a time. The whole batch is checked first; then
 * each update is trimmed, laid over the book's present fields and stored only if something
 * differs. An update that fails becomes a failed item and the loop goes on, so the books before
 * and after it keep their changes.
 */
#include <fmt/format.h>

#include "core/ai/tools/library_tool_runners.h"
#include "core/db/rows/books/book_rows.h"
#include "core/library/books/book_metadata.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"

namespace bq::ai::tools {

namespace {

// Absent: leave; none inside: clear; a text: set.
using PatchField = std::optional<std::optional<std::string>>;

// Blank text is read as a clear, just like null: "  " gives an empty inner value and " Ann " gives
// "Ann".
Result<PatchField> read_patch_field(const Json& patch, const std::string& key) {
  auto it = patch.find(key);
  if (it == patch.end()) return PatchField();
  if (it->is_null()) return PatchField(std::optional<std::string>());
  if (!it->is_string()) return fail(key + " must be a string or null");
  std::string_view trimmed = trim_unicode_whitespace(it->get_ref<const std::string&>());
  if (trimmed.empty()) return PatchField(std::optional<std::string>());
  return PatchField(std::string(trimmed));
}

struct Fields {
  std::string title;
  std::optional<std::string> author, publisher, description;
};

Result<Json> update_one(db::Connection& conn, const Json& update) {
  auto uuid = BQ_TRY(required_trimmed_string(update, "book_uuid"));
  auto patch_it = update.find("metadata_patch");
  if (patch_it == update.end() || !patch_it->is_object()) return fail("missing metadata_patch");
  const Json& patch = *patch_it;
  // Runs before the book is read, so an empty patch gets this error even for an unknown book.
  if (patch.empty()) return fail("metadata_patch must include at least one field");
  auto book = BQ_TRY(db::get_book(conn, uuid));
  if (!book) return fail(Error(error_code::kBookNotFound, "book not found"));
  const Fields before{book->title, book->author, book->publisher, book->description};
  // Starting from the present values is what leaves fields that the patch does not name unchanged.
  Fields after = before;
  // Title is handled apart from the other fields because it can't be cleared: null, a non-string
  // and blank text all fail the update.
  if (auto it = patch.find("title"); it != patch.end()) {
    std::string_view trimmed =
        it->is_string() ? trim_unicode_whitespace(it->get_ref<const std::string&>()) : "";
    if (trimmed.empty()) return fail("title must be a non-empty string");
    after.title = std::string(trimmed);
  }
  for (auto [key, field] :
       {std::pair{"author", &Fields::author}, std::pair{"publisher", &Fields::publisher},
        std::pair{"description", &Fields::description}}) {
    auto value = BQ_TRY(read_patch_field(patch, key));
    // The outer optional says whether the patch names the field; the inner one, possibly empty, is
    // the new value.
    if (value) after.*field = *value;
  }
  auto same = [](const Fields& a, const Fields& b) {
    return a.title == b.title && a.author == b.author && a.publisher == b.publisher &&
           a.description == b.description;
  };
  // Compared after trimming, so " Dune " over "Dune" is skipped and nothing is stored.
  if (same(after, before)) {
    return Json{{"book_uuid", uuid},
                {"status", "skipped"},
                {"changed_fields", Json::array()},
                {"error", nullptr}};
  }
  db::BookMetadata metadata;
  metadata.title = after.title;
  metadata.author = after.author;
  metadata.publisher = after.publisher;
  metadata.description = after.description;
  // The record handed over is built from scratch, so the present cover has to be copied in with
  // the patched fields.
  metadata.cover_path = book->cover_path;
  metadata.cover_sha256 = book->cover_sha256;
  metadata.cover_mime = book->cover_mime;
  metadata.cover_source_type = book->cover_source_type;
  auto stored = BQ_TRY(library::books::update_book_metadata(conn, uuid, metadata));
  Json changed = Json::array();
  // Compares what was stored, not what was asked for, with the values read at the start.
  if (stored.title != before.title) changed.push_back("title");
  if (stored.author != before.author) changed.push_back("author");
  if (stored.publisher != before.publisher) changed.push_back("publisher");
  if (stored.description != before.description) changed.push_back("description");
  return Json{{"book_uuid", uuid},
              {"status", "applied"},
              {"changed_fields", std::move(changed)},
              {"error", nullptr}};
}

}  // namespace

Result<Json> run_update_books(db::Connection& conn, Json arguments) {
  BQ_CHECK(check_batch_updates(arguments, "metadata.update_books"));
  Json items = Json::array();
  for (const auto& update : arguments["updates"]) {
    // The error stays inside its item. The runner still succeeds, so the dispatcher goes on to
    // commit the other books.
    auto item = update_one(conn, update);
    if (item) {
      items.push_back(std::move(*item));
    } else {
      items.push_back({{"book_uuid", failed_item_uuid(update)},
                       {"status", "failed"},
                       {"changed_fields", Json::array()},
                       {"error", item.error().display()}});
    }
  }
  return batch_output(std::move(items));
}

}  // namespace bq::ai::tools
