// The digests by which a migration proves that what it read before matching
// is still what it writes from, the identity by which an equal note already
// in the target is recognised, and the key of a target range.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/rows/books/library_book.h"
#include "core/db/rows/notes/note_block_rows.h"
#include "core/domain/book_annotations.h"
#include "core/domain/note_record.h"

namespace bq::note_migration {

// Lowercase hex SHA-256 of a compact JSON text of the fields a migration
// relies on: uuid, path, title, author and text-EPUB revision of a book;
// every column of a note, of each block (in list order) or of a highlight.
std::string book_migration_fingerprint(const db::LibraryBook& book);
std::string note_migration_fingerprint(const domain::NoteRecord& note);
std::string note_blocks_migration_fingerprint(const std::vector<db::NoteBlock>& blocks);
std::string highlight_migration_fingerprint(const domain::BookHighlight& highlight);

struct IdentityBlock {
  std::string block_uuid;
  std::string block_type;
  std::string payload_json;
};

// Equal for two notes whose only differences are their block uuids, the
// highlights their excerpts quote, the excerpts' origin records and the
// migration records of their locators.
std::string note_identity_fingerprint(const std::optional<std::string>& title,
                                      std::string_view note_type, std::string_view content,
                                      const std::vector<IdentityBlock>& blocks);

// Every data-note-block-id attribute of the content naming a block of `ids`
// names its new id instead, double-quoted; other ids stay as written.
std::string rewrite_note_block_ids(std::string_view content,
                                   const std::map<std::string, std::string>& ids);

// A target range without CFI assertions, a range CFI written as its two
// full endpoints: epubcfi(/6/4!/4/2,/1:3,/1:9) gives /6/4!/4/2/1:3|/6/4!/4/2/1:9.
std::string cfi_range_key(std::string_view cfi);

}  // namespace bq::note_migration
