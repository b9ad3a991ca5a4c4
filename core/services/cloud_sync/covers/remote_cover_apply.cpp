/*
 * Brings one book's cover choice and the account's store into agreement. apply_remote_cover reads
 * the choice, replaces a stored SVG by its drawn picture, then downloads or uploads the image
 * where there is one, and last lets apply_choice write the book, the selection and the receipt
 * together. Transfers run outside the database calls, so the choice can change meanwhile: it is
 * carried along as start, and later writes for that attempt go ahead only while it still matches.
 * The receipt row, keyed by account and book, remembers what was submitted and published, which
 * lets a later pass resume an unconfirmed upload.
 */
#include "core/services/cloud_sync/covers/remote_cover_apply.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/library/books/book_files.h"
#include "core/services/books/host_import.h"
#include "core/services/cloud_sync/covers/upload_source.h"
#include "core/services/covers/svg_cover.h"
#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/covers/cover_selections.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/local_only.h"
#include "core/sync/log/objects/object_store.h"
#include "core/utils/app_paths.h"
#include "core/utils/files.h"
#include "core/utils/log.h"
#include "core/utils/uuid.h"

namespace bq::cloud_sync {

namespace {

namespace fs = std::filesystem;
namespace ls = sync::local_state;
using sync::records::CloudBookCover;
using sync::records::CloudCoverMode;

// The account still selected and the choice still the one the transfer
// started from; otherwise nothing may be written for this attempt.
Result<bool> still_current(db::Connection& conn, std::string_view account_key,
                           std::string_view book_uuid, const CloudBookCover& start) {
  // No configured account, another account, no selection and a changed cover all give false. Only
  // the cover is compared, so a different local_path alone does not count as a change.
  const auto current_key = BQ_TRY(ls::configured_sync_account_key(conn));
  if (!current_key || *current_key != account_key) return false;
  const auto selection = BQ_TRY(ls::read_cover_selection(conn, book_uuid));
  return selection && selection->cover == start;
}

// Remembers the uploaded object before it is confirmed, so that a later pass can ask for it
// instead of sending it again. An attempt that is out of date writes nothing and still succeeds;
// on an existing receipt only submitted_json changes.
Status record_cover_submitted(AppDatabase& database, std::string_view account_key,
                              std::string_view book_uuid, const CloudBookCover& start,
                              const CloudBookCover& submitted) {
  return with_app_database(database, [&](db::Connection& conn) -> Status {
    if (!BQ_TRY(still_current(conn, account_key, book_uuid, start))) return {};
    return ls::run_bound(
        conn,
        "INSERT INTO cloud_book_cover_receipts(account_key,book_uuid,submitted_json)"
        " VALUES(?1,?2,?3) ON CONFLICT(account_key,book_uuid) DO UPDATE SET "
        "submitted_json=excluded.submitted_json",
        account_key, book_uuid, ls::cloud_book_cover_to_json(submitted));
  });
}

Status defer_cover_publication(AppDatabase& database, std::string_view account_key,
                               std::string_view book_uuid, const CloudBookCover& start,
                               int64_t now) {
  return with_app_database(database, [&](db::Connection& conn) -> Status {
    if (!BQ_TRY(still_current(conn, account_key, book_uuid, start))) return {};
    // Moves the next attempt 10 past now, 1000 giving 1010. This only updates, so without a
    // receipt it does nothing.
    return ls::run_bound(conn,
                         "UPDATE cloud_book_cover_receipts SET next_attempt_at=?3+10 WHERE "
                         "account_key=?1 AND book_uuid=?2",
                         account_key, book_uuid, now);
  });
}

Result<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(invalid_cover_image_error());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(invalid_cover_image_error());
  return bytes;
}

// Removes the staged download unless it was moved into place.
struct TempFile {
  fs::path path;
  bool keep = false;
  ~TempFile() {
    // The destructor also runs on each early return of its owner; the error_code overload keeps a
    // failed removal from throwing there.
    if (keep || path.empty()) return;
    std::error_code ec;
    fs::remove(path, ec);
  }
};

// Downloads the published image into "covers" and answers its stored path,
// once the file is on the disk under its name: the row that will name it
// never outlives it across a power cut.
Result<std::string> download_cover(const fs::path& data_dir, ContentObjectStore& store,
                                   std::string_view book_uuid, const CloudBookCover& choice,
                                   Env& env) {
  BQ_CHECK(ls::validate_cloud_book_cover(choice));
  const auto& object = *choice.object;
  // Staged under the data directory that also holds the destination, for the rename below, and
  // owned by TempFile before the download starts, so that a failing step cleans up.
  TempFile temp{data_dir / (".tmp" + random_alphanumerics(6))};
  BQ_CHECK(store.verify_cover_object(object, temp.path));
  const UploadSource source = BQ_TRY(read_upload_source(temp.path, object.sha256));
  if (source.size != object.size_bytes) return fail("cloud cover size mismatch");
  const std::string bytes = BQ_TRY(read_whole_file(temp.path));
  if (!ls::check_image_mime(bytes, object.mime)) return fail(invalid_cover_image_error());
  const fs::path destination =
      books::cover_file_name(data_dir, book_uuid, object.sha256, object.mime);
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return fail(Error::from_error_code(ec).context("create cover directory"));
  // Its bytes reach the disk before its name does.
  BQ_CHECK(library::books::sync_cover_file(data_dir, temp.path, env));
  BQ_CHECK(replace_file_atomically(temp.path, destination, env));
  // Set right after the rename, since the staged name no longer exists. A failure further on
  // leaves the file under its final name.
  temp.keep = true;
  BQ_CHECK(library::books::sync_cover_file(data_dir, destination, env, /*content_synced=*/true));
  return app_relative_storage_path(data_dir, destination.string());
}

// The cover file the selection names, resolved inside the data directory.
fs::path local_cover_file(const fs::path& data_dir, const std::string& local_path) {
  const std::string resolved = library::books::resolve_library_file_path(data_dir, local_path);
  return resolved.empty() ? data_dir / local_path : fs::path(resolved);
}

// A cover stored as an SVG picture (books imported before such covers were
// drawn, some under a ".jpg" name) is one no other device decodes, and its
// upload was refused in every pass. It is replaced on this device by the
// picture it draws, stored as an import stores one now (a JPEG, or a PNG
// that keeps transparency), and the book's choice names that file, so that
// the upload sends what the library shows. True when the cover was
// replaced; a picture that cannot be drawn fails as an invalid image.
Result<bool> draw_stored_svg_cover(const CoverApplyContext& context, std::string_view book_uuid,
                                   const ls::CoverSelection& selection) {
  if (selection.cover.mode != CloudCoverMode::Image || !selection.local_path) return false;
  const fs::path path = local_cover_file(context.data_dir, *selection.local_path);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return false;  // the upload says what is wrong with the file
  const covers::SvgRasterLimits limits;
  if (size > limits.max_input_bytes) return false;
  const std::string bytes = BQ_TRY(read_whole_file(path));
  if (!covers::looks_like_svg(bytes)) return false;
  auto drawn = covers::svg_cover_as_file(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    bytes.size()),
      limits);
  if (!drawn) {
    log::warn("The SVG cover of book {} is not drawn: {}", book_uuid, drawn.error().display());
    return fail(invalid_cover_image_error());
  }
  // Written durably before the transaction, so the row never names a file that is not yet on the
  // disk.
  const auto stored = BQ_TRY(library::books::store_book_cover_file(
      context.data_dir, book_uuid, drawn->bytes, drawn->mime, *context.env,
      Durability::kSynced));
  return with_app_database(context.database, [&](db::Connection& conn) -> Result<bool> {
    auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
    const auto current = BQ_TRY(ls::read_cover_selection(conn, book_uuid));
    // Drawing ran outside the transaction, so the selection is read again under the write lock. If
    // it changed, the drawn picture does not belong to the present choice and no row is touched.
    if (!current || !(*current == selection)) {
      BQ_CHECK(tx.rollback());
      return false;
    }
    // The test on cover_path ties the write to the SVG that was drawn: a row that names another
    // file by now matches nothing, and changes() then gives 0. That count must be read before
    // another statement runs.
    BQ_CHECK(ls::run_bound(conn,
                           "UPDATE books SET cover_path=?2,cover_sha256=?3,cover_mime=?4 WHERE "
                           "uuid=?1 AND cover_path=?5",
                           book_uuid, stored.relative_path, stored.sha256, stored.mime_type,
                           *selection.local_path));
    if (conn.changes() == 0) {
      BQ_CHECK(tx.rollback());
      return false;
    }
    // The book row's new cover becomes the choice to publish, a version on.
    BQ_CHECK(ls::save_book_cover_selection(conn, book_uuid, selection.cover.version));
    BQ_CHECK(tx.commit());
    return true;
  });
}

struct UploadOutcome {
  CloudBookCover choice;
  bool confirmed = false;
};

Result<UploadOutcome> upload_cover(const CoverApplyContext& context, ContentObjectStore& store,
                                   std::string_view account_key, std::string_view book_uuid,
                                   const CloudBookCover& start,
                                   const std::optional<std::string>& local_path, int64_t now) {
  // The outer optional is empty without a receipt row, the inner one when submitted_json is NULL;
  // both mean there is nothing to resume.
  const auto submitted_text = BQ_TRY(with_app_database(context.database, [&](db::Connection& conn) {
    return db::query_optional(conn,
                              "SELECT submitted_json FROM cloud_book_cover_receipts WHERE "
                              "account_key=?1 AND book_uuid=?2",
                              &db::Statement::optional_text, account_key, book_uuid);
  }));
  CloudBookCover choice = start;
  bool reuse = false;
  if (submitted_text && *submitted_text) {
    const CloudBookCover submitted = BQ_TRY(ls::parse_cloud_cover_json(**submitted_text));
    // A submitted object is reused only for the same version and source, and for the same digest
    // where the choice has one. With the choice at version 4 and no digest yet, a submission at
    // version 4 from the same source is taken over, while one at version 3 leads to a new upload.
    reuse = submitted.object && submitted.version == choice.version &&
            submitted.source == choice.source &&
            (choice.object->sha256.empty() || submitted.object->sha256 == choice.object->sha256);
    if (reuse) choice = submitted;
  }
  if (!reuse) {
    if (!local_path) return fail("cover source unavailable in this account");
    const fs::path path = local_cover_file(context.data_dir, *local_path);
    // A reference into choice, so it shows the old digest only until the assignments below. While
    // that is empty there is nothing to compare with, and the digest measured from the file
    // becomes the choice's.
    const std::string& expected = choice.object->sha256;
    const UploadSource source = BQ_TRY(read_upload_source(
        path, expected.empty() ? std::nullopt : std::optional<std::string_view>(expected)));
    if (source.size > ls::kMaxCoverImageBytes) return fail(invalid_cover_image_error());
    const std::string bytes = BQ_TRY(read_whole_file(path));
    const auto mime = ls::sniff_image_mime(bytes);
    if (!mime) return fail(invalid_cover_image_error());
    const auto receipt = BQ_TRY(
        store.put_cover_object(book_uuid, {fs::path(source.path), source.sha256, source.size}));
    choice.object->sha256 = source.sha256;
    choice.object->mime = *mime;
    choice.object->size_bytes = source.size;
    choice.object->cloud_path = receipt.cloud_path;
    // Validated only now, when digest, type, size and path are filled in, and recorded before
    // receipt.stored is looked at, so that an unconfirmed upload can be taken up again.
    BQ_CHECK(ls::validate_cloud_book_cover(choice));
    BQ_CHECK(record_cover_submitted(context.database, account_key, book_uuid, start, choice));
    if (receipt.stored) return UploadOutcome{choice, true};
  }
  if (BQ_TRY(store.object_exists(choice.object->cloud_path))) return UploadOutcome{choice, true};
  BQ_CHECK(defer_cover_publication(context.database, account_key, book_uuid, start, now));
  return UploadOutcome{choice, false};
}

// Applies the choice to the book row and records it as published, all in
// one transaction; false when the account or the choice moved on.
Result<bool> apply_choice(db::Connection& conn, std::string_view account_key,
                          std::string_view book_uuid, const CloudBookCover& start,
                          const CloudBookCover& choice,
                          const std::optional<std::string>& local_path,
                          const std::optional<std::string>& downloaded_path,
                          const std::optional<CloudBookCover>& published, int64_t now) {
  // Under the write lock from the re-check on, so that the writes it
  // decides on wait for another writer instead of failing.
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  if (!BQ_TRY(still_current(conn, account_key, book_uuid, start))) {
    BQ_CHECK(tx.rollback());
    return false;
  }
  const std::optional<std::string> stored_path = downloaded_path ? downloaded_path : local_path;
  const std::string text = ls::cloud_book_cover_to_json(choice);
  // The selection takes choice, not start, so the digest, size and path found during the upload
  // are kept with it.
  BQ_CHECK(ls::run_bound(conn,
                         "UPDATE book_cover_selections SET selection_json=?2,local_path=?3,"
                         "local_applied=1 WHERE book_uuid=?1",
                         book_uuid, text, stored_path));
  if (downloaded_path) {
    BQ_CHECK(ls::run_bound(conn,
                           "UPDATE books SET cover_path=?2,cover_sha256=?3,cover_mime=?4,"
                           "cover_source_type=?5 WHERE uuid=?1",
                           book_uuid, *downloaded_path, choice.object->sha256, choice.object->mime,
                           choice.source));
  } else if (choice.mode == CloudCoverMode::Image) {
    // An uploaded image keeps its file, so only digest and mime are written, and only while the
    // row still names that file. With no local_path the comparison is with NULL and matches no
    // row.
    BQ_CHECK(ls::run_bound(conn,
                           "UPDATE books SET cover_sha256=?2,cover_mime=?3 WHERE uuid=?1 AND "
                           "cover_path=?4",
                           book_uuid, choice.object->sha256, choice.object->mime, local_path));
  } else {
    // For a choice without an image. A row that already has this source is left alone, apart from
    // one at 'none' that still names a file, so changes() counts real changes and a refresh is
    // queued just for those.
    BQ_CHECK(ls::run_bound(conn,
                           "UPDATE books SET cover_path=NULL,cover_sha256=NULL,cover_mime=NULL,"
                           "cover_source_type=?2 WHERE uuid=?1 AND (cover_source_type!=?2 OR "
                           "(?2='none' AND cover_path IS NOT NULL))",
                           book_uuid, choice.source));
    if (conn.changes() > 0 && choice.mode == CloudCoverMode::Generated) {
      BQ_CHECK(ls::run_bound(
          conn, "INSERT OR IGNORE INTO generated_cover_refreshes(book_uuid) VALUES(?1)",
          book_uuid));
    }
  }
  // published_json takes over from submitted_json and the retry columns start afresh, so the next
  // pass finds nothing to resume.
  BQ_CHECK(
      ls::run_bound(conn,
                    "INSERT INTO cloud_book_cover_receipts(account_key,book_uuid,published_json)"
                    " VALUES(?1,?2,?3) ON CONFLICT(account_key,book_uuid) DO UPDATE SET "
                    "published_json=excluded.published_json,submitted_json=NULL,"
                    "next_attempt_at=0,attempt_count=0,last_error=NULL,pending=0",
                    account_key, book_uuid, text));
  // A downloaded cover equals the published one, so nothing is queued and the device does not send
  // back what it received. A new choice is queued in this same transaction, so it cannot be
  // applied without being queued.
  if (!published || !(*published == choice)) {
    BQ_CHECK(ls::enqueue_cloud_book_upsert(conn, book_uuid, now));
    ls::LocalChangeIntent intent;
    intent.reason = "local_mutation";
    intent.scopes = {"catalog"};
    intent.entity_keys = {fmt::format("book:{}", book_uuid)};
    intent.coalesce_key = fmt::format("cover-publish:{}", book_uuid);
    intent.requires_scan = false;
    intent.evidence_json = "{}";
    intent.now = now;
    BQ_CHECK(ls::record_local_change_intent(conn, std::move(intent)));
  }
  BQ_CHECK(tx.commit());
  return true;
}

}  // namespace

Error invalid_cover_image_error() {
  return Error(std::string(kInvalidCoverImageCode), std::string(kInvalidCoverImageCode));
}

bool is_invalid_cover_image(const Error& error) { return error.code == kInvalidCoverImageCode; }

// True only when the choice was written. False, which is no error, covers a book without a
// selection, an upload not yet confirmed, and an account or choice that changed during the
// transfer.
Result<bool> apply_remote_cover(const CoverApplyContext& context, ContentObjectStore& store,
                                std::string_view account_key, std::string_view book_uuid,
                                int64_t now) {
  const auto read_selection = [&] {
    return with_app_database(context.database, [&](db::Connection& conn) {
      return ls::read_cover_selection(conn, book_uuid);
    });
  };
  auto selection = BQ_TRY(read_selection());
  if (!selection) return false;
  // Drawing saves the choice under a new version, so the selection read before would no longer
  // pass still_current and has to be read again.
  if (BQ_TRY(draw_stored_svg_cover(context, book_uuid, *selection))) {
    if (context.discard_thumbnails) context.discard_thumbnails(book_uuid);
    selection = BQ_TRY(read_selection());
    if (!selection) return false;
  }
  const CloudBookCover start = selection->cover;
  // A reference into selection, which must not be reassigned from here on.
  const std::optional<std::string>& local_path = selection->local_path;
  const auto published = BQ_TRY(with_app_database(context.database, [&](db::Connection& conn) {
    return ls::read_published_cover(conn, account_key, book_uuid);
  }));

  CloudBookCover choice = start;
  std::optional<std::string> downloaded_path;
  if (start.mode == CloudCoverMode::Image) {
    if (!start.object) return fail("cover image missing object");
    // Downloads only when the account's published cover is this very choice and there is no local
    // file. Otherwise the image has to go up, and upload_cover fails if it has neither a file nor
    // a submission to reuse.
    if (published && !local_path && *published == start) {
      downloaded_path =
          BQ_TRY(download_cover(context.data_dir, store, book_uuid, start, *context.env));
    } else {
      const UploadOutcome outcome =
          BQ_TRY(upload_cover(context, store, account_key, book_uuid, start, local_path, now));
      if (!outcome.confirmed) return false;
      choice = outcome.choice;
    }
  }
  const bool applied = BQ_TRY(with_app_database(context.database, [&](db::Connection& conn) {
    return apply_choice(conn, account_key, book_uuid, start, choice, local_path, downloaded_path,
                        published, now);
  }));
  // Done after the commit, so thumbnails are not rebuilt from the old row; the callback is
  // optional.
  if (applied && context.discard_thumbnails) context.discard_thumbnails(book_uuid);
  return applied;
}

}  // namespace bq::cloud_sync
