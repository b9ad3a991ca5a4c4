// Changing and inspecting what the index holds: replace or delete the
// documents of one owner, and the per-book and per-note operations that
// hold the index lock and decide what an unavailable index means.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

// Books indexed side by side (the index worker's batch, a lane for each
// book) made one batch of writes: a lane's first write of a book waits,
// its documents built and queued at their shard, until every other lane of
// the batch has queued its own or ended without one, or until the text
// waiting reaches `held_bytes`; the books of one shard then go into the
// index together, as one run (one Xapian database, one commit and one pair
// postings file for all of them, and fewer runs to merge after) where each
// made a run of its own. The lanes run on the threads that serve the
// batch, and a thread whose lane waits runs the batch's next lane
// meanwhile, so that any number of threads (one too) serves every lane and
// a batch of a few books per thread takes no thread more. Each write still
// returns once its book is in the index and searchable; a write that fails
// together is made again alone, as any group of queued writes is.
//
// About two slices of a large write's text (kWriteSliceBytes): what the
// waiting lanes' built documents hold stays some tens of megabytes.
inline constexpr size_t kBookWriteBatchBytes = 512 * 1024;

class BookWriteBatch {
 public:
  BookWriteBatch(size_t lanes, std::function<void(size_t)> lane,
                 size_t held_bytes = kBookWriteBatchBytes);
  BookWriteBatch(const BookWriteBatch&) = delete;
  BookWriteBatch& operator=(const BookWriteBatch&) = delete;

  // On each thread that serves the batch: runs lanes until none is left to
  // start, then returns once those it began have ended.
  void serve();

  // The calling thread's lane while it runs.
  class Lane {
   public:
    explicit Lane(BookWriteBatch& batch);
    ~Lane();
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // The calling thread's lane that has not yet written, if any.
    static Lane* waiting_to_write();
    // Once its write of `bytes` of text is queued: runs the batch's next
    // lanes while the other lanes come, then lets the write go on. A lane
    // does this once.
    void queued(size_t bytes);

   private:
    BookWriteBatch& batch_;
    Lane* outer_ = nullptr;
    bool done_ = false;
  };

 private:
  // Under mutex_: the next lane to start, if any.
  std::optional<size_t> claim_locked();
  void run_lane(size_t k);
  // Under mutex_: a lane has queued or ended; those waiting go on once no
  // lane is left to come or the text they hold is enough.
  void done_locked();

  const std::function<void(size_t)> lane_;
  const size_t lanes_;
  const size_t held_bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // The next lane to start, lanes that have neither queued a write nor
  // ended, the lanes waiting and the text they hold, and the batch's
  // releases.
  size_t next_ = 0;
  size_t to_come_ = 0;
  size_t waiting_ = 0;
  size_t held_ = 0;
  uint64_t releases_ = 0;
};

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
