// The local side of cover exchange between devices: the cover each book
// should have on this device (book_cover_selections) and, per storage
// account, what is published, what was submitted for upload and the retry
// state of the transfer (cloud_book_cover_receipts). Covers are stored and
// compared as their compact JSON text, so every writer goes through here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/sync/records/catalog_records.h"
#include "core/utils/error.h"

namespace bq::sync::local_state {

using records::CloudBookCover;

// Cover images larger than this are refused.
inline constexpr int64_t kMaxCoverImageBytes = 33554432;

struct CoverSelection {
  CloudBookCover cover;
  std::optional<std::string> local_path;
  bool operator==(const CoverSelection&) const = default;
};

// The MIME type of an image from its leading bytes (PNG, JPEG, GIF, WebP),
// none for anything else.
std::optional<std::string> sniff_image_mime(std::string_view bytes);
// Fails unless the sniffed type is exactly `declared`.
Status check_image_mime(std::string_view bytes, std::string_view declared);

// The field rules of a cover record, each with its own message.
Status validate_cloud_book_cover(const CloudBookCover& cover);
// The validation, then an image object must lie under the book's own
// cover folder (current or earlier layout).
Status check_cover_object_owner(std::string_view book_uuid, const CloudBookCover& cover);

std::string cloud_book_cover_to_json(const CloudBookCover& cover);
Result<CloudBookCover> parse_cloud_cover_json(std::string_view text);

// Strict weak order of covers: version, mode, source, then the object
// (absent first; digest, type, size, path).
bool cloud_book_cover_less(const CloudBookCover& a, const CloudBookCover& b);

Result<std::optional<CoverSelection>> read_cover_selection(db::Connection& conn,
                                                           std::string_view book_uuid);
Result<std::optional<CloudBookCover>> read_published_cover(db::Connection& conn,
                                                           std::string_view account_key,
                                                           std::string_view book_uuid);

// Derives the book's cover from its row and stores it when it changed (a
// new version, receipts of every account reset); always ensures the
// current account's receipt. A missing book is no change.
Status save_book_cover_selection(db::Connection& conn, std::string_view book_uuid,
                                 int64_t version_hint);
// The current account's receipt row of a synchronised book.
Status ensure_cover_receipt(db::Connection& conn, std::string_view book_uuid);

}  // namespace bq::sync::local_state
