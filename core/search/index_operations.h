// Changing and inspecting what the index holds: replace or delete the
// documents of one owner, and the per-book and per-note operations that
// hold the index lock and decide what an unavailable index means.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/search/search_document.h"
#include "core/search/search_index_store.h"
#include "core/utils/error.h"

namespace bq::search {

// The error code of a write whose documents the index cannot hold: what
// it made of them does not pass its own checks, or Xapian refused one. A
// property of the documents, not of the index or the disk: the same
// documents meet it again.
inline constexpr std::string_view kDocumentsRefusedCode = "search_documents_refused";
// That error, saying why.
Error documents_refused(std::string_view why);

// When a commit goes to disk: at once, or with the rest of a run of writes
// when sync_search_index ends it (the unsynced-writes file stands for the
// commits meanwhile). A commit is whole either way; only a system crash
// can lose unsynced ones, and the index is then built again.
enum class WriteSync { kNow, kDeferred };

// With the index lock held: makes the owner hold exactly `docs` (one commit,
// one reader reload). A failed addition or commit leaves the old documents.
// With `workers`, the documents are tokenized on its threads side by side.
Status replace_search_documents(OpenSearchIndex& index, std::string_view owner_key,
                                const std::vector<SearchIndexDocument>& docs,
                                WriteSync sync = WriteSync::kNow, SearchWorkers* workers = nullptr);
// With the index lock held: removes the owner's documents and, with a book
// uuid, every document naming that book.
Status delete_search_documents(OpenSearchIndex& index, std::string_view owner_key,
                               const std::optional<std::string>& book_uuid);
// With the index lock held: whether a chunk of the book is indexed.
Result<bool> book_has_search_documents(OpenSearchIndex& index, std::string_view book_uuid);

Status index_book_search_documents(SearchIndexHandle& handle, std::string_view book_uuid,
                                   const std::vector<SearchIndexDocument>& docs,
                                   WriteSync sync = WriteSync::kNow);
// Puts every commit made since the last sync on disk and removes the
// unsynced-writes file; nothing to do when none is pending.
Status sync_search_index(SearchIndexHandle& handle);
Status index_note_search_documents(SearchIndexHandle& handle, std::string_view note_uuid,
                                   const std::vector<SearchIndexDocument>& docs);
Status remove_book_from_search_index(SearchIndexHandle& handle, std::string_view book_uuid);
Status remove_note_from_search_index(SearchIndexHandle& handle, std::string_view note_uuid);
Result<bool> check_book_search_index(SearchIndexHandle& handle, std::string_view book_uuid);
// For a note change whose index write failed after its rows were
// committed: leaves the rebuild-required marker (kept past running note
// batches), as a skipped write does, so the maintenance pass indexes the
// notes again.
void require_note_reindex(SearchIndexHandle& handle);

using NoteBatchDocuments = std::vector<std::pair<std::string, std::vector<SearchIndexDocument>>>;
inline constexpr size_t kNoteBatchGroupSize = 100;

// Replaces the notes' documents in groups of 100 (one commit each) and ends
// the batch; its outcome is carried only by the rebuild-required marker.
void apply_note_batch_documents(PendingNoteBatch batch, const NoteBatchDocuments& notes);

}  // namespace bq::search
