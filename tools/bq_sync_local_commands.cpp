/*
 * Prints the rows of a library database that are due for push as a JSON page, and applies such a
 * page to a library. The arguments must have passed local_command_usage_error before
 * run_local_command, which indexes them without a check. It opens the database, reads the clock
 * once and goes on to print_entries or apply_page. Both use the same list names for a scope, so
 * what one prints is valid input for the other. The first step that fails ends the command and its
 * error is returned.
 */
#include "tools/bq_sync_local_commands.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/json/record.h"
#include "core/sync/apply/scope_pages.h"
#include "core/sync/local_state/notes_push.h"
#include "core/sync/local_state/push_set.h"
#include "core/sync/records/entity_codecs.h"
#include "core/utils/files.h"
#include "core/utils/unix_clock.h"

namespace bq::tools {

namespace {

using nlohmann::ordered_json;

// known_scope accepts just these names. print_entries and apply_page test for the first two and
// treat whatever is left as structured, so a name added here also needs a branch in both.
constexpr std::array<std::string_view, 3> kScopes = {"notes", "ask_book", "structured"};
// The most rows of each kind that `entries` prints, as one push takes them.
constexpr int64_t kEntriesLimit = 100;

bool known_scope(std::string_view scope) {
  return std::find(kScopes.begin(), kScopes.end(), scope) != kScopes.end();
}

// Writes each entry with the record codec and parses that text again, so the page has the codec's
// field names in the codec's order. An empty list gives [] and not null.
template <class T>
Result<ordered_json> list_json(const std::vector<T>& entries) {
  ordered_json out = ordered_json::array();
  for (const T& entry : entries) out.push_back(BQ_TRY(json::parse_ordered(json::write(entry))));
  return out;
}

// A list the page does not have counts as empty, so a page may carry only some of its scope's
// lists. Reading stops at the first bad item, with the items before it already in `out`; the
// callers then give up the whole page.
template <class T>
Status read_list(const nlohmann::json& page, std::string_view name, std::vector<T>& out) {
  auto it = page.find(std::string(name));
  if (it == page.end()) return {};
  if (!it->is_array()) return fail(fmt::format("page list \"{}\" is not an array", name));
  for (size_t i = 0; i < it->size(); ++i) {
    auto entry = sync::records::entry_from_value<T>((*it)[i]);
    // The index in the error counts from zero: a bad second note is reported as page list "notes"
    // item 1.
    if (!entry) {
      return fail(
          std::move(entry).error().context(fmt::format("page list \"{}\" item {}", name, i)));
    }
    out.push_back(std::move(*entry));
  }
  return {};
}

// Every member of the page must be one of the scope's lists.
Status check_members(const nlohmann::json& page, std::initializer_list<std::string_view> names) {
  // Without this an empty array would pass as an empty page, as it has no member to refuse.
  if (!page.is_object()) return fail("page is not a JSON object");
  for (const auto& item : page.items()) {
    // read_list passes over a missing list, so a misspelt name that got through here would drop
    // its rows without an error.
    if (std::find(names.begin(), names.end(), item.key()) == names.end()) {
      return fail(fmt::format("unknown page list \"{}\"", item.key()));
    }
  }
  return {};
}

Result<db::Connection> open_library(const std::filesystem::path& data_db) {
  // Opening a path creates the database when there is none, so a mistyped directory would
  // otherwise become a new, empty library.
  if (!std::filesystem::exists(data_db)) {
    return fail(fmt::format("no library database at {}", data_db.string()));
  }
  auto conn = BQ_TRY(db::Connection::open(data_db));
  // Set before the schema step, so that its statements too wait up to 5 seconds for a lock held by
  // another process.
  BQ_CHECK(conn.set_busy_timeout_ms(5000));
  conn.set_default_transaction_kind(db::TransactionKind::kImmediate);
  BQ_CHECK(db::initialize_library_schema(conn));
  return conn;
}

// The member names written here must stay the ones that apply_page allows for the same scope.
Result<ordered_json> print_entries(db::Connection& conn, std::string_view scope, int64_t now) {
  ordered_json out = ordered_json::object();
  if (scope == "notes") {
    auto batch = BQ_TRY(sync::local_state::peek_pending_notes(conn, kEntriesLimit, now));
    out["notes"] = BQ_TRY(list_json(batch.notes));
    out["blocks"] = BQ_TRY(list_json(batch.blocks));
    return out;
  }
  if (scope == "ask_book") {
    auto batch = BQ_TRY(sync::local_state::peek_pending_ask_book(conn, kEntriesLimit, now));
    out["threads"] = BQ_TRY(list_json(batch.threads));
    out["messages"] = BQ_TRY(list_json(batch.messages));
    return out;
  }
  // The structured load claims what it returns; rolled back, it claims nothing.
  auto txn = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  auto batch = BQ_TRY(sync::local_state::load_structured_push_batch(conn, kEntriesLimit, now));
  // The batch is already in memory. Rolling back before the lists are turned into JSON releases
  // the write lock early and leaves no claim behind if that step fails.
  BQ_CHECK(txn.rollback());
  out["bookmarks"] = BQ_TRY(list_json(batch.bookmarks));
  out["highlights"] = BQ_TRY(list_json(batch.highlights));
  out["translation_blocks"] = BQ_TRY(list_json(batch.translation_blocks));
  out["tts_progress"] = BQ_TRY(list_json(batch.tts_progress));
  out["folders"] = BQ_TRY(list_json(batch.folders));
  out["folder_memberships"] = BQ_TRY(list_json(batch.folder_memberships));
  out["tags"] = BQ_TRY(list_json(batch.tags));
  return out;
}

// Takes the summary as its codec writes it and adds local_newer_keys under the name "local_wins".
template <class Summary>
Result<ordered_json> summary_json(const Summary& summary) {
  ordered_json out = BQ_TRY(json::parse_ordered(json::write(summary)));
  out["local_wins"] = summary.local_newer_keys;
  return out;
}

// A pulled page is a few transactions' worth of records; a file far larger
// than any page is refused before it is read into memory.
constexpr std::uint64_t kMaxPageFileBytes = 64ull << 20;

// The whole page is read and converted before the one apply call at the end of each branch, so a
// malformed item in the last list still leaves the library's records as they were.
Result<ordered_json> apply_page(db::Connection& conn, std::string_view scope,
                                const std::filesystem::path& file, int64_t now) {
  auto read = read_file_bounded(file, kMaxPageFileBytes);
  if (!read) {
    using Kind = FileReadError::Kind;
    switch (read.error().kind) {
      case Kind::kTooLarge:
        // The limit is printed in bytes: 64 << 20 is 67108864.
        return fail(fmt::format("page file is larger than {} bytes", kMaxPageFileBytes));
      case Kind::kNotRegular:
        return fail("page file is not a regular file");
      default:
        return fail(
            fmt::format("page file cannot be read: {}", std::strerror(read.error().sys_errno)));
    }
  }
  const std::vector<std::uint8_t>& bytes = *read;
  const auto page = BQ_TRY(
      json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  if (scope == "notes") {
    BQ_CHECK(check_members(page, {"notes", "blocks"}));
    domain::NotesScopeEntries entries;
    BQ_CHECK(read_list(page, "notes", entries.notes));
    BQ_CHECK(read_list(page, "blocks", entries.note_blocks));
    return summary_json(BQ_TRY(sync::apply::apply_notes_page(conn, entries, false, now)));
  }
  if (scope == "ask_book") {
    BQ_CHECK(check_members(page, {"threads", "messages"}));
    domain::AskBookScopeEntries entries;
    BQ_CHECK(read_list(page, "threads", entries.threads));
    BQ_CHECK(read_list(page, "messages", entries.messages));
    return summary_json(BQ_TRY(sync::apply::apply_ask_book_page(conn, entries, false, now)));
  }
  // Reached for whatever scope is neither of the two above; the usage check has already refused
  // unknown names.
  BQ_CHECK(check_members(page, {"bookmarks", "highlights", "translation_blocks", "tts_progress",
                                "folders", "folder_memberships", "tags"}));
  domain::StructuredScopeEntries entries;
  BQ_CHECK(read_list(page, "bookmarks", entries.bookmarks));
  BQ_CHECK(read_list(page, "highlights", entries.highlights));
  BQ_CHECK(read_list(page, "translation_blocks", entries.translation_blocks));
  BQ_CHECK(read_list(page, "tts_progress", entries.tts_progress));
  BQ_CHECK(read_list(page, "folders", entries.folders));
  BQ_CHECK(read_list(page, "folder_memberships", entries.folder_memberships));
  BQ_CHECK(read_list(page, "tags", entries.tags));
  return summary_json(BQ_TRY(sync::apply::apply_structured_page(conn, entries, false, now)));
}

}  // namespace

bool is_local_command(std::string_view command) {
  return command == "entries" || command == "apply-page";
}

// Treats a command other than "entries" as apply-page, so it is meant for names that
// is_local_command accepts.
std::optional<std::string> local_command_usage_error(std::string_view command,
                                                     const std::vector<std::string>& args) {
  if (command == "entries") {
    // The count is tested first, since args[0] must not be read from an empty vector.
    if (args.size() != 1 || !known_scope(args[0])) return "entries notes|ask_book|structured";
    return std::nullopt;
  }
  if (args.size() != 2 || !known_scope(args[0])) {
    return "apply-page notes|ask_book|structured FILE";
  }
  return std::nullopt;
}

Result<ordered_json> run_local_command(const std::filesystem::path& data_db,
                                       std::string_view command,
                                       const std::vector<std::string>& args) {
  auto conn = BQ_TRY(open_library(data_db));
  // One reading of the clock serves the whole command, so its queries agree on what is due.
  const auto now = static_cast<int64_t>(unix_now_secs());
  if (command == "entries") return print_entries(conn, args[0], now);
  return apply_page(conn, args[0], args[1], now);
}

}  // namespace bq::tools
