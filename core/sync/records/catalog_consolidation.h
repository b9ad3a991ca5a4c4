// Pulled catalog records may hold several entries for one book or one
// stored file. These reduce such a list to one entry per book (per book and
// digest for files) with a winner that does not depend on the input order,
// and keep the recognised remote object references of a book's copies.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/records/catalog_records.h"

namespace bq::sync::records {

// The total order of read-aloud progress: its fields compared in order, an
// absent field before a present one.
bool tts_progress_less(const CloudBookTtsProgress& a, const CloudBookTtsProgress& b);

// The version the log orders a book's entries by: the latest of its five
// times, the upload time among them.
int64_t catalog_book_version(const CloudBookCatalogEntry& e);

// The greatest cover of each book's live entries, by book uuid, compared as
// the entity projection compares covers: the cover is chosen by its own
// version, not by the time of the record that carries it.
using BookCovers = std::map<std::string, CloudBookCover, std::less<>>;
BookCovers greatest_live_covers(const std::vector<CloudBookCatalogEntry>& entries);
// Every live entry takes its book's cover from `covers` where that holds one.
void carry_greatest_covers(std::vector<CloudBookCatalogEntry>& entries, const BookCovers& covers);

// Per book: the higher version (the latest of its five times) wins; at the
// same version a deletion beats a live entry, and otherwise the greater
// canonical text. Sorted by version, a live entry before a deletion, cut to
// `limit` (nothing for 0 or less); every live entry carries the greatest
// read-aloud progress and the greatest cover any live entry of its book
// had, so that a later record of an older cover (from a device whose clock
// is behind, or one that had not yet received the cover) does not take the
// newer cover out of the pull.
std::vector<CloudBookCatalogEntry> consolidate_catalog_books(
    std::vector<CloudBookCatalogEntry> entries, int64_t limit);
// The same per book uuid and digest, without the progress pass.
std::vector<CloudBookFileCatalogEntry> consolidate_catalog_book_files(
    std::vector<CloudBookFileCatalogEntry> entries, int64_t limit);

// The reference trimmed and cut before its first '?' or '#', when it lies
// in one of the program's own remote locations; none otherwise.
std::optional<std::string> accept_remote_object_ref(std::optional<std::string_view> reference);

}  // namespace bq::sync::records
