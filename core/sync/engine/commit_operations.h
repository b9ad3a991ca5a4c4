// The pieces of the engine's commit operations that are plain functions:
// the tombstone of a stored book file and the tombstones of a book's rows
// (their tables named as the collections of log/objects/object_paths.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/records/catalog_records.h"
#include "core/sync/records/change_record.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

struct BookRowDeletion;
using HeldAnnotations = std::map<std::string, int64_t>;

// The tombstone of one stored book file at `deleted_at`: its upload and
// deletion times both `deleted_at`, its content texts emptied, its digest
// and size kept.
records::CloudFileBackedChangeRecord book_file_tombstone(
    const records::CloudBookFileCatalogEntry& entry, int64_t deleted_at);

// The tombstones at `deleted_at` of the live entities among `records` that
// belong to the named books and kinds: the latest record of each entity
// (the later in stored order at equal change times), in key order. With
// `held`, a highlight or bookmark goes only in a version the deleting device
// held when the user deleted the book: one that reached it since (made
// elsewhere, perhaps after the deletion, whatever its clock said) stays for
// the devices that hold it, which keep the book with it.
std::vector<records::CloudFileBackedChangeRecord> book_row_tombstones(
    const std::vector<records::CloudFileBackedChangeRecord>& records,
    const std::vector<BookRowDeletion>& rows, int64_t deleted_at,
    const std::optional<HeldAnnotations>& held = std::nullopt);

// The normalised extension of the source file of books held here, by book
// uuid: which conversions a book held at the legacy one takes (only one
// that fits its source).
using SourceExtensions = std::map<std::string, std::string, std::less<>>;

// Moves the upload time of each live entry of `books` just past the newest
// record of its book in `log_records` (the log as this device read it) where
// that record is as new as the entry or newer and holds no change the entry
// lacks (each of its times no later than the entry's, no conversion this
// device would take over its own, as `sources` tells for a book held at the
// legacy conversion; not a deletion). Readers keep of one book the
// record of the latest version, its upload time among its times:
// an entry sent while this computer's clock is behind the one that stamped
// the kept record (set back, or the other device's ahead) would lose to
// it, be found older than the book here on the next pull and be sent
// again, round after round. Only the upload time moves: the metadata and
// reader's-state times stay those of the changes, which each device weighs
// field by field.
void send_book_entries_after_log(
    const std::vector<records::CloudFileBackedChangeRecord>& log_records,
    std::vector<records::CloudBookCatalogEntry>& books, const SourceExtensions& sources = {});

// Moves the upload time of each live entry of `files` just past the log's
// latest deletion of a file of its book with its bytes (a file whose newest
// record is a deletion, whichever device's file it was), where the deletion
// is as new as the entry or newer and the book is live at a later version,
// as it goes out in `books` (after send_book_entries_after_log) or as the
// log holds it. Readers keep one entry of a book's bytes, a deletion
// winning a tie. A device sends again the file of a book it holds whose
// file the log deleted; the book came back past the deletion on its upload
// time, which a clock behind the deleting one's moves past it, but the
// file's record carries its own times, and on such a clock it stayed at or
// behind the deletion: the other devices found the book without a file,
// and each device holding the book sent its file again on every run.
void send_file_entries_after_log(
    const std::vector<records::CloudFileBackedChangeRecord>& log_records,
    const std::vector<records::CloudBookCatalogEntry>& books,
    std::vector<records::CloudBookFileCatalogEntry>& files);

}  // namespace bq::sync::engine
