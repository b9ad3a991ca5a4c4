// Pulled catalog records may hold several entries for one book or one
// stored file. These reduce such a list to one entry per book (per book and
// digest for files) with a winner that does not depend on the input order,
// and keep the recognised remote object references of a book's copies.
#pragma once

#include <cstdint>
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

// Per book: the higher version (the latest of its five times) wins; at the
// same version a deletion beats a live entry, and otherwise the greater
// canonical text. Sorted by version, a live entry before a deletion, cut to
// `limit` (nothing for 0 or less); every live entry carries the greatest
// read-aloud progress any live entry of its book had.
std::vector<CloudBookCatalogEntry> consolidate_catalog_books(
    std::vector<CloudBookCatalogEntry> entries, int64_t limit);
// The same per book uuid and digest, without the progress pass.
std::vector<CloudBookFileCatalogEntry> consolidate_catalog_book_files(
    std::vector<CloudBookFileCatalogEntry> entries, int64_t limit);

// The reference trimmed and cut before its first '?' or '#', when it lies
// in one of the program's own remote locations; none otherwise.
std::optional<std::string> accept_remote_object_ref(std::optional<std::string_view> reference);

}  // namespace bq::sync::records
