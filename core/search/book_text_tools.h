// The read-only view of one book's indexed text that the AI research tools
// use: whether the book is indexed, its outline, a search within it, and a
// passage with its neighbours cut to a character budget. A passage id is a
// chunk's doc_id.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/search/search_index_store.h"
#include "core/utils/error.h"

namespace bq::search {

inline constexpr uint32_t kBookTextSearchMaxHits = 8;
inline constexpr uint32_t kBookOutlineMaxPage = 80;
inline constexpr uint32_t kBookPassageMaxChars = 4000;

struct BookTextChunk {
  std::string book_uuid;
  std::string doc_id;
  std::string chapter_title;
  std::string content;
  std::optional<std::string> href;
  std::optional<std::string> locator_json;
  std::optional<std::string> source_snapshot;
  uint32_t section_index = 0;
  uint32_t chunk_index = 0;
  float score = 0;
};

struct BookTextSearchHit {
  BookTextChunk chunk;
  std::string snippet;
  std::vector<std::string> marked_terms;
};

struct BookOutlineEntry {
  std::string book_uuid;
  std::string doc_id;
  std::string chapter_title;
  std::optional<std::string> href;
  std::optional<std::string> locator_json;
  uint32_t section_index = 0;
  uint32_t chunk_index = 0;
};

struct BookOutlinePage {
  std::vector<BookOutlineEntry> entries;
  std::optional<std::string> next_cursor;  // decimal offset
};

struct PassageRef {
  std::string book_uuid;
  std::string passage_id;
};

struct BookPassage {
  std::vector<BookTextChunk> chunks;
  bool truncated = false;
};

struct BookTextIndexStatus {
  enum class State { kIndexed, kNotIndexed, kUnavailable };
  State state = State::kNotIndexed;
  std::string reason;  // for kUnavailable
};

// One book's chunks as read from the index at one state of it, with the
// outline and the lookups the tools make in them.
struct BookTextSnapshot {
  std::string book_uuid;
  // The opening of the index and the reader's revision the chunks were read at.
  uint64_t index_serial = 0;
  std::vector<uint64_t> revision;
  std::vector<BookTextChunk> chunks;  // in book order
  std::vector<BookOutlineEntry> outline;
  // The last chunk at each (section, chunk) position.
  std::map<std::pair<uint32_t, uint32_t>, size_t> by_position;
  // The first chunk of the book with each doc id.
  std::unordered_map<std::string, size_t> by_doc_id;
};

// The text of the last book a caller read, kept between the calls of one
// caller (a research run makes many over one book) so that the book is not
// read from the index for every call. Each use checks under the index lock
// that the index is still at the state the text was read at, and reads the
// book again when it is not, so the tools answer as without the cache.
// Not shared between threads.
class BookTextCache {
 public:
  // The book's text under the index lock, or the unavailable error.
  Result<std::shared_ptr<const BookTextSnapshot>> book_text(SearchIndexHandle& handle,
                                                            std::string_view book_uuid);

 private:
  std::shared_ptr<const BookTextSnapshot> last_;
};

Result<BookTextIndexStatus> book_text_index_status(SearchIndexHandle& handle,
                                                   std::string_view book_uuid);
// The book-text calls read the book through `cache` when one is given, else
// afresh. Fails with "invalid outline cursor" for a cursor that is no
// decimal offset.
Result<BookOutlinePage> book_text_outline(SearchIndexHandle& handle, std::string_view book_uuid,
                                          const std::optional<std::string>& cursor, uint32_t limit,
                                          BookTextCache* cache = nullptr);
Result<std::vector<BookTextSearchHit>> search_book_text(SearchIndexHandle& handle,
                                                        std::string_view book_uuid,
                                                        std::string_view query, uint32_t limit,
                                                        BookTextCache* cache = nullptr);
// Fails with "book passage not found" for an id that is not among the
// book's chunks.
Result<BookPassage> read_book_passage(SearchIndexHandle& handle, const PassageRef& ref,
                                      uint32_t before, uint32_t after, uint32_t char_budget,
                                      BookTextCache* cache = nullptr);

}  // namespace bq::search
