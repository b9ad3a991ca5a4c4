/*
 * Decides which cover a book has and keeps that decision in step between this device and the sync
 * account. A selection row holds the cover chosen here, with its local file if there is one; a
 * receipt row for each account and book holds what the account is known to carry and whether a
 * transfer is pending. Local changes raise the version of the selection and reopen the receipts,
 * while covers from remote records are validated, checked for ownership and merged by one total
 * order in which the greater cover wins. Both sides are stored as JSON text, and some queries
 * compare that text directly, so equal covers must be written alike.
 */
#include "core/sync/local_state/covers/cover_selections.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <tuple>

#include "core/json/record.h"
#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/local_only.h"
#include "core/utils/app_paths.h"

namespace bq::sync::local_state {

namespace {

using records::CloudCoverMode;
using records::CloudCoverObject;

// Upper-case digits are refused, so a digest has one spelling and can be compared as plain text.
bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// "Brindlequay/v3/objects/covers/{segment}/{sha256}" or the earlier
// "Brindlequay/covers/{segment}/{sha256}", with a leading "Documents/"
// ignored.
bool is_canonical_cover_path(std::string_view path) {
  // The prefix is 10 characters long; the number has to follow the literal.
  if (starts_with(path, "Documents/")) path.remove_prefix(10);
  for (std::string_view root : {std::string_view("Brindlequay/v3/objects/covers/"),
                                std::string_view("Brindlequay/covers/")}) {
    if (!starts_with(path, root)) continue;
    // What follows the root must be exactly one segment, a slash and the digest. A deeper path
    // such as "a/b/{sha256}" fails because the text after the first slash is no longer 64 hex
    // digits.
    const std::string_view rest = path.substr(root.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return false;
    const std::string_view segment = rest.substr(0, slash);
    // The segment must come out of sanitising unchanged, so a path with a segment this program
    // would not itself write is refused.
    return sanitize_path_component(segment) == segment &&
           is_lower_hex_digest(rest.substr(slash + 1));
  }
  return false;
}

// Returns references into the object, so the key must not outlive it. The order of the members is
// also the order in which two objects are ranked.
auto object_key(const CloudCoverObject& o) {
  return std::tie(o.sha256, o.mime, o.size_bytes, o.cloud_path);
}

// Version, size and cloud path are left out: a cover built from a book row has no size or path of
// its own, and the version is what the caller is about to decide.
bool same_cover_content(const CloudBookCover& a, const CloudBookCover& b) {
  if (a.mode != b.mode || a.source != b.source) return false;
  if (!a.object || !b.object) return !a.object && !b.object;
  return a.object->sha256 == b.object->sha256 && a.object->mime == b.object->mime;
}

struct BookCoverRow {
  std::optional<std::string> cover_path;
  std::optional<std::string> cover_sha256;
  std::optional<std::string> cover_mime;
  std::optional<std::string> cover_source_type;
};

// An empty result means the book does not exist; a failed read comes back as an error instead.
Result<std::optional<BookCoverRow>> read_book_cover_row(db::Connection& conn,
                                                        std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare_cached(
      "SELECT cover_path, cover_sha256, cover_mime, cover_source_type FROM books WHERE uuid=?1"));
  stmt.bind_all(book_uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<BookCoverRow>();
  BookCoverRow row;
  row.cover_path = BQ_TRY(stmt.optional_text(0));
  row.cover_sha256 = BQ_TRY(stmt.optional_text(1));
  row.cover_mime = BQ_TRY(stmt.optional_text(2));
  row.cover_source_type = BQ_TRY(stmt.optional_text(3));
  return std::optional<BookCoverRow>(std::move(row));
}

// A generated cover wins even if the row has a path. For an image, any source type other than
// "manual" counts as native, and a missing hash becomes an empty string. Version, size and cloud
// path are not set here, so the result is a description of the row and not yet a cover ready to
// send.
CloudBookCover cover_of_book_row(const BookCoverRow& row) {
  CloudBookCover cover;
  if (row.cover_source_type == "generated") {
    cover.mode = CloudCoverMode::Generated;
    cover.source = "generated";
  } else if (!row.cover_path) {
    cover.mode = CloudCoverMode::None;
    cover.source = "none";
  } else {
    cover.mode = CloudCoverMode::Image;
    cover.source = row.cover_source_type == "manual" ? "manual" : "native";
    CloudCoverObject object;
    object.sha256 = row.cover_sha256.value_or("");
    object.mime = row.cover_mime.value_or("image/jpeg");
    cover.object = std::move(object);
  }
  return cover;
}

}  // namespace

std::optional<std::string> sniff_image_mime(std::string_view bytes) {
  constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
  if (bytes.size() >= 8 && bytes.substr(0, 8) == kPng) return "image/png";
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (bytes.size() >= 6 && (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a")) {
    return "image/gif";
  }
  // A RIFF file carries its size in bytes 4 to 7, so those are skipped and the format name is read
  // at offset 8.
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  return std::nullopt;
}

Status check_image_mime(std::string_view bytes, std::string_view declared) {
  // Bytes of an unknown format fail in the same way as bytes of another known format.
  const auto sniffed = sniff_image_mime(bytes);
  if (sniffed && *sniffed == declared) return {};
  return fail(fmt::format("cover image is not of type {}", declared));
}

// Checks the fields in an order where later steps rely on earlier ones, and reports the first rule
// that is broken.
Status validate_cloud_book_cover(const CloudBookCover& cover) {
  if (cover.version < 1) return fail("invalid cover version");
  const std::string& s = cover.source;
  if (s != "native" && s != "manual" && s != "none" && s != "generated") {
    return fail("invalid cover source");
  }
  if (cover.mode == CloudCoverMode::None && s != "none") return fail("invalid empty cover source");
  if (cover.mode == CloudCoverMode::Generated && s != "generated") {
    return fail("invalid generated cover source");
  }
  // An object must be there for an image and absent for the other modes. Past the next return the
  // cover is therefore known to be an image.
  if ((cover.mode == CloudCoverMode::Image) != cover.object.has_value()) {
    return fail("cover mode/object mismatch");
  }
  if (!cover.object) return {};
  // Still needed after the mode checks: an image whose source is "none" or "generated" gets this
  // far.
  if (s != "native" && s != "manual") return fail("invalid image cover source");
  const CloudCoverObject& o = *cover.object;
  if (!is_lower_hex_digest(o.sha256)) return fail("invalid cover hash");
  if (o.mime != "image/png" && o.mime != "image/gif" && o.mime != "image/jpeg" &&
      o.mime != "image/webp") {
    return fail("unsupported cover image format");
  }
  if (o.size_bytes < 1 || o.size_bytes > kMaxCoverImageBytes) return fail("invalid cover size");
  if (!is_canonical_cover_path(o.cloud_path)) return fail("invalid cover object path");
  return {};
}

// Validation only shows that the path has the right shape. Here the path is rebuilt from the
// book's own uuid and the cover's hash and must match in full, so a record cannot point a book at
// the object of another.
Status check_cover_object_owner(std::string_view book_uuid, const CloudBookCover& cover) {
  BQ_CHECK(validate_cloud_book_cover(cover));
  if (!cover.object) return {};
  const std::string segment = sanitize_path_component(book_uuid);
  const std::string& path = cover.object->cloud_path;
  const std::string& sha = cover.object->sha256;
  if (path == fmt::format("Brindlequay/v3/objects/covers/{}/{}", segment, sha) ||
      path == fmt::format("Documents/Brindlequay/covers/{}/{}", segment, sha)) {
    return {};
  }
  return fail("cover object is not owned by this book");
}

std::string cloud_book_cover_to_json(const CloudBookCover& cover) { return json::write(cover); }

Result<CloudBookCover> parse_cloud_cover_json(std::string_view text) {
  return json::read_text<CloudBookCover>(text);
}

// Ranks version first, then mode and source, then no object before an object, then the object's
// members. Version 3 beats version 2 whatever the rest holds, and two covers with the same version
// still get a fixed order, so devices that see both pick the same one.
bool cloud_book_cover_less(const CloudBookCover& a, const CloudBookCover& b) {
  if (std::tie(a.version, a.mode, a.source) != std::tie(b.version, b.mode, b.source)) {
    return std::tie(a.version, a.mode, a.source) < std::tie(b.version, b.mode, b.source);
  }
  if (!a.object || !b.object) return !a.object && b.object;
  return object_key(*a.object) < object_key(*b.object);
}

Result<std::optional<CoverSelection>> read_cover_selection(db::Connection& conn,
                                                           std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare_cached(
      "SELECT selection_json, local_path FROM book_cover_selections WHERE book_uuid=?1"));
  stmt.bind_all(book_uuid);
  // No row is an empty result, but a row whose JSON cannot be read is an error, so a damaged
  // selection is not taken for a missing one.
  if (!BQ_TRY(stmt.step())) return std::optional<CoverSelection>();
  const std::string text = BQ_TRY(stmt.text(0));
  CoverSelection selection;
  selection.local_path = BQ_TRY(stmt.optional_text(1));
  selection.cover = BQ_TRY(parse_cloud_cover_json(text));
  return std::optional<CoverSelection>(std::move(selection));
}

Result<std::optional<CloudBookCover>> read_published_cover(db::Connection& conn,
                                                           std::string_view account_key,
                                                           std::string_view book_uuid) {
  const auto text = BQ_TRY(db::query_optional(
      conn,
      "SELECT published_json FROM cloud_book_cover_receipts WHERE account_key=?1 AND "
      "book_uuid=?2",
      &db::Statement::optional_text, account_key, book_uuid));
  // The outer optional is empty without a receipt, the inner one when the receipt has no published
  // cover yet. Callers see both as nothing published.
  if (!text || !*text) return std::optional<CloudBookCover>();
  return std::optional<CloudBookCover>(BQ_TRY(parse_cloud_cover_json(**text)));
}

// Turns the book row as it stands into the stored selection. The caller must have written the row
// first, and a book that does not exist is passed over without an error.
Status save_book_cover_selection(db::Connection& conn, std::string_view book_uuid,
                                 int64_t version_hint) {
  const auto row = BQ_TRY(read_book_cover_row(conn, book_uuid));
  if (!row) return {};
  const auto current = BQ_TRY(read_cover_selection(conn, book_uuid));
  CloudBookCover cover = cover_of_book_row(*row);
  cover.version = std::max<int64_t>(version_hint, 1);
  // The same picture keeps its stored version. Raising it on each save would make an unchanged
  // cover look new to other devices.
  if (current && same_cover_content(current->cover, cover)) {
    return ensure_cover_receipt(conn, book_uuid);
  }
  if (current) {
    // A changed cover must rank above the one it replaces: stored version 5 with hint 3 gives 6,
    // and with hint 9 gives 9. At the largest value the version stays, because adding one would
    // overflow.
    const int64_t next = current->cover.version == std::numeric_limits<int64_t>::max()
                             ? current->cover.version
                             : current->cover.version + 1;
    cover.version = std::max(version_hint, next);
  }
  // An existing row may describe a remote cover that was not yet downloaded, so the update branch
  // sets local_applied back to 1 along with the new path.
  BQ_CHECK(run_bound(conn,
                     "INSERT INTO book_cover_selections(book_uuid,selection_json,local_path) "
                     "VALUES(?1,?2,?3) ON CONFLICT(book_uuid) DO UPDATE SET "
                     "selection_json=excluded.selection_json,local_path=excluded.local_path,"
                     "local_applied=1",
                     book_uuid, cloud_book_cover_to_json(cover), row->cover_path));
  // There is no account filter: the cover has changed for each account that has a receipt for the
  // book. Clearing the attempts and the error also drops any waiting time earned by the previous
  // cover.
  BQ_CHECK(run_bound(conn,
                     "UPDATE cloud_book_cover_receipts SET submitted_json=NULL,next_attempt_at=0,"
                     "attempt_count=0,last_error=NULL,pending=1 WHERE book_uuid=?1",
                     book_uuid));
  return ensure_cover_receipt(conn, book_uuid);
}

// Adds a bare receipt with the table's defaults for the current account. An existing receipt, with
// its published cover and retry state, is left untouched, so this may be called after any change.
Status ensure_cover_receipt(db::Connection& conn, std::string_view book_uuid) {
  if (BQ_TRY(is_book_excluded(conn, book_uuid))) return {};
  const auto account_key = BQ_TRY(configured_sync_account_key(conn));
  if (!account_key) return {};
  return run_bound(conn,
                   "INSERT OR IGNORE INTO cloud_book_cover_receipts(account_key,book_uuid) "
                   "VALUES(?1,?2)",
                   *account_key, book_uuid);
}

// Queues the book's record again and then leaves an intent so that a run picks it up. The coalesce
// key carries the book's uuid, which keeps requests for different books apart.
Status request_cover_republish(db::Connection& conn, std::string_view book_uuid, int64_t now) {
  BQ_CHECK(enqueue_cloud_book_upsert(conn, book_uuid, now));
  LocalChangeIntent intent;
  intent.reason = "local_mutation";
  intent.scopes = {"catalog"};
  intent.entity_keys = {fmt::format("book:{}", book_uuid)};
  intent.coalesce_key = fmt::format("cover-republish:{}", book_uuid);
  intent.requires_scan = false;
  intent.evidence_json = "{}";
  intent.now = now;
  BQ_CHECK(record_local_change_intent(conn, std::move(intent)));
  return {};
}

// Takes in the cover named by a pulled record, or its absence. The steps are to save a local cover
// that has no selection yet, raise the receipt to the greater cover, replace the selection if the
// remote one wins, and last work out whether a transfer is still pending.
Status record_remote_cover(db::Connection& conn, std::string_view book_uuid,
                           const std::optional<CloudBookCover>& remote, int64_t now) {
  const auto account_key = BQ_TRY(configured_sync_account_key(conn));
  if (!remote) {
    // A record without a cover does not remove the local one. If the book has a cover but no
    // selection, the selection is made now, with the book's update time as its version.
    if (!BQ_TRY(read_cover_selection(conn, book_uuid))) {
      const auto row = BQ_TRY(read_book_cover_row(conn, book_uuid));
      if (row && (row->cover_path || row->cover_source_type == "generated")) {
        const auto updated =
            BQ_TRY(db::query_optional(conn, "SELECT MAX(updated_at,1) FROM books WHERE uuid=?1",
                                      &db::Statement::integer, book_uuid));
        BQ_CHECK(save_book_cover_selection(conn, book_uuid, updated.value_or(1)));
      }
    }
    // The account once carried a cover that this record lacks, so the book is sent again to
    // restore it.
    if (account_key && BQ_TRY(read_published_cover(conn, *account_key, book_uuid))) {
      return request_cover_republish(conn, book_uuid, now);
    }
    return {};
  }
  const CloudBookCover& r = *remote;
  // Runs before the account is looked at, so an invalid cover or one of another book fails the
  // call in any case and nothing has been written.
  BQ_CHECK(check_cover_object_owner(book_uuid, r));
  if (!account_key) return {};
  // A picture set by hand must not lose to a native one just because it has no selection yet. At
  // equal versions it would, since "manual" sorts before "native". With the record at version 4 it
  // is saved as 5 and wins the comparison below.
  if (!BQ_TRY(read_cover_selection(conn, book_uuid)) && r.source == "native") {
    const auto row = BQ_TRY(read_book_cover_row(conn, book_uuid));
    if (row && row->cover_source_type == "manual") {
      const int64_t hint =
          r.version == std::numeric_limits<int64_t>::max() ? r.version : r.version + 1;
      BQ_CHECK(save_book_cover_selection(conn, book_uuid, hint));
    }
  }
  // This device's own image of the record's cover that it has not stored
  // on the account since it took up the account's history (no receipt yet,
  // or one still waiting): another device's record naming the cover does
  // not put the image on the server. After the server's folder was emptied
  // or put back, such a record (the others send what they hold again) left
  // the image unsent and undrawn everywhere else.
  const bool own_image_unsent =
      BQ_TRY(db::query_optional(
                 conn,
                 "SELECT s.local_path IS NOT NULL AND s.local_applied=1 AND s.selection_json=?3 "
                 "AND COALESCE((SELECT r.pending FROM cloud_book_cover_receipts r WHERE "
                 "r.account_key=?1 AND r.book_uuid=?2),1)=1 FROM book_cover_selections s WHERE "
                 "s.book_uuid=?2",
                 &db::Statement::boolean, *account_key, book_uuid, cloud_book_cover_to_json(r)))
          .value_or(false);
  const auto published = BQ_TRY(read_published_cover(conn, *account_key, book_uuid));
  // If version 7 was published and the record brings 5, the receipt keeps 7; if it brings 8, the
  // receipt moves to 8.
  const CloudBookCover merged = published && cloud_book_cover_less(r, *published) ? *published : r;
  // Has to come after the query for the unsent image, which treats a missing receipt as still
  // waiting; this statement creates that receipt.
  BQ_CHECK(run_bound(conn,
                     "INSERT INTO cloud_book_cover_receipts(account_key,book_uuid,published_json) "
                     "VALUES(?1,?2,?3) ON CONFLICT(account_key,book_uuid) DO UPDATE SET "
                     "published_json=excluded.published_json",
                     *account_key, book_uuid, cloud_book_cover_to_json(merged)));
  // The record was older than what the account already had, so the greater cover is sent out
  // again.
  if (!(merged == r)) BQ_CHECK(request_cover_republish(conn, book_uuid, now));
  // Read afresh, because the steps above may have just saved one.
  const auto selection = BQ_TRY(read_cover_selection(conn, book_uuid));
  // A cover taken from the account and not yet downloaded here, greater
  // than anything the account now carries or this device published (the
  // account's history was replaced since): no device serves it any more,
  // and this one can neither download nor send it, so the account's cover
  // takes its place: the greatest this device knows the account to carry,
  // the one it can download. A later record naming it again brings it
  // back.
  const bool taken_and_gone =
      selection && !selection->local_path && cloud_book_cover_less(merged, selection->cover) &&
      BQ_TRY(db::query_optional(conn,
                                "SELECT local_applied=0 FROM book_cover_selections WHERE "
                                "book_uuid=?1",
                                &db::Statement::boolean, book_uuid))
          .value_or(false);
  // The last two conditions exclude each other: a cover that is gone ranks above the merged one,
  // which is never below the record's. With selection 9 not downloaded, published 7 and record 5,
  // the selection falls back to 7. An empty path with local_applied 0 marks the new choice as not
  // yet fetched.
  if (!selection || cloud_book_cover_less(selection->cover, r) || taken_and_gone) {
    BQ_CHECK(run_bound(conn,
                       "INSERT INTO book_cover_selections(book_uuid,selection_json,local_path,"
                       "local_applied) VALUES(?1,?2,NULL,0) ON CONFLICT(book_uuid) DO UPDATE SET "
                       "selection_json=excluded.selection_json,local_path=NULL,local_applied=0",
                       book_uuid, cloud_book_cover_to_json(taken_and_gone ? merged : r)));
    // The old attempts belonged to another cover, so the new one starts without a waiting time.
    BQ_CHECK(run_bound(conn,
                       "UPDATE cloud_book_cover_receipts SET next_attempt_at=0,attempt_count=0,"
                       "last_error=NULL,submitted_json=NULL WHERE account_key=?1 AND book_uuid=?2",
                       *account_key, book_uuid));
  }
  // Comes last because it compares the selection and the receipt as written above. The transfer
  // stays pending if the own image is unsent, if the two JSON texts differ, or if the selected
  // cover is not applied here; otherwise the flag is cleared.
  return run_bound(conn,
                   "UPDATE cloud_book_cover_receipts SET pending=?3 OR EXISTS(SELECT 1 FROM "
                   "book_cover_selections s WHERE s.book_uuid=?2 AND (s.selection_json != "
                   "cloud_book_cover_receipts.published_json OR s.local_applied=0)) WHERE "
                   "account_key=?1 AND book_uuid=?2",
                   *account_key, book_uuid, own_image_unsent);
}

Result<std::vector<std::string>> book_cover_object_paths(db::Connection& conn,
                                                         std::string_view book_uuid) {
  std::vector<std::string> paths;
  const auto account_key = BQ_TRY(configured_sync_account_key(conn));
  if (!account_key) return paths;
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT published_json,submitted_json FROM cloud_book_cover_receipts WHERE account_key=?1 "
      "AND book_uuid=?2"));
  stmt.bind_all(*account_key, book_uuid);
  if (!BQ_TRY(stmt.step())) return paths;
  // Both columns count, since a submitted cover may name an object other than the published one.
  // If they name the same object, its path is listed twice.
  for (int column = 0; column < 2; ++column) {
    const auto text = BQ_TRY(stmt.optional_text(column));
    if (!text) continue;
    const CloudBookCover cover = BQ_TRY(parse_cloud_cover_json(*text));
    // One cover that cannot be read or belongs to another book fails the whole call, so the list
    // never names an object of another book.
    BQ_CHECK(check_cover_object_owner(book_uuid, cover));
    if (cover.object) paths.push_back(cover.object->cloud_path);
  }
  return paths;
}

Status add_cover_paths_to_remote_delete(db::Connection& conn, std::string_view book_uuid,
                                        const std::vector<std::string>& paths) {
  // Adds the paths to the newest queued deletion of the book. If none is queued, nothing is stored
  // and the call still succeeds.
  if (paths.empty()) return {};
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT uuid,payload_json FROM cloud_sync_queue WHERE entity_type='cloud_book' AND "
      "entity_uuid=?1 AND direction='remote_delete' AND status='queued' ORDER BY updated_at DESC "
      "LIMIT 1"));
  stmt.bind_all(book_uuid);
  if (!BQ_TRY(stmt.step())) return {};
  const std::string uuid = BQ_TRY(stmt.text(0));
  const auto payload_text = BQ_TRY(stmt.optional_text(1));
  // Parsing is told not to throw: bad text, or the empty text used for a NULL payload, gives a
  // discarded value, which the object test turns into an error. The ordered type keeps the other
  // members in their places when the payload is written back.
  auto payload = nlohmann::ordered_json::parse(payload_text.value_or(""), nullptr, false);
  if (!payload.is_object()) return fail("invalid book deletion payload");
  // The lookup creates the member as null if it is absent, and the next line turns that, or any
  // other value that is not an array, into an empty array.
  auto& ids = payload["cloud_object_ids"];
  if (!ids.is_array()) ids = nlohmann::ordered_json::array();
  for (const std::string& path : paths) {
    // Skips paths already listed, so a repeated call or a path given twice adds nothing.
    if (std::find(ids.begin(), ids.end(), path) == ids.end()) ids.push_back(path);
  }
  // Closes the read of the queue before the same table is updated.
  BQ_CHECK(stmt.reset());
  return run_bound(conn, "UPDATE cloud_sync_queue SET payload_json=?2 WHERE uuid=?1", uuid,
                   payload.dump());
}

}  // namespace bq::sync::local_state
