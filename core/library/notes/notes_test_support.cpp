/*
 * Supplies the note tests with inputs, planted rows and a throwaway search index. `input` and
 * `save` go through the real save path, whereas `insert_note` and `insert_block` write rows by SQL
 * and can set up states directly, such as rows already deleted or with chosen orders. The search
 * index lives in its own temporary directory for the lifetime of its object, and can be made
 * unavailable or made to fail on chosen text.
 */
#include "core/library/notes/notes_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/search/open_search_index.h"

namespace bq::library::notes::test_support {

NoteBlockUpsert block(std::string uuid, std::string type, std::string payload) {
  return {std::move(uuid), std::move(type), std::move(payload)};
}

// A missing optional argument leaves its key out of the payload; it is not written as null.
std::string excerpt_payload(std::optional<std::string_view> book_uuid,
                            std::optional<std::string_view> highlight_uuid,
                            std::optional<std::string_view> cfi_range, std::string_view text,
                            std::string_view extra) {
  nlohmann::ordered_json payload = {{"version", 1}, {"block_kind", "book_excerpt"}};
  payload["book_ref"] = {{"link_state", "linked"}};
  if (book_uuid) payload["book_ref"]["book_uuid"] = *book_uuid;
  payload["excerpt_text"] = text;
  if (cfi_range) payload["cfi_range"] = *cfi_range;
  if (highlight_uuid) payload["highlight_uuid"] = *highlight_uuid;
  std::string out = payload.dump();
  // `extra` is raw JSON members without braces, spliced in before the closing brace: {"version":1}
  // with "a":2 becomes {"version":1,"a":2}. It is not parsed, so a test can also add a repeated
  // key, which the JSON object itself could not hold.
  if (!extra.empty()) {
    out.pop_back();
    out += ",";
    out += extra;
    out += "}";
  }
  return out;
}

// Leaving out the book means none, so saving such an input over a note that has a book detaches it
// and counts as a change.
NoteInput NotesTest::input(std::string content, std::vector<NoteBlockUpsert> blocks,
                           std::optional<std::string> book) {
  NoteInput in;
  in.content = std::move(content);
  in.note_type = "note_v2_rich_blocks";
  in.blocks = std::move(blocks);
  in.related_book_uuid = std::move(book);
  return in;
}

NoteSaveOutcome NotesTest::save(const std::optional<std::string>& uuid, NoteInput in,
                                bool replace) {
  auto outcome = save_note_document_rows(conn_, uuid, std::move(in), replace, now_);
  // A fatal assertion cannot be used in a function that returns a value. A failed save is recorded
  // and the test goes on with an empty outcome.
  EXPECT_TRUE(outcome) << outcome.error().chain();
  return outcome ? std::move(*outcome) : NoteSaveOutcome{};
}

// Creation and update share one time, and a deleted note gets the next tick: created at 1, it is
// deleted at 2.
void NotesTest::insert_note(std::string_view uuid, int64_t created_at,
                            std::optional<std::string_view> book, std::string_view content,
                            bool deleted) {
  auto stmt = conn_.prepare(
      "INSERT INTO notes(uuid, content, type, related_book_uuid, created_at, updated_at, "
      "deleted_at) VALUES(?1, ?2, 'note_v2_rich_blocks', ?3, ?4, ?4, ?5)");
  ASSERT_TRUE(stmt);
  stmt->bind_all(uuid, content, book, created_at,
                 deleted ? std::optional<int64_t>(created_at + 1) : std::nullopt);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

// Creation time 1 and deletion time 2 are fixed; `updated_at` is the caller's to choose.
void NotesTest::insert_block(std::string_view block_uuid, std::string_view note_uuid,
                             std::string_view type, std::string_view payload, int64_t sort_order,
                             int64_t updated_at, bool deleted) {
  auto stmt = conn_.prepare(
      "INSERT INTO note_blocks(block_uuid, note_uuid, block_type, payload_json, sort_order, "
      "created_at, updated_at, deleted_at) VALUES(?1, ?2, ?3, ?4, ?5, 1, ?6, ?7)");
  ASSERT_TRUE(stmt);
  stmt->bind_all(block_uuid, note_uuid, type, payload, sort_order, updated_at,
                 deleted ? std::optional<int64_t>(2) : std::nullopt);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

std::vector<std::vector<std::string>> NotesTest::intent_keys() {
  std::vector<std::vector<std::string>> out;
  for (const auto& intent : intents()) out.push_back(intent.entity_keys);
  return out;
}

TempSearchIndex::TempSearchIndex() {
  std::string pattern = (std::filesystem::temp_directory_path() / "bq-notes-index-XXXXXX").string();
  // `mkdtemp` overwrites the X characters in place, so `pattern` holds the real path only after
  // this call.
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  dir_ = root_ / std::string(bq::search::kSearchIndexDirName);
  handle_ = bq::search::create_search_index_handle(dir_);
  EXPECT_TRUE(handle_->index_lock.lock()->index);
  // Starts without the rebuild marker, so a test that later sees it knows it was written after
  // this point.
  EXPECT_TRUE(bq::search::remove_search_rebuild_marker(dir_));
}

TempSearchIndex::~TempSearchIndex() {
  // Lets go of the index before its files are removed. The error code form then keeps a failed
  // removal from throwing out of the destructor.
  handle_.reset();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

bool TempSearchIndex::marker_present() const {
  return std::filesystem::exists(dir_ / std::string(bq::search::kRebuildMarkerFileName));
}

void TempSearchIndex::make_unavailable(const std::string& reason) {
  // One guard covers both assignments, so nobody taking the lock sees the index gone without its
  // reason.
  auto guard = handle_->index_lock.lock();
  guard->index.reset();
  guard->reason = reason;
}

// Needs an index that is still present, so it cannot follow `make_unavailable`. The match is a
// case-sensitive substring: "fail" also stops a text with "failure".
void TempSearchIndex::fail_documents_with(const std::string& word) {
  auto guard = handle_->index_lock.lock();
  // The tokenizer is copied before its name is registered again, so the replacement can pass other
  // texts on to the original instead of calling itself.
  bq::search::TokenizerFn words = *guard->index->tokenizers.find(bq::search::kWordTokenizer);
  guard->index->tokenizers.register_tokenizer(bq::search::kWordTokenizer,
                                              [words, word](std::string_view text) {
                                                if (text.find(word) != std::string_view::npos)
                                                  throw std::runtime_error("tokenizer failed");
                                                return words(text);
                                              });
}

}  // namespace bq::library::notes::test_support
