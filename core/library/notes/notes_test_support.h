// The fixture of the note tests: the book tests' library (a sync provider
// is configured, so intents are recorded) with builders of notes, blocks
// and excerpt payloads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/books/books_test_support.h"
#include "core/library/notes/note_transactions.h"
#include "core/search/search_index_store.h"

namespace bq::library::notes::test_support {

NoteBlockUpsert block(std::string uuid, std::string type = "paragraph", std::string payload = "{}");
// A "book_excerpt" payload; absent members are left out.
std::string excerpt_payload(std::optional<std::string_view> book_uuid,
                            std::optional<std::string_view> highlight_uuid = std::nullopt,
                            std::optional<std::string_view> cfi_range = std::nullopt,
                            std::string_view text = "quoted", std::string_view extra = "");

class NotesTest : public books::test_support::BooksTest {
 protected:
  NoteInput input(std::string content, std::vector<NoteBlockUpsert> blocks = {},
                  std::optional<std::string> book = std::nullopt);
  // Fails the test unless the save succeeds.
  NoteSaveOutcome save(const std::optional<std::string>& uuid, NoteInput in, bool replace = true);
  // A note row written directly, with the times given.
  void insert_note(std::string_view uuid, int64_t created_at,
                   std::optional<std::string_view> book = std::nullopt,
                   std::string_view content = "<div>text</div>", bool deleted = false);
  void insert_block(std::string_view block_uuid, std::string_view note_uuid, std::string_view type,
                    std::string_view payload, int64_t sort_order = 0, int64_t updated_at = 1,
                    bool deleted = false);
  // The entity keys of every recorded intent, in recording order.
  std::vector<std::vector<std::string>> intent_keys();
  int64_t now_ = 1000;
};

// A full-text index of its own in a temporary directory, removed at the end.
class TempSearchIndex {
 public:
  TempSearchIndex();
  ~TempSearchIndex();
  TempSearchIndex(const TempSearchIndex&) = delete;
  TempSearchIndex& operator=(const TempSearchIndex&) = delete;

  bq::search::SearchIndexHandle& handle() { return *handle_; }
  const std::filesystem::path& dir() const { return dir_; }
  bool marker_present() const;
  // Leaves the handle Unavailable with the reason.
  void make_unavailable(const std::string& reason);
  // Makes every addition of a document whose content holds `word` fail.
  void fail_documents_with(const std::string& word);

 private:
  std::filesystem::path root_;
  std::filesystem::path dir_;
  std::shared_ptr<bq::search::SearchIndexHandle> handle_;
};

}  // namespace bq::library::notes::test_support
