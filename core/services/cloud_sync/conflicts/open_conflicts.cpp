/*
 * Turns stored conflict rows into what a page can show, and supplies the comparison that resolving
 * a conflict rests on. Snapshots and the record's present row are both brought to JSON and then
 * reduced by content_of to one content type, so that plain equality tells whether a version is the
 * one held now. list_open_sync_conflicts reads the rows first and then describes them within the
 * same transaction. The table kCurrentRows ties this together: it gives the query for the present
 * row, and an entry there is what makes a kind resolvable.
 */
#include "core/services/cloud_sync/conflicts/open_conflicts.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "core/domain/note_document/note_content.h"
#include "core/utils/error_codes.h"

namespace bq::services::cloud_sync {

namespace {

namespace ls = sync::local_state;
using nlohmann::json;

// The current row of each resolvable kind as a JSON object with the members
// its snapshots carry.
struct KindQuery {
  std::string_view entity_type;
  // Takes the record's uuid as its one parameter and yields one text column, as single_text
  // expects.
  std::string_view sql;
};
// The member names must match those content_of and label_of read, or a present row would never
// equal its snapshot. json_object turns an SQL NULL into JSON null, which the member readers treat
// as absent, so a live row with a NULL deleted_at reads as not deleted. A new kind also needs a
// branch in content_of and a writer in resolve_sync_conflict.
constexpr std::array<KindQuery, 4> kCurrentRows{{
    {"note",
     "SELECT json_object('title', title, 'content', content, 'deleted_at', deleted_at) FROM "
     "notes WHERE uuid = ?1"},
    {"book_folder",
     "SELECT json_object('name', name, 'color', color, 'deleted_at', deleted_at) FROM "
     "book_folders WHERE uuid = ?1"},
    {"book_tag",
     "SELECT json_object('name', name, 'deleted_at', deleted_at) FROM book_tags WHERE uuid = ?1"},
    {"highlight",
     "SELECT json_object('text', text, 'color', color, 'style', style, 'deleted_at', "
     "deleted_at) FROM book_highlights WHERE uuid = ?1"},
}};

// The pointer leads into the constant table and stays valid for the whole run; null means the kind
// is not resolvable.
const KindQuery* kind_query(std::string_view entity_type) {
  for (const KindQuery& kind : kCurrentRows) {
    if (kind.entity_type == entity_type) return &kind;
  }
  return nullptr;
}

// Accepts any JSON value, since describe passes a null value for a snapshot that did not parse.
// Missing, null and non-string members all read as absent.
std::optional<std::string> string_member(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A number written with a fraction or exponent, such as 5.0, is not an integer to the JSON library
// and reads as absent.
std::optional<int64_t> integer_member(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// The presence of an integer decides, not its size: a deleted_at of 0 counts as deleted, while
// null or a missing member does not.
bool is_deleted(const json& object) { return integer_member(object, "deleted_at").has_value(); }

// Reduces a snapshot or a present row to the members that are compared and shown. A tag {"name":
// "a", "deleted_at": null} gives the name "a"; with a deleted_at of 150 it gives only the deleted
// flag, so any two deletions of a kind are equal. An unknown kind yields no members besides that
// flag.
ConflictVersionContent content_of(std::string_view entity_type, const json& value) {
  ConflictVersionContent content;
  content.deleted = is_deleted(value);
  // A deletion's content was emptied in the log: it is shown as deleted.
  if (content.deleted) return content;
  if (entity_type == "note") {
    content.title = string_member(value, "title");
    if (auto html = string_member(value, "content")) {
      content.text = domain::html_to_plain_text(*html);
    }
  } else if (entity_type == "book_folder") {
    content.name = string_member(value, "name");
    content.color = string_member(value, "color");
  } else if (entity_type == "book_tag") {
    content.name = string_member(value, "name");
  } else if (entity_type == "highlight") {
    content.text = string_member(value, "text");
    content.color = string_member(value, "color");
    content.style = string_member(value, "style");
  }
  return content;
}

// An absent member and an empty string count as different. A live tag "a" against its deletion
// gives "deleted" and "name", because the deleted side has no name. The order of the calls is the
// order the page receives.
std::vector<std::string> differing_members(const ConflictVersionContent& a,
                                           const ConflictVersionContent& b) {
  std::vector<std::string> out;
  if (a.deleted != b.deleted) out.emplace_back("deleted");
  const auto add = [&](std::string_view name, const std::optional<std::string>& left,
                       const std::optional<std::string>& right) {
    if (left != right) out.emplace_back(name);
  };
  add("title", a.title, b.title);
  add("text", a.text, b.text);
  add("name", a.name, b.name);
  add("color", a.color, b.color);
  add("style", a.style, b.style);
  return out;
}

// No row and a NULL in the first column both come back as none; callers cannot tell them apart.
// Only a failing query is an error.
Result<std::optional<std::string>> single_text(db::Connection& conn, std::string_view sql,
                                               std::string_view key) {
  auto stmt = BQ_TRY(conn.prepare_cached(sql));
  stmt.bind(1, key);
  if (!BQ_TRY(stmt.step())) return std::optional<std::string>();
  return stmt.optional_text(0);
}

// The current row as a JSON object; none without a row or for a kind that
// is not resolvable.
Result<std::optional<json>> current_row_value(db::Connection& conn, std::string_view entity_type,
                                              std::string_view entity_uuid) {
  const KindQuery* kind = kind_query(entity_type);
  if (!kind) return std::optional<json>();
  auto text = BQ_TRY(single_text(conn, kind->sql, entity_uuid));
  if (!text) return std::optional<json>();
  return std::optional<json>(BQ_TRY(ls::parse_snapshot_json(*text, "current row")));
}

// The words a record is known by, from the first of the values that has
// them.
std::optional<std::string> label_of(std::string_view entity_type,
                                    std::initializer_list<const json*> values) {
  // Counted in bytes, not characters; the ellipsis comes on top of it.
  constexpr size_t kNoteLabelLength = 80;
  for (const json* value : values) {
    if (!value) continue;
    if (entity_type == "note") {
      // An empty title falls through to the text of the same version before the next version is
      // tried, so the text of the present row wins over a title in a snapshot.
      if (auto title = string_member(*value, "title"); title && !title->empty()) return title;
      if (auto html = string_member(*value, "content")) {
        std::string text = domain::html_to_plain_text(*html);
        if (text.empty()) continue;
        if (text.size() > kNoteLabelLength) {
          // The text is longer than 80 bytes here, so text[80] exists. If a two-byte character
          // fills bytes 79 and 80, text[80] is a continuation byte, cut moves to 79, and the label
          // keeps bytes 0 to 78.
          size_t cut = kNoteLabelLength;
          // Never split a UTF-8 sequence.
          while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
          text = text.substr(0, cut) + "…";
        }
        return text;
      }
      continue;
    }
    // Kinds other than notes are not told apart: the first non-empty member of the three is the
    // label. Nothing is shortened here, so a highlight gives its whole text.
    for (std::string_view key : {"title", "name", "text"}) {
      if (auto words = string_member(*value, key); words && !words->empty()) return words;
    }
  }
  return std::nullopt;
}

// Adds to the content when and where the version was made. Current is the content of the present
// row, or none if there is no such row to compare with.
Result<ConflictVersion> version_of(db::Connection& conn, std::string_view entity_type,
                                   const json& value,
                                   const std::optional<ConflictVersionContent>& current) {
  ConflictVersion version;
  version.content = content_of(entity_type, value);
  // Without an updated_at the time stays absent, even if there is a deleted_at. With an update at
  // 100 and a deletion at 150 the result is 150; without the deletion it is 100.
  if (auto updated = integer_member(value, "updated_at")) {
    version.changed_at = std::max(*updated, integer_member(value, "deleted_at").value_or(0));
  }
  version.device_uuid = string_member(value, "device_id");
  // An empty device id is turned into an absent one below. A device that has no row in
  // cloud_devices, or an empty name there, keeps its uuid and has no name.
  if (version.device_uuid && !version.device_uuid->empty()) {
    version.device_name =
        BQ_TRY(single_text(conn, "SELECT device_name FROM cloud_devices WHERE device_uuid = ?1",
                           *version.device_uuid));
    if (version.device_name && version.device_name->empty()) version.device_name.reset();
  } else {
    version.device_uuid.reset();
  }
  // Judged for each version by itself: both are current when their contents are equal, and neither
  // is when the record has changed since or has no row.
  version.current = current && *current == version.content;
  return version;
}

// Reads by position, so the numbers must follow the column order of kConflictColumns. The book is
// the one column that may be NULL.
Result<ls::CloudSyncConflict> read_conflict(db::Statement& stmt) {
  ls::CloudSyncConflict row;
  row.uuid = BQ_TRY(stmt.text(0));
  row.entity_type = BQ_TRY(stmt.text(1));
  row.entity_uuid = BQ_TRY(stmt.text(2));
  row.book_uuid = BQ_TRY(stmt.optional_text(3));
  row.local_snapshot_json = BQ_TRY(stmt.text(4));
  row.remote_snapshot_json = BQ_TRY(stmt.text(5));
  row.policy = BQ_TRY(stmt.text(6));
  row.status = BQ_TRY(stmt.text(7));
  row.created_at = BQ_TRY(stmt.integer(8));
  row.updated_at = BQ_TRY(stmt.integer(9));
  return row;
}

// Ends in a space, because the callers append their WHERE clause directly.
constexpr std::string_view kConflictColumns =
    "SELECT uuid, entity_type, entity_uuid, book_uuid, local_snapshot_json, "
    "remote_snapshot_json, policy, status, created_at, updated_at FROM cloud_sync_conflicts ";

// Puts together one entry for the page. Neither a missing present row nor an unreadable snapshot
// fails it, but a failing query does.
Result<OpenSyncConflict> describe(db::Connection& conn, const ls::CloudSyncConflict& row) {
  OpenSyncConflict out;
  out.uuid = row.uuid;
  out.entity_type = row.entity_type;
  out.entity_uuid = row.entity_uuid;
  out.policy = row.policy;
  out.created_at = row.created_at;
  out.updated_at = row.updated_at;
  // Kept as results instead of being unwrapped with BQ_TRY: an error returned from here would end
  // the whole list, not just this entry.
  auto local = ls::parse_snapshot_json(row.local_snapshot_json, "local snapshot");
  auto remote = ls::parse_snapshot_json(row.remote_snapshot_json, "remote snapshot");
  // A snapshot that does not read leaves its row shown, without content, and
  // not to be resolved here.
  const json local_value = local ? *local : json();
  const json remote_value = remote ? *remote : json();
  const std::optional<json> current_value =
      BQ_TRY(current_row_value(conn, row.entity_type, row.entity_uuid));
  std::optional<ConflictVersionContent> current;
  if (current_value) current = content_of(row.entity_type, *current_value);
  out.this_device = BQ_TRY(version_of(conn, row.entity_type, local_value, current));
  out.other_device = BQ_TRY(version_of(conn, row.entity_type, remote_value, current));
  // A side whose snapshot did not read has empty content, so the members the other side has are
  // listed as differing.
  out.differing = differing_members(out.this_device.content, out.other_device.content);
  out.resolvable =
      local && remote && conflict_versions_resolvable(row.entity_type, *local, *remote);
  // The present row comes first, so the page names the record as the user knows it now; the
  // snapshots serve when the row is gone or has no words.
  out.label = label_of(row.entity_type,
                       {current_value ? &*current_value : nullptr, &local_value, &remote_value});
  // The first source that names a book wins: the conflict row, then this device's snapshot, then
  // the other's. Within a snapshot book_uuid goes before related_book_uuid, the member that ties a
  // note to its book. A book no longer in the library leaves the title absent.
  std::optional<std::string> book = row.book_uuid;
  for (const json* value : {&local_value, &remote_value}) {
    if (!book) book = string_member(*value, "book_uuid");
    if (!book) book = string_member(*value, "related_book_uuid");
  }
  if (book)
    out.book_title = BQ_TRY(single_text(conn, "SELECT title FROM books WHERE uuid = ?1", *book));
  return out;
}

}  // namespace

bool conflict_kind_resolvable(std::string_view entity_type) {
  return kind_query(entity_type) != nullptr;
}

// Applies the same reduction the present row goes through in current_version_content, which is
// what makes the two results comparable with ==.
ConflictVersionContent conflict_version_content(std::string_view entity_type,
                                                const json& snapshot) {
  return content_of(entity_type, snapshot);
}

bool conflict_versions_resolvable(std::string_view entity_type, const json& local,
                                  const json& remote) {
  // A collision of two records under one key keeps no version of this
  // computer ("{}"): there is nothing to choose between.
  const auto has_version = [](const json& value) { return value.is_object() && !value.empty(); };
  // A JSON null fails has_version as well, since it is not an object.
  return conflict_kind_resolvable(entity_type) && has_version(local) && has_version(remote);
}

// None is an answer, not a failure: resolve_sync_conflict turns it into its own error, while a
// failing query or unreadable row is returned as an error from here.
Result<std::optional<ConflictVersionContent>> current_version_content(
    db::Connection& conn, std::string_view entity_type, std::string_view entity_uuid) {
  const auto value = BQ_TRY(current_row_value(conn, entity_type, entity_uuid));
  if (!value) return std::optional<ConflictVersionContent>();
  return std::optional<ConflictVersionContent>(content_of(entity_type, *value));
}

// Finds closed conflicts too, whatever their status, so the caller has to test the status before
// acting on the row.
Result<ls::CloudSyncConflict> load_sync_conflict(db::Connection& conn, std::string_view uuid) {
  auto stmt = BQ_TRY(conn.prepare_cached(std::string(kConflictColumns) + "WHERE uuid = ?1"));
  stmt.bind(1, uuid);
  if (!BQ_TRY(stmt.step())) {
    return fail(Error(error_code::kSyncConflictNotFound, "sync conflict not found"));
  }
  return read_conflict(stmt);
}

// The one transaction gives the rows and the lookups made by describe the same view of the
// database, so that the current flags fit the conflicts listed. The uuid in the ordering keeps
// rows with equal times in a fixed order.
Result<OpenSyncConflictList> list_open_sync_conflicts(db::Connection& conn) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kDeferred));
  // Filled completely in an inner block, so that the statement is out of use before describe runs
  // queries of its own on the connection.
  std::vector<ls::CloudSyncConflict> rows;
  {
    // A device's entry in the account is the sync's own record, not a
    // change of the user's: its versions differ by when the device was last
    // seen, which nobody chooses between.
    auto stmt = BQ_TRY(conn.prepare_cached(std::string(kConflictColumns) +
                                           "WHERE status = 'open' AND entity_type != "
                                           "'cloud_device' ORDER BY updated_at DESC, uuid DESC"));
    while (BQ_TRY(stmt.step())) rows.push_back(BQ_TRY(read_conflict(stmt)));
  }
  OpenSyncConflictList list;
  list.conflicts.reserve(rows.size());
  for (const auto& row : rows) list.conflicts.push_back(BQ_TRY(describe(conn, row)));
  BQ_CHECK(tx.commit());
  return list;
}

}  // namespace bq::services::cloud_sync
