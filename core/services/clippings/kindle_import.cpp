/*
 * Turns the text of a Kindle clippings file into highlights, notes and note blocks of books
 * already in the library. The text is parsed, grouped by book and matched, and each group with a
 * target hands its excerpts one by one to a writer chosen by whether the excerpt has notes. Both
 * writers share one ImportRun, which holds the ledger and gathers counts, sync keys and changes.
 * The ledger is read before an excerpt is written, since the recorded row decides between
 * rewriting a note and creating one. Profile evidence and search documents follow once the import
 * has committed.
 */
#include "core/services/clippings/kindle_import.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/highlights/highlight_rows.h"
#include "core/db/rows/notes/note_block_rows.h"
#include "core/db/rows/notes/note_rows.h"
#include "core/json/text_format.h"
#include "core/library/books/highlights.h"
#include "core/library/profile/profile_evidence.h"
#include "core/library/profile/profile_weighing.h"
#include "core/services/clippings/kindle_matching.h"
#include "core/services/notes/note_saving.h"
#include "core/sync/local_state/intents.h"
#include "core/utils/markup_escape.h"
#include "core/utils/string_lists.h"
#include "core/utils/text.h"

namespace bq::clippings {

namespace {

using nlohmann::json;

constexpr std::string_view kNoteType = "note_v2_rich_blocks";
constexpr std::string_view kExcerptBlockType = "book_excerpt";
// Joined to a highlight uuid, this forms the ledger's block_uuid for a plain excerpt;
// retire_former_highlight strips it again to find that highlight. With another prefix, rows
// already recorded would no longer be recognized and their highlights would stay beside the new
// notes.
constexpr std::string_view kHighlightBlockPrefix = "highlight-";
constexpr std::string_view kSource = "kindle_clippings";
// After an import that wrote notes, each name goes out as a `user_ai_profile:` sync key, without a
// check of which profiles really changed.
constexpr std::string_view kProfileKeys[] = {
    "question_style_profile",     "writing_style_profile",   "interpretive_attention_profile",
    "curiosity_profile",          "book_preference_profile", "reading_behavior_profile",
    "negative_preference_profile"};

// An absent value is written as an explicit null, so the key is present in the object either way.
json optional_json(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}
json optional_json(const std::optional<int32_t>& value) {
  return value ? json(*value) : json(nullptr);
}

// Page 1 with locations 10 to 20 gives "第 1 页，位置 #10-20".
std::string location_label(const KindleClipping& c) {
  return format_kindle_location_label(c.page, c.location_start, c.location_end);
}

// The same string is stored in the ledger row of the excerpt and of each of its notes, so one row
// shows the whole set of notes. It holds the notes' texts but not the excerpt's own.
std::string import_metadata(const KindleCanonicalExcerpt& excerpt, std::string_view raw_path) {
  json notes = json::array();
  for (const auto& note : excerpt.notes) {
    notes.push_back({{"created_at_label", note.created_at_label},
                     {"external_id", note.external_id},
                     {"location_end", note.location_end},
                     {"location_start", note.location_start},
                     {"text", note.text}});
  }
  return bq::json::write_json(json{{"created_at_label", excerpt.canonical.created_at_label},
                                   {"notes", std::move(notes)},
                                   {"page", optional_json(excerpt.canonical.page)},
                                   {"raw_path", raw_path},
                                   {"source", kSource}});
}

// Title and author come from the clippings, not from the library book, so they stay as Kindle
// wrote them even when a decision sends the group to another book.
std::string kindle_locator(const KindleBookGroup& group, const KindleClipping& h,
                           std::string_view raw_path) {
  return bq::json::write_json(json{{"author", optional_json(group.author)},
                                   {"external_id", h.external_id},
                                   {"location_end", h.location_end},
                                   {"location_label", location_label(h)},
                                   {"location_start", h.location_start},
                                   {"page", optional_json(h.page)},
                                   {"raw_path", raw_path},
                                   {"source", kSource},
                                   {"title", group.title}});
}

// A clipping knows only its page and locations, so the fields for a position inside a book file
// are null and link_state says which kind of position is given. The passage goes in as it is,
// because JSON encoding does the quoting here.
std::string excerpt_payload(const KindleBookGroup& group, const KindleClipping& h,
                            std::string_view book_uuid) {
  const json book_ref = {{"author_snapshot", optional_json(group.author)},
                         {"book_uuid", book_uuid},
                         {"kindle_location_end", h.location_end},
                         {"kindle_location_start", h.location_start},
                         {"kindle_page", optional_json(h.page)},
                         {"link_state", "kindle_location"},
                         {"title_snapshot", group.title}};
  return bq::json::write_json(json{{"block_kind", kExcerptBlockType},
                                   {"book_ref", book_ref},
                                   {"cfi_range", nullptr},
                                   {"chapter_label", nullptr},
                                   {"excerpt_text", h.text},
                                   {"href", nullptr},
                                   {"locator_label", location_label(h)},
                                   {"search_hint", h.text},
                                   {"version", 1}});
}

// The HTML names the excerpt block by uuid and does not repeat the passage, which lives in the
// block's payload. The uuid passed in must therefore be the one the block is stored under, or the
// placeholder points at nothing.
std::string note_content(std::string_view block_uuid, const KindleCanonicalExcerpt& excerpt) {
  std::string escaped = escape_html(block_uuid);
  std::string quoted;
  // The uuid lands inside a double-quoted attribute, so quotes are replaced too. This comes after
  // escape_html so that the new ampersands are not escaped again: a"b&c becomes a&quot;b&amp;c.
  for (char c : escaped) {
    if (c == '"') {
      quoted += "&quot;";
    } else {
      quoted += c;
    }
  }
  std::string content = "<div data-note-block-id=\"" + quoted + "\" data-note-block-type=\"" +
                        std::string(kExcerptBlockType) + "\"></div>";
  for (const auto& note : excerpt.notes) content += "<div>" + escape_html(note.text) + "</div>";
  return content;
}

// What an earlier import recorded for a clipping. An empty note_uuid marks a plain excerpt, whose
// block_uuid is then the highlight prefix plus the highlight's uuid.
struct LedgerRow {
  std::string note_uuid;
  std::string block_uuid;
};

// The arguments of one ledger write. It borrows its strings, group and clipping, so they must
// outlive the call to Ledger::write.
struct LedgerEntry {
  std::string_view external_id;
  std::string_view item_kind;
  std::string_view book_uuid;
  std::string_view note_uuid;
  std::string_view block_uuid;
  const KindleBookGroup* group;
  const KindleClipping* clipping;
  int64_t now;
  std::string_view metadata;
};

// Holds two statements prepared once per import and run again for each clipping. It must not
// outlive the connection they were prepared on.
class Ledger {
 public:
  static Result<Ledger> prepare(db::Connection& conn) {
    auto find = BQ_TRY(conn.prepare(
        "SELECT note_uuid, block_uuid FROM kindle_import_items WHERE external_id = ?1"));
    // One row per external_id: importing the same clipping again overwrites the other columns, so
    // the row points at the latest note, block and book.
    auto write = BQ_TRY(conn.prepare(
        "INSERT INTO kindle_import_items (external_id, item_kind, book_uuid, note_uuid, "
        "block_uuid, raw_book_title, raw_author, location_start, location_end, imported_at, "
        "metadata_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
        "ON CONFLICT(external_id) DO UPDATE SET item_kind = excluded.item_kind, "
        "book_uuid = excluded.book_uuid, note_uuid = excluded.note_uuid, "
        "block_uuid = excluded.block_uuid, raw_book_title = excluded.raw_book_title, "
        "raw_author = excluded.raw_author, location_start = excluded.location_start, "
        "location_end = excluded.location_end, imported_at = excluded.imported_at, "
        "metadata_json = excluded.metadata_json"));
    return Ledger(std::move(find), std::move(write));
  }

  Result<std::optional<LedgerRow>> find(std::string_view external_id) {
    // The statement is still positioned on the previous lookup, so it is reset before a new value
    // is bound.
    BQ_CHECK(find_.reset());
    find_.bind(1, external_id);
    // No row means that this clipping has not been recorded yet, which is not an error.
    if (!BQ_TRY(find_.step())) return std::optional<LedgerRow>();
    return std::optional<LedgerRow>(LedgerRow{BQ_TRY(find_.text(0)), BQ_TRY(find_.text(1))});
  }

  Status write(const LedgerEntry& e) {
    BQ_CHECK(write_.reset());
    write_.bind_all(e.external_id, e.item_kind, e.book_uuid, e.note_uuid, e.block_uuid,
                    e.group->title, e.group->author, e.clipping->location_start,
                    e.clipping->location_end, e.now, e.metadata);
    return write_.run();
  }

 private:
  Ledger(db::Statement find, db::Statement write)
      : find_(std::move(find)), write_(std::move(write)) {}
  db::Statement find_;
  db::Statement write_;
};

// State shared by the writers during one import. It borrows the connection and raw_path and
// gathers what the closing steps need: the outcome for the caller and the keys for the sync
// intent.
struct ImportRun {
  db::Connection& conn;
  Ledger ledger;
  std::string_view raw_path;
  int64_t now;
  KindleImportOutcome outcome;
  std::vector<std::string> entity_keys;
};

// Stores an excerpt without notes as a highlight. The clipping's external_id is the highlight's
// source_id, which ties the highlight to the same clipping on a later import.
Status write_plain_excerpt(ImportRun& run, const KindleBookGroup& group,
                           const KindleCanonicalExcerpt& excerpt, std::string_view book_uuid,
                           const std::string& metadata) {
  const KindleClipping& h = excerpt.canonical;
  db::BookHighlightUpsert input;
  input.text = h.text;
  input.color = "yellow";
  input.style = "highlight";
  input.source_type = "kindle";
  input.source_id = h.external_id;
  input.locator_json = kindle_locator(group, h, run.raw_path);
  const auto highlight =
      BQ_TRY(db::upsert_book_highlight(run.conn, book_uuid, input, run.now, false));
  // The ledger has no column for highlights, so the highlight's uuid is kept in the block column,
  // with the note column empty.
  const std::string block = std::string(kHighlightBlockPrefix) + highlight.uuid;
  BQ_CHECK(run.ledger.write(
      {h.external_id, "excerpt", book_uuid, "", block, &group, &h, run.now, metadata}));
  // Counts a highlight rewritten by a repeated import as well as a new one.
  ++run.outcome.result.imported_excerpts;
  run.entity_keys.push_back("highlight:" + highlight.uuid);
  run.outcome.changes.highlight_book_uuids.emplace_back(book_uuid);
  return {};
}

// An excerpt imported as a reader highlight that now carries notes becomes
// a note: the highlight it was stored as goes, so the passage is shown once.
Status retire_former_highlight(ImportRun& run, const LedgerRow& row) {
  // Without the prefix the recorded block is no highlight, and there is nothing to retire.
  if (!row.block_uuid.starts_with(kHighlightBlockPrefix)) return {};
  const std::string uuid = row.block_uuid.substr(kHighlightBlockPrefix.size());
  auto removed = BQ_TRY(library::books::soft_delete_highlight(run.conn, uuid, run.now));
  // The returned row shows the highlight as it was before this call. One that is missing or was
  // already deleted brings no change to report.
  if (!removed || removed->deleted_at) return {};
  run.entity_keys.push_back("highlight:" + uuid);
  run.outcome.changes.highlight_book_uuids.push_back(removed->book_uuid);
  return {};
}

Result<bool> live_block_of_note(db::Connection& conn, std::string_view block_uuid,
                                std::string_view note_uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT EXISTS(SELECT 1 FROM note_blocks WHERE block_uuid = ?1 AND note_uuid = ?2 AND "
      "deleted_at IS NULL)"));
  stmt.bind_all(block_uuid, note_uuid);
  // SELECT EXISTS yields one row in either case, so only the value in it matters, not whether a
  // row came.
  BQ_CHECK(stmt.step());
  return stmt.boolean(0);
}

// Stores an excerpt with notes as one note holding one excerpt block. The uuids are settled first,
// because the note's HTML contains the block's uuid; then come the note, its block and the ledger
// rows. If the recorded note is live it is rewritten in place, otherwise a new one is created.
Status write_annotated_excerpt(ImportRun& run, const KindleBookGroup& group,
                               const KindleCanonicalExcerpt& excerpt, const std::string& book_uuid,
                               const std::optional<LedgerRow>& row, const std::string& metadata) {
  const KindleClipping& h = excerpt.canonical;
  std::string note_uuid;
  std::string block_uuid;
  // A soft-deleted note is not found here, so a note the user deleted leads to the creating
  // branch.
  const bool recorded_note_live =
      row && !row->note_uuid.empty() && BQ_TRY(db::get_note_row(run.conn, row->note_uuid));
  if (recorded_note_live) {
    note_uuid = row->note_uuid;
    block_uuid = row->block_uuid;
    // An excerpt block the user removed from the note stays removed (it is
    // never revived); the excerpt comes back under a block name of its own.
    if (!BQ_TRY(live_block_of_note(run.conn, block_uuid, note_uuid))) {
      // The old block name is part of the hash, so a second removal gives yet another name. The
      // ledger write below records the new name, and the next import finds that block live and
      // keeps it.
      block_uuid = "kindle-excerpt-" + fnv1a_hex(h.external_id + ":" + block_uuid);
    }
    // The whole content is replaced, so the placeholder follows a changed block name and the notes
    // match the current file.
    BQ_CHECK(db::update_note_row(run.conn, note_uuid, std::nullopt,
                                 note_content(block_uuid, excerpt), kNoteType, book_uuid));
    ++run.outcome.result.updated_notes;
  } else {
    if (row && row->note_uuid.empty()) BQ_CHECK(retire_former_highlight(run, *row));
    // A note the user deleted keeps its soft-deleted block, which is never
    // revived: its replacement gets a block name of its own.
    const std::string hashed =
        !row || row->note_uuid.empty() ? h.external_id : h.external_id + ":" + row->note_uuid;
    // For a clipping X without a recorded note the name is the hash of "X"; if its recorded note N
    // was deleted, it is the hash of "X:N". The same input thus gives the same name, while a
    // replacement never reuses that of the note it replaces.
    block_uuid = "kindle-excerpt-" + fnv1a_hex(hashed);
    note_uuid = BQ_TRY(db::insert_note_row(
        run.conn, std::nullopt, note_content(block_uuid, excerpt), kNoteType, book_uuid));
    ++run.outcome.result.created_notes;
  }
  const db::NoteBlockUpsert block{block_uuid, std::string(kExcerptBlockType),
                                  excerpt_payload(group, h, book_uuid)};
  BQ_CHECK(db::upsert_note_blocks(run.conn, note_uuid, std::span(&block, 1)));
  const std::vector<std::string> keep = {block_uuid};
  // The imported block becomes the note's only live one. The uuids retired here go into the sync
  // keys below, so that the deletions are sent as well.
  const auto removed = BQ_TRY(db::soft_delete_note_blocks_except(run.conn, note_uuid, keep));
  BQ_CHECK(run.ledger.write(
      {h.external_id, "excerpt", book_uuid, note_uuid, block_uuid, &group, &h, run.now, metadata}));
  // Each note has a ledger row of its own, with its own locations but the uuids of the shared note
  // and block.
  for (const auto& note : excerpt.notes) {
    BQ_CHECK(run.ledger.write({note.external_id, "note", book_uuid, note_uuid, block_uuid, &group,
                               &note, run.now, metadata}));
  }
  run.outcome.result.attached_notes += static_cast<int64_t>(excerpt.notes.size());
  run.entity_keys.push_back("note:" + note_uuid);
  run.entity_keys.push_back("note_block:" + block_uuid);
  for (const auto& uuid : removed) run.entity_keys.push_back("note_block:" + uuid);
  run.outcome.changes.notes.push_back(new_owned_entity_change(note_uuid, book_uuid));
  run.outcome.result.affected_note_uuids.push_back(note_uuid);
  return {};
}

Status write_excerpt(ImportRun& run, const KindleBookGroup& group,
                     const KindleCanonicalExcerpt& excerpt, const std::string& book_uuid) {
  // The lookup must precede both writers, since each of them overwrites this row.
  const auto row = BQ_TRY(run.ledger.find(excerpt.canonical.external_id));
  const std::string metadata = import_metadata(excerpt, run.raw_path);
  if (excerpt.notes.empty()) return write_plain_excerpt(run, group, excerpt, book_uuid, metadata);
  return write_annotated_excerpt(run, group, excerpt, book_uuid, row, metadata);
}

// Evidence is recorded for each note before the weighing, which thus takes it into account. The
// weighing runs even for an empty list, but the sync intent is recorded only when notes were
// written.
Status record_profile_changes(db::Connection& conn, const std::vector<std::string>& note_uuids,
                              int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  for (const auto& uuid : note_uuids) {
    BQ_CHECK(library::profile::record_note_profile_evidence(conn, uuid, now));
  }
  BQ_CHECK(library::profile::weigh_profile_evidence(conn, now));
  if (!note_uuids.empty()) {
    sync::local_state::LocalChangeIntent intent;
    intent.reason = "local_mutation";
    intent.scopes = {"account"};
    for (std::string_view key : kProfileKeys) {
      intent.entity_keys.push_back("user_ai_profile:" + std::string(key));
    }
    intent.coalesce_key = "kindle-profile:" + std::to_string(now);
    intent.now = now;
    BQ_CHECK(sync::local_state::record_local_change_intent(conn, std::move(intent)));
  }
  return tx.commit();
}

}  // namespace

domain::CoreOwnedEntityChange new_owned_entity_change(std::string_view entity_uuid,
                                                      std::string_view owner_book_uuid) {
  domain::CoreOwnedEntityChange change;
  change.entity_uuid = std::string(trim_unicode_whitespace(entity_uuid));
  change.owner_book_uuids = {std::string(owner_book_uuid)};
  // A blank book uuid is dropped from the list, so " " leaves the change without an owner.
  normalize_string_list(change.owner_book_uuids);
  return change;
}

Result<KindleImportOutcome> import_kindle_clippings(
    db::Connection& conn, std::string_view raw_path, std::string_view text,
    const std::vector<KindleClippingsApplyDecision>& decisions, int64_t now) {
  auto clippings = BQ_TRY(parse_kindle_clippings(text));
  const auto groups = group_kindle_clippings(std::move(clippings));
  const auto preview = BQ_TRY(match_kindle_books(conn, raw_path, groups));
  std::map<std::string_view, const KindleClippingsApplyDecision*> by_key;
  // For a repeated key the last decision wins. The map borrows both keys and decisions from the
  // caller's vector.
  for (const auto& decision : decisions) by_key[decision.book_key] = &decision;

  ImportRun run{conn, BQ_TRY(Ledger::prepare(conn)), raw_path, now, {}, {}};
  run.outcome.changes = domain::new_change_batch();
  KindleClippingsApplyResult& result = run.outcome.result;
  for (size_t i = 0; i < groups.size(); ++i) {
    const KindleBookGroup& group = groups[i];
    const auto found = by_key.find(group.key);
    const KindleClippingsApplyDecision* decision = found == by_key.end() ? nullptr : found->second;
    std::optional<std::string> target;
    // Skip is tested before the target, so a decision that carries both still skips the book.
    if (decision && decision->skip) {
      ++result.skipped_books;
      continue;
    }
    // A target chosen by the user replaces the match; a decision without one falls back to it. The
    // preview's books are read by the group's index, so both lists must keep the same order.
    target = decision && decision->target_book_uuid ? decision->target_book_uuid
                                                    : preview.books[i].matched_book_uuid;
    // A chosen target that does not exist skips the book and does not fall back to the match.
    if (!target || !BQ_TRY(db::get_book(conn, *target))) {
      ++result.skipped_books;
      continue;
    }
    ++result.imported_books;
    for (const auto& excerpt : group.excerpts)
      BQ_CHECK(write_excerpt(run, group, excerpt, *target));
  }
  sort_unique(result.affected_note_uuids);
  std::vector<std::string> keys;
  for (const auto& uuid : result.affected_note_uuids) keys.push_back("note:" + uuid);
  // Note keys are in both lists, so they are sorted and made unique before the intent takes them.
  keys.insert(keys.end(), run.entity_keys.begin(), run.entity_keys.end());
  sort_unique(keys);
  if (!keys.empty()) {
    sync::local_state::LocalChangeIntent intent;
    intent.reason = "structured_push";
    intent.scopes = {"notes", "structured"};
    intent.entity_keys = std::move(keys);
    intent.coalesce_key = "kindle-import:" + std::to_string(now);
    intent.now = now;
    // Recorded on the same connection inside the caller's transaction, so the intent is rolled
    // back together with the rows it names.
    BQ_CHECK(sync::local_state::record_local_change_intent(conn, std::move(intent)));
  }
  // A batch that names nothing stays as fresh as new_change_batch made it.
  domain::normalize_change_batch(run.outcome.changes);
  return std::move(run.outcome);
}

Result<KindleImportOutcome> run_kindle_clippings_import(
    db::Connection& conn, search::SearchIndexHandle& index, std::string_view raw_path,
    std::string_view text, int64_t now,
    const std::vector<KindleClippingsApplyDecision>& decisions) {
  KindleImportOutcome outcome;
  {
    // The immediate kind takes SQLite's write lock at the start, so no other writer can change
    // books or ledger between the matching and the writes. An early return leaves the transaction
    // uncommitted, and the inner scope ends it before the profile transaction begins.
    auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
    outcome = BQ_TRY(import_kindle_clippings(conn, raw_path, text, decisions, now));
    BQ_CHECK(tx.commit());
  }
  const auto& notes = outcome.result.affected_note_uuids;
  BQ_CHECK(record_profile_changes(conn, notes, now));
  if (!notes.empty()) {
    // The flag is set after the import normalized the batch, so the batch is normalized once more.
    outcome.changes.ai_profile_changed = true;
    domain::normalize_change_batch(outcome.changes);
    for (const auto& uuid : notes) services::notes::reindex_note_after_commit(conn, index, uuid);
  }
  return outcome;
}

}  // namespace bq::clippings
