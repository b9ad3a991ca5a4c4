// Steps that finish database work of the import queue and of the generated
// cover refresh, and the change test of the device list. Unlike the row
// operations, the two database steps own their transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/db/rows/devices/device_rows.h"

namespace bq::library::books {

// Queues the book's index job (forced) and marks the import job done, both
// in one transaction: either both land or neither does.
Status complete_book_import_job(db::Connection& conn, std::string_view job_uuid,
                                std::string_view book_uuid, std::string_view app_directory,
                                int64_t now,
                                db::TransactionKind kind = db::TransactionKind::kDeferred);

// What a generated cover was rendered from.
struct GeneratedCoverSnapshot {
  std::string title;
  std::string path;
  std::optional<std::string> author;
  std::optional<std::string> cover_path;
  std::optional<std::string> cover_sha256;
};

GeneratedCoverSnapshot generated_cover_snapshot(const db::LibraryBook& book);
// True while the book still has a generated cover and the rendered inputs
// are unchanged, byte for byte.
bool generated_cover_still_current(const db::LibraryBook& book,
                                   const GeneratedCoverSnapshot& snapshot);
// The rendered image's media type, trimmed; "image/png" when blank.
std::string generated_cover_media_type(std::string_view rendered_type);

// Under "BEGIN IMMEDIATE", stores the new cover columns when the book still
// matches the snapshot. False when the book is gone or changed meanwhile.
Result<bool> store_generated_cover_if_current(db::Connection& conn, std::string_view book_uuid,
                                              const GeneratedCoverSnapshot& snapshot,
                                              std::string_view cover_path,
                                              std::string_view cover_sha256,
                                              std::string_view rendered_type);

// The device uuids of `after` that are new or differ from `before` in name,
// deletion, platform, model, app version or updated_at, in `after`'s order.
std::vector<std::string> changed_device_uuids(std::span<const db::CloudDevice> before,
                                              std::span<const db::CloudDevice> after);
// "cloud_device:" followed by the uuid, one per changed device.
std::vector<std::string> changed_device_entity_keys(std::span<const std::string> device_uuids);

}  // namespace bq::library::books
