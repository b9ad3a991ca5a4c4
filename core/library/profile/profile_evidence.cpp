/*
 * Turns notes, book reviews, questions asked about books and highlights into weighted rows of
 * `user_profile_evidence`, the raw material of the AI profile. Each source is read from its own
 * table, reduced to plain text, given a weight and a half-life, and written by an upsert keyed on
 * `source_id`. That id is built from a kind, a uuid and a tail, so a repeated run overwrites its
 * earlier row, and all rows of one note, thread or book can be reached by prefix. Rows that no
 * longer apply are marked inactive and stay in the table. Two ways of refreshing exist: notes
 * retire their prefix first and then write again, while threads and a book's highlights build the
 * full new set and write only the differences.
 */
#include "core/library/profile/profile_evidence.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/db/rows/ai/ask_book_rows.h"
#include "core/db/rows/devices/account_rows.h"
#include "core/db/rows/notes/note_block_rows.h"
#include "core/db/rows/notes/note_rows.h"
#include "core/domain/note_document/note_block_payloads.h"
#include "core/json/text_format.h"
#include "core/library/profile/profile_keys.h"
#include "core/library/queries/shared_query_routines.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::library::profile {

namespace {

// Floors applied in `stored_form`, so a stored row has a weight of at least 0.05 and a half-life
// of at least one day, whatever the caller computed.
constexpr double kMinBaseWeight = 0.05;
constexpr double kMinHalfLifeDays = 1.0;
// Characters of text that earn a weight of 1.0, used both for the clamped weights and for the
// review bonus.
constexpr double kCharsPerWeight = 90.0;

// Weight grows linearly with the number of characters, not bytes, so scripts with multi-byte
// letters are not favoured. With bounds 0.7 and 3.2, 180 characters give 180 / 90 = 2.0, 63 or
// fewer give 0.7, and 288 or more give 3.2.
double clamped_length_weight(std::string_view text, double lo, double hi) {
  return std::clamp(static_cast<double>(utf8_length(text)) / kCharsPerWeight, lo, hi);
}

// An absent value becomes an explicit JSON null, so the metadata of one kind of evidence has the
// same keys in each row.
nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The LIKE pattern of every identity that starts with `prefix`.
std::string prefix_pattern(std::string_view prefix) {
  // The pattern only works in a query that says ESCAPE '\', as `replace_prefix_evidence` does. A
  // prefix `a_b:` becomes `a\_b:%`, so its underscore matches itself and not any character.
  std::string pattern;
  for (char c : prefix) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

Status retire_source(db::Connection& conn, std::string_view source_id) {
  return db::deactivate_profile_evidence_by_source_id(conn, source_id);
}

// Retires every row whose identity starts with `prefix`, then drops the AI
// profile, which was derived from them. The rows are the byte range from
// the prefix up to the prefix with its last byte raised (the prefix ends in
// ':'): the unique index on `source_id` finds them, where a LIKE pattern
// read the whole table for every note refreshed, and no letter case or
// wildcard of a pulled note uuid reaches another note's rows.
Status retire_prefix(db::Connection& conn, std::string_view prefix) {
  // For the prefix `note:ab:` the range runs from `note:ab:` up to, but not including, `note:ab;`,
  // because ';' is the byte after ':'. An empty prefix leaves both bounds empty, and no row
  // matches.
  std::string upper(prefix);
  if (!upper.empty()) upper.back() = static_cast<char>(upper.back() + 1);
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE user_profile_evidence SET active = 0 WHERE source_id >= ?1 AND source_id < ?2"));
  stmt.bind_all(prefix, upper);
  BQ_CHECK(stmt.run());
  return db::delete_user_ai_profile_snapshots(conn);
}

// The values of a row as insert_user_profile_evidence stores them.
struct StoredEvidence {
  std::string source_type;
  std::optional<std::string> book_uuid;
  int64_t occurred_at = 0;
  std::string text_snapshot;
  std::string metadata_json;
  double base_weight = 0;
  double half_life_days = 0;

  // The defaulted comparison covers every field above, so a field added here also takes part in
  // deciding whether a row must be rewritten. The capture time and the active flag are left out on
  // purpose of that comparison and handled apart.
  bool operator==(const StoredEvidence&) const = default;
};

// Both the direct insert and the comparison in `replace_prefix_evidence` go through this function.
// Any change to how a value is stored has to be made here, or unchanged rows would look different
// on each refresh and be written again.
StoredEvidence stored_form(const NewProfileEvidence& evidence) {
  StoredEvidence out;
  out.source_type = evidence.source_type;
  out.book_uuid = evidence.book_uuid;
  out.occurred_at = evidence.occurred_at;
  // Only the stored text is cut. The builders compute the weight from the whole text beforehand,
  // so a long text keeps the weight of its full length up to its clamp.
  out.text_snapshot = std::string(utf8_prefix(evidence.text, kEvidenceSnapshotChars));
  out.metadata_json = json::write_json(evidence.metadata);
  // NaN needs its own test: `std::max(NaN, x)` compares NaN < x, gets false and returns the NaN,
  // so the floor alone would let it through.
  out.base_weight = std::isnan(evidence.base_weight)
                        ? kMinBaseWeight
                        : std::max(evidence.base_weight, kMinBaseWeight);
  out.half_life_days = std::isnan(evidence.half_life_days)
                           ? kMinHalfLifeDays
                           : std::max(evidence.half_life_days, kMinHalfLifeDays);
  return out;
}

// Takes a prepared statement so that one can serve many rows. The order of the bound values must
// match ?1 to ?10 in `kUpsertEvidenceSql`.
Status upsert_stored_evidence(db::Statement& upsert, const std::string& source_id,
                              const StoredEvidence& row, int64_t captured_at) {
  // A statement that has already run must be reset before new values can be bound to it.
  BQ_CHECK(upsert.reset());
  // The new uuid is used only when the row is inserted. On a conflict the update list does not
  // name `uuid`, so the existing row keeps the one it has.
  upsert.bind_all(new_uuid_string(), row.source_type, source_id, row.book_uuid, row.occurred_at,
                  captured_at, row.text_snapshot, row.metadata_json, row.base_weight,
                  row.half_life_days);
  return upsert.run();
}

// The inserted `active` is the literal 1 and the conflict branch copies it, so an upsert also
// revives a row that was retired earlier. The conflict clause needs the unique index on
// `source_id`.
constexpr std::string_view kUpsertEvidenceSql =
    "INSERT INTO user_profile_evidence (uuid, source_type, source_id, book_uuid, occurred_at, "
    "captured_at, text_snapshot, metadata_json, base_weight, half_life_days, active) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 1) ON CONFLICT(source_id) DO UPDATE SET "
    "source_type = excluded.source_type, book_uuid = excluded.book_uuid, "
    "occurred_at = excluded.occurred_at, captured_at = excluded.captured_at, "
    "text_snapshot = excluded.text_snapshot, metadata_json = excluded.metadata_json, "
    "base_weight = excluded.base_weight, half_life_days = excluded.half_life_days, "
    "active = excluded.active";

// Leaves the rows under `prefix` as retiring them all and upserting `rows`
// would (every row of `rows` active with `captured_at` = `now`, every other
// row under the prefix retired with its data kept), but writes only what
// differs: the stored rows are read first, a row whose values are already
// stored only gets its capture time, and a retired row is not written again.
// With `exact`, the rows under the prefix are the byte range from the prefix
// up to the prefix with its last byte raised, so that no character of it
// (a wildcard, a letter's case) reaches another prefix; otherwise a LIKE
// pattern.
Status replace_prefix_evidence(db::Connection& conn, std::string_view prefix,
                               std::vector<NewProfileEvidence> rows, int64_t now,
                               bool exact = false) {
  // The upper bound is ?3 and not ?2 because the same condition is reused in the last update
  // below, where ?2 is the capture time.
  const std::string_view under_prefix =
      exact ? "source_id >= ?1 AND source_id < ?3" : "source_id LIKE ?1 ESCAPE '\\'";
  std::string upper(prefix);
  if (exact && !upper.empty()) upper.back() = static_cast<char>(upper.back() + 1);
  // The value for ?1 depends on the mode: the bare prefix is the lower bound of the range, the
  // escaped pattern is the operand of LIKE.
  const std::string first = exact ? std::string(prefix) : prefix_pattern(prefix);
  struct Current {
    StoredEvidence values;
    bool active = false;
  };
  // Retired rows are loaded too. A wanted row that is found inactive must be upserted even when
  // its values are the same, and the flag kept here tells the two cases apart.
  std::map<std::string, Current, std::less<>> current;
  {
    // The inner scope lets go of the select before the updates below start on the same table. The
    // column numbers read in the loop follow the order of this list.
    auto select = BQ_TRY(conn.prepare_cached(
        fmt::format("SELECT source_id, source_type, book_uuid, occurred_at, text_snapshot, "
                    "metadata_json, base_weight, half_life_days, active FROM "
                    "user_profile_evidence WHERE {}",
                    under_prefix)));
    select.bind(1, first);
    if (exact) select.bind(3, upper);
    while (BQ_TRY(select.step())) {
      Current row;
      row.values.source_type = BQ_TRY(select.text(1));
      row.values.book_uuid = BQ_TRY(select.optional_text(2));
      row.values.occurred_at = BQ_TRY(select.integer(3));
      row.values.text_snapshot = BQ_TRY(select.text(4));
      row.values.metadata_json = BQ_TRY(select.text(5));
      row.values.base_weight = BQ_TRY(select.real(6));
      row.values.half_life_days = BQ_TRY(select.real(7));
      row.active = BQ_TRY(select.boolean(8));
      current.emplace(BQ_TRY(select.text(0)), std::move(row));
    }
  }
  std::map<std::string, StoredEvidence, std::less<>> wanted;
  // When two entries share a `source_id`, the later one wins. The upsert loop takes its values
  // from this map, so both passes over that id write the same final values.
  for (const auto& row : rows) wanted.insert_or_assign(row.source_id, stored_form(row));

  auto retire = BQ_TRY(
      conn.prepare_cached("UPDATE user_profile_evidence SET active = 0 WHERE source_id = ?1"));
  for (const auto& [source_id, row] : current) {
    // Two kinds of row are left alone here: those already retired, and those still wanted, which
    // the upsert loop judges next.
    if (!row.active || wanted.contains(source_id)) continue;
    BQ_CHECK(retire.reset());
    retire.bind(1, source_id);
    BQ_CHECK(retire.run());
  }
  auto upsert = BQ_TRY(conn.prepare_cached(kUpsertEvidenceSql));
  for (const auto& row : rows) {
    const auto& values = wanted.find(row.source_id)->second;
    auto found = current.find(row.source_id);
    // All three conditions are needed to skip the write. A row that is missing, retired or
    // different in any stored value goes to the upsert, which also sets its capture time to `now`.
    if (found != current.end() && found->second.active && found->second.values == values) {
      continue;
    }
    BQ_CHECK(upsert_stored_evidence(upsert, row.source_id, values, now));
  }
  // Every active row under the prefix is now one of `rows`. The unary plus
  // keeps the planner on the source-id range: the active-flag index would
  // walk every active row of the library for each prefix.
  auto touch = BQ_TRY(conn.prepare_cached(
      fmt::format("UPDATE user_profile_evidence SET captured_at = ?2 WHERE {} AND +active = 1 AND "
                  "captured_at <> ?2",
                  under_prefix)));
  // Only rows skipped by the loop above still have an older capture time, so the `captured_at <>
  // ?2` test keeps the rows just upserted from being written twice. This must run after the retire
  // loop, or rows about to be retired would be touched as well.
  touch.bind_all(first, now);
  if (exact) touch.bind(3, upper);
  return touch.run();
}

// The closing colon does two jobs: it keeps the uuid `ab` from matching rows of `abc`, and it is
// the byte that `retire_prefix` raises to get its upper bound.
std::string note_prefix(std::string_view note_uuid) { return fmt::format("note:{}:", note_uuid); }

// Replaces from left to right and continues behind each replacement, so inserted text is not
// searched again in the same call. `from` must not be empty, since an empty search string matches
// at every position and the loop would find no end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// Null stands for a source without a known book, and the row is then stored with no `book_uuid`.
std::optional<std::string> book_uuid_of(const ProfileBookRef* book) {
  return book ? std::optional<std::string>(book->uuid) : std::nullopt;
}

// How far a prompt counts as the user's own words: `factor` scales the length weight, and
// `unknown` marks a block that recorded no source at all.
struct PromptSource {
  std::string_view source_type;
  double factor = 0.7;
  std::string label;
  bool unknown = false;
};

// A source string outside the two known ones gets the same 0.7 as a missing one, but keeps its own
// text as the label and is not flagged unknown.
PromptSource prompt_source_of(const std::optional<std::string>& source) {
  if (!source) return {kManualPrompt, 0.7, "unknown", true};
  if (*source == "custom") return {kManualPrompt, 1.0, *source, false};
  if (*source == "suggestion") return {kAcceptedAiPrompt, 0.65, *source, false};
  return {kManualPrompt, 0.7, *source, false};
}

// The first segment that names a book.
std::optional<std::string> first_segment_book(
    const std::vector<domain::NoteDocumentContextSegment>& segments) {
  for (const auto& segment : segments) {
    if (segment.book_uuid) return segment.book_uuid;
  }
  return std::nullopt;
}

// Expects `record_note_profile_evidence` to have retired the note's rows already. That is why each
// early return is a plain success: the block's former row is inactive by then, and one unreadable
// payload does not stop the rest of the note.
Status record_excerpt_block(db::Connection& conn, const domain::NoteRecord& note,
                            const db::NoteBlock& block, ProfileBookMap& books, int64_t now) {
  auto payload = domain::parse_book_excerpt_payload(block.payload_json);
  if (!payload) return {};
  std::string text = collapse_unicode_whitespace(payload->excerpt_text);
  if (text.empty()) return {};
  // The book named by the excerpt itself goes before the note's book, because a note about one
  // book can quote another.
  const auto* book = BQ_TRY(lookup_profile_book_cached(
      conn, payload->book_ref.book_uuid ? payload->book_ref.book_uuid : note.related_book_uuid,
      books));
  // A null book passes this test. The excerpt is then recorded without a `book_uuid`, and its
  // title and author come from the snapshots in the payload.
  if (book && book->excluded) return {};
  NewProfileEvidence evidence;
  evidence.source_type = kNoteExcerpt;
  evidence.source_id = fmt::format("note:{}:block:{}:excerpt", note.uuid, block.block_uuid);
  evidence.book_uuid = book_uuid_of(book);
  evidence.occurred_at = std::max(block.created_at, block.updated_at);
  evidence.captured_at = now;
  evidence.base_weight = clamped_length_weight(text, 0.7, 3.2);
  evidence.half_life_days = 240;
  evidence.metadata = {
      {"note_uuid", note.uuid},
      {"block_uuid", block.block_uuid},
      {"book_title",
       book ? nlohmann::json(book->title) : text_or_null(payload->book_ref.title_snapshot)},
      {"book_author", book && book->author ? nlohmann::json(*book->author)
                                           : text_or_null(payload->book_ref.author_snapshot)},
      {"chapter_label",
       text_or_null(payload->chapter_label ? payload->chapter_label : payload->locator_label)},
      {"search_hint", text_or_null(payload->search_hint)},
  };
  // The move comes last because the weight above is still computed from `text`.
  evidence.text = std::move(text);
  return insert_user_profile_evidence(conn, std::move(evidence));
}

// Only the user's prompt becomes evidence; the answer's text is not used. As with excerpts, an
// early return leaves the block's former row retired.
Status record_prompt_block(db::Connection& conn, const domain::NoteRecord& note,
                           const db::NoteBlock& block, ProfileBookMap& books, int64_t now) {
  auto payload = domain::parse_ai_response_payload(block.payload_json);
  // A prompt still being edited is not taken; it can give a row on a later refresh, once its
  // status has changed.
  if (!payload || payload->prompt_status == "editing") return {};
  std::string text = collapse_unicode_whitespace(payload->user_prompt);
  if (text.empty()) return {};
  // Here the note's own book comes first, unlike for excerpts. The segments are asked only when
  // the note has none, context before selection.
  std::optional<std::string> book_uuid = note.related_book_uuid;
  if (!book_uuid) book_uuid = first_segment_book(payload->context_segments);
  if (!book_uuid) book_uuid = first_segment_book(payload->selected_segments);
  const auto* book = BQ_TRY(lookup_profile_book_cached(conn, book_uuid, books));
  if (book && book->excluded) return {};
  const PromptSource source = prompt_source_of(payload->prompt_source);
  int64_t selected = 0;
  for (const auto& segment : payload->selected_segments) {
    // Segments whose kind is blank are not counted.
    if (!trim_unicode_whitespace(segment.kind).empty()) ++selected;
  }
  int64_t context_chars = 0;
  for (const auto& segment : payload->context_segments) {
    // Counts characters after trimming the ends of each segment; whitespace inside a segment still
    // counts.
    context_chars += static_cast<int64_t>(utf8_length(trim_unicode_whitespace(segment.text)));
  }
  NewProfileEvidence evidence;
  evidence.source_type = source.source_type;
  evidence.source_id = fmt::format("note:{}:block:{}:prompt", note.uuid, block.block_uuid);
  evidence.book_uuid = book_uuid_of(book);
  evidence.occurred_at = std::max(block.created_at, block.updated_at);
  evidence.captured_at = now;
  // The factor is applied after the clamp, so the result can fall below 0.7. A suggested prompt of
  // 300 characters gives 300 / 90 = 3.33, clamped to 2.6, times 0.65 = 1.69; a very short one
  // gives 0.7 * 0.65 = 0.455.
  evidence.base_weight = source.factor * clamped_length_weight(text, 0.7, 2.6);
  evidence.half_life_days = 120;
  evidence.metadata = {
      {"note_uuid", note.uuid},
      {"block_uuid", block.block_uuid},
      {"prompt_source", source.label},
      {"selected_segment_count", selected},
      {"context_text_chars", context_chars},
      {"source_unknown", source.unknown},
  };
  evidence.text = std::move(text);
  return insert_user_profile_evidence(conn, std::move(evidence));
}

// A deleted thread reads the same as one that does not exist: an empty optional inside a
// successful result. An error is returned only when the query or the row fails.
Result<std::optional<domain::AskBookThread>> live_thread(db::Connection& conn,
                                                         std::string_view thread_uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT {} FROM ask_book_threads WHERE uuid = ?1 AND deleted_at IS NULL",
                  db::kAskBookThreadColumns)));
  stmt.bind(1, thread_uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<domain::AskBookThread>();
  return std::optional<domain::AskBookThread>(BQ_TRY(db::ask_book_thread_from_row(stmt)));
}

// The columns may be null one by one, so a `book_stats` row alone does not mean that the book was
// rated.
struct ReviewRow {
  std::optional<std::string> rating;
  std::optional<std::string> comment;
  std::optional<int64_t> updated_at;
};

Result<std::optional<ReviewRow>> read_review(db::Connection& conn, std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT user_rating, user_comment, updated_at FROM book_stats WHERE book_uuid = ?1"));
  stmt.bind(1, book_uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<ReviewRow>();
  return std::optional<ReviewRow>(ReviewRow{BQ_TRY(stmt.optional_text(0)),
                                            BQ_TRY(stmt.optional_text(1)),
                                            BQ_TRY(stmt.optional_integer(2))});
}

// The base for a review before the length bonus of at most 1.5. A "bad" rating weighs a little
// more than a "good" one, and any other value gets 2.2.
double review_base_weight(std::string_view rating) {
  if (rating == "good") return 2.8;
  if (rating == "bad") return 3.0;
  return 2.2;
}

}  // namespace

// Writes or revives one row and leaves the AI profile snapshots as they are. Callers whose change
// must drop the derived profile do that in a separate call.
Status insert_user_profile_evidence(db::Connection& conn, NewProfileEvidence evidence) {
  auto upsert = BQ_TRY(conn.prepare(kUpsertEvidenceSql));
  return upsert_stored_evidence(upsert, evidence.source_id, stored_form(evidence),
                                evidence.captured_at);
}

Result<std::optional<ProfileBookRef>> lookup_profile_book(db::Connection& conn,
                                                          std::string_view book_uuid) {
  // The exclusion is a single setting read without a book, so it applies alike to each book looked
  // up while it is on.
  const bool excluded = BQ_TRY(queries::read_bool_setting(conn, kExcludeFromAiProfileKey));
  auto stmt =
      BQ_TRY(conn.prepare("SELECT b.uuid, b.title, b.author FROM books b WHERE b.uuid = ?1"));
  stmt.bind(1, book_uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<ProfileBookRef>();
  return std::optional<ProfileBookRef>(ProfileBookRef{BQ_TRY(stmt.text(0)), BQ_TRY(stmt.text(1)),
                                                      BQ_TRY(stmt.optional_text(2)), excluded});
}

// The returned pointer leads into `books`, so it must not outlive the map. Null means either that
// no uuid was given or that no such book exists; callers treat both the same.
Result<const ProfileBookRef*> lookup_profile_book_cached(
    db::Connection& conn, const std::optional<std::string>& book_uuid, ProfileBookMap& books) {
  if (!book_uuid) return static_cast<const ProfileBookRef*>(nullptr);
  auto found = books.find(*book_uuid);
  if (found == books.end()) {
    // A book that was not found is stored as an empty optional, so several blocks naming the same
    // missing book cost one query. A failed query returns before anything is stored.
    found = books.emplace(*book_uuid, BQ_TRY(lookup_profile_book(conn, *book_uuid))).first;
  }
  return found->second ? &*found->second : nullptr;
}

// Drops everything between '<' and '>' and then decodes a small set of entities. Whitespace is
// left ragged, and the caller collapses it.
std::string strip_note_markup(std::string_view content) {
  std::string out;
  bool in_tag = false;
  for (char c : content) {
    if (c == '>') {
      in_tag = false;
      // The space keeps words of neighbouring elements apart: `<p>a</p><p>b</p>` yields a and b
      // with blanks between them instead of `ab`.
      out += ' ';
    } else if (c == '<') {
      in_tag = true;
    } else if (!in_tag) {
      out += c;
    }
  }
  // Entities are decoded only after the tags are gone. In the other order, `&lt;b&gt;` typed as
  // text would turn into `<b>` and be removed as a tag.
  for (const auto& [entity, replacement] : {std::pair{"&nbsp;", " "},
                                            {"&amp;", "&"},
                                            {"&lt;", "<"},
                                            {"&gt;", ">"},
                                            {"&quot;", "\""},
                                            {"&#39;", "'"}}) {
    out = replace_all(std::move(out), entity, replacement);
  }
  return out;
}

Status record_note_profile_evidence(db::Connection& conn, std::string_view note_uuid, int64_t now) {
  // Retiring comes before any check, so each early return below leaves the note with no active
  // evidence, be it missing or tied to an excluded book. The upserts that follow make the rows
  // that still apply active again. These are separate statements, so a caller that needs all or
  // nothing must hold a transaction around the call.
  BQ_CHECK(retire_prefix(conn, note_prefix(note_uuid)));
  const auto note = BQ_TRY(db::get_note_row(conn, note_uuid));
  if (!note) return {};
  // One cache for the whole note, so its blocks share the book lookups.
  ProfileBookMap books;
  const auto* note_book = BQ_TRY(lookup_profile_book_cached(conn, note->related_book_uuid, books));
  if (note_book && note_book->excluded) return {};
  const auto blocks = BQ_TRY(db::list_note_blocks(conn, note_uuid));

  const std::string content = collapse_unicode_whitespace(strip_note_markup(note->content));
  // The title is joined to the body, so a note with only a title still gives a row and the title's
  // length counts in the weight.
  std::string text = collapse_unicode_whitespace(note->title.value_or("") + " " + content);
  if (!text.empty()) {
    NewProfileEvidence evidence;
    evidence.source_type = kNoteUserText;
    evidence.source_id = note_prefix(note_uuid) + "user_text";
    evidence.book_uuid = book_uuid_of(note_book);
    evidence.occurred_at = std::max(note->created_at, note->updated_at);
    evidence.captured_at = now;
    evidence.base_weight = clamped_length_weight(text, 0.8, 4.0);
    evidence.half_life_days = 180;
    evidence.metadata = {{"note_uuid", note->uuid},
                         {"note_title", text_or_null(note->title)},
                         {"note_type", note->note_type}};
    evidence.text = std::move(text);
    BQ_CHECK(insert_user_profile_evidence(conn, std::move(evidence)));
  }
  for (const auto& block : blocks) {
    // Other block types give no evidence of their own.
    if (block.block_type == domain::kBookExcerptBlockType) {
      BQ_CHECK(record_excerpt_block(conn, *note, block, books, now));
    } else if (block.block_type == domain::kAiResponseBlockType) {
      BQ_CHECK(record_prompt_block(conn, *note, block, books, now));
    }
  }
  return {};
}

Status deactivate_note_profile_evidence(db::Connection& conn, std::string_view note_uuid) {
  return retire_prefix(conn, note_prefix(note_uuid));
}

// Keeps at most one active review row per book. The id is fixed by the book, so a changed review
// overwrites the old one, and a book that is missing, excluded or unrated has its row retired.
Status record_book_profile_evidence(db::Connection& conn, std::string_view book_uuid, int64_t now) {
  // Rows with this id are only retired here; none of the builders in this code writes one.
  BQ_CHECK(retire_source(conn, fmt::format("book:{}:reading_activity", book_uuid)));
  const std::string review_id = fmt::format("book:{}:review", book_uuid);
  const auto book = BQ_TRY(lookup_profile_book(conn, book_uuid));
  if (!book || book->excluded) return retire_source(conn, review_id);
  const auto review = BQ_TRY(read_review(conn, book_uuid));
  // The rating decides: a comment without a rating gives no evidence.
  if (!review || !review->rating) return retire_source(conn, review_id);
  std::string text = collapse_unicode_whitespace(review->comment.value_or(""));
  // A rating without a comment still needs some text, so the title and the rating stand in for it.
  // Their length then also feeds the bonus below.
  if (text.empty()) text = fmt::format("{}: {}", book->title, *review->rating);
  NewProfileEvidence evidence;
  evidence.source_type = kBookReview;
  evidence.source_id = review_id;
  evidence.book_uuid = std::string(book_uuid);
  evidence.occurred_at = review->updated_at.value_or(now);
  evidence.captured_at = now;
  // A "good" review of 45 characters gets 2.8 + 45 / 90 = 3.3. The highest possible value is 3.0 +
  // 1.5 = 4.5, for a "bad" review of 135 characters or more.
  evidence.base_weight = review_base_weight(*review->rating) + review_length_bonus(text);
  evidence.half_life_days = 540;
  evidence.metadata = {{"rating", *review->rating},
                       {"book_title", book->title},
                       {"book_author", text_or_null(book->author)}};
  evidence.text = std::move(text);
  return insert_user_profile_evidence(conn, std::move(evidence));
}

// Only reads and returns the rows. An empty result is a valid answer for a deleted thread, an
// excluded book or a thread without questions, and it makes `record_ask_book_profile_evidence`
// retire all rows of the thread.
Result<std::vector<NewProfileEvidence>> derive_ask_book_profile_evidence(
    db::Connection& conn, std::string_view thread_uuid, int64_t now) {
  std::vector<NewProfileEvidence> rows;
  const auto thread = BQ_TRY(live_thread(conn, thread_uuid));
  if (!thread) return rows;
  std::optional<ProfileBookRef> book;
  if (thread->related_book_uuid) {
    book = BQ_TRY(lookup_profile_book(conn, *thread->related_book_uuid));
    if (book && book->excluded) return rows;
  }
  // Only the columns the evidence reads, in the order of the message list.
  // The role filter lets through every role that is "user" once trimmed and
  // lowered (and more), so that the answers' texts are not read.
  auto stmt = BQ_TRY(
      conn.prepare("SELECT message_uuid, role, content, payload_json, created_at, updated_at "
                   "FROM ask_book_messages WHERE thread_uuid = ?1 AND deleted_at IS NULL "
                   "AND role LIKE '%user%' ORDER BY sort_order ASC, created_at ASC"));
  stmt.bind(1, thread_uuid);
  while (BQ_TRY(stmt.step())) {
    const std::string role = BQ_TRY(stmt.text(1));
    // The exact test behind the loose SQL filter: a role such as `superuser` passes the LIKE and
    // is dropped here.
    if (ascii_lower(trim_unicode_whitespace(role)) != "user") continue;
    std::string text = collapse_unicode_whitespace(BQ_TRY(stmt.text(2)));
    if (text.empty()) continue;
    const std::string message_uuid = BQ_TRY(stmt.text(0));
    // With exceptions turned off, malformed JSON gives a discarded value that is not an object, so
    // the question is kept and its `prompt_source` is null.
    const auto payload = nlohmann::json::parse(BQ_TRY(stmt.text(3)), nullptr, false);
    nlohmann::json prompt_source = nullptr;
    if (payload.is_object() && payload.contains("prompt_source") &&
        payload["prompt_source"].is_string()) {
      prompt_source = payload["prompt_source"];
    }
    NewProfileEvidence evidence;
    evidence.source_type = kAskBookQuestion;
    evidence.source_id = fmt::format("ask_book:{}:message:{}:question", thread_uuid, message_uuid);
    evidence.book_uuid = book ? std::optional<std::string>(book->uuid) : std::nullopt;
    evidence.occurred_at = std::max(BQ_TRY(stmt.integer(4)), BQ_TRY(stmt.integer(5)));
    evidence.captured_at = now;
    evidence.base_weight = clamped_length_weight(text, 0.9, 3.0);
    evidence.half_life_days = 180;
    // Title, summary and anchor of the thread are copied into each question's row. A change to one
    // of them therefore makes all rows of the thread differ, and the next refresh rewrites them.
    evidence.metadata = {
        {"thread_uuid", thread->uuid},
        {"message_uuid", message_uuid},
        {"thread_title", text_or_null(thread->title)},
        {"thread_summary", thread->summary},
        {"book_title", book ? nlohmann::json(book->title) : nlohmann::json(nullptr)},
        {"book_author", book ? text_or_null(book->author) : nlohmann::json(nullptr)},
        {"prompt_source", prompt_source},
        {"anchor_payload_json", text_or_null(thread->anchor_payload_json)},
    };
    evidence.text = std::move(text);
    rows.push_back(std::move(evidence));
  }
  return rows;
}

Status record_ask_book_profile_evidence(db::Connection& conn, std::string_view thread_uuid,
                                        int64_t now) {
  const std::string prefix = fmt::format("ask_book:{}:", thread_uuid);
  // The rows are derived before anything is written, so an error while reading leaves the stored
  // evidence untouched. The prefix has to agree with the start of the ids built there, or old rows
  // would not be found.
  auto rows = BQ_TRY(derive_ask_book_profile_evidence(conn, thread_uuid, now));
  BQ_CHECK(replace_prefix_evidence(conn, prefix, std::move(rows), now));
  return db::delete_user_ai_profile_snapshots(conn);
}

// For a single highlight whose book is not at hand. A caller that already has the book can use
// `write_highlight_profile_evidence` and save the lookup.
Status record_highlight_profile_evidence(db::Connection& conn, const db::BookHighlight& highlight,
                                         int64_t now) {
  const auto book = BQ_TRY(lookup_profile_book(conn, highlight.book_uuid));
  return write_highlight_profile_evidence(conn, highlight, book ? &*book : nullptr, now);
}

namespace {

// The two kinds are identified by different fields, the source id for "kindle" and the CFI range
// for the rest. Hashing gives the id a short tail without the raw characters of either field.
std::string highlight_source_id(const db::BookHighlight& highlight) {
  return highlight.source_type == "kindle"
             ? fmt::format("highlight:kindle:{}:{}", highlight.book_uuid,
                           fnv1a_64_hex(highlight.source_id.value_or("")))
             : highlight_evidence_source_id(highlight.book_uuid, highlight.cfi_range);
}

// The row a highlight gives; none for a deleted highlight, one without a
// book or text, or of an excluded book.
std::optional<NewProfileEvidence> highlight_evidence(const db::BookHighlight& highlight,
                                                     const ProfileBookRef* book, int64_t now) {
  std::string text = collapse_unicode_whitespace(highlight.text);
  if (highlight.deleted_at || !book || book->excluded || text.empty()) return std::nullopt;
  NewProfileEvidence evidence;
  evidence.source_id = highlight_source_id(highlight);
  evidence.source_type = kHighlight;
  evidence.book_uuid = book->uuid;
  evidence.occurred_at = std::max(highlight.created_at, highlight.updated_at);
  evidence.captured_at = now;
  evidence.base_weight = clamped_length_weight(text, 0.5, 2.4);
  evidence.half_life_days = 240;
  evidence.metadata = {{"color", highlight.color},
                       {"style", highlight.style},
                       {"chapter_label", text_or_null(highlight.chapter_label)},
                       {"book_title", book->title},
                       {"book_author", text_or_null(book->author)}};
  evidence.text = std::move(text);
  return evidence;
}

}  // namespace

// The id is computed from the highlight alone, so a row can be retired even when `book` is null.
// Only the retiring branch drops the AI profile; a new or changed highlight leaves it standing.
Status write_highlight_profile_evidence(db::Connection& conn, const db::BookHighlight& highlight,
                                        const ProfileBookRef* book, int64_t now) {
  auto evidence = highlight_evidence(highlight, book, now);
  if (!evidence) {
    BQ_CHECK(retire_source(conn, highlight_source_id(highlight)));
    return db::delete_user_ai_profile_snapshots(conn);
  }
  return insert_user_profile_evidence(conn, std::move(*evidence));
}

Status refresh_book_highlight_profile_evidence(db::Connection& conn, std::string_view book_uuid,
                                               int64_t now) {
  const auto book = BQ_TRY(lookup_profile_book(conn, book_uuid));
  // Split by id prefix, because each call below retires whatever its list does not contain. A
  // highlight put in the wrong list would be missing from its own prefix and have its row retired
  // there.
  std::vector<NewProfileEvidence> reader;
  std::vector<NewProfileEvidence> kindle;
  bool retired_live = false;
  for (const db::BookHighlight& highlight : BQ_TRY(db::list_book_highlights(conn, book_uuid))) {
    auto evidence = highlight_evidence(highlight, book ? &*book : nullptr, now);
    // A listed highlight that gives no row sets the flag, whether or not a row was stored for it.
    // Its evidence is retired below simply by not being in either list.
    if (!evidence) {
      retired_live = true;
      continue;
    }
    (highlight.source_type == "kindle" ? kindle : reader).push_back(std::move(*evidence));
  }
  // Both calls run even with an empty list, which retires the last rows of that kind. They use the
  // exact byte range, so only this book's ids are compared.
  BQ_CHECK(replace_prefix_evidence(conn, fmt::format("highlight:reader:{}:", book_uuid),
                                   std::move(reader), now, true));
  BQ_CHECK(replace_prefix_evidence(conn, fmt::format("highlight:kindle:{}:", book_uuid),
                                   std::move(kindle), now, true));
  if (retired_live) return db::delete_user_ai_profile_snapshots(conn);
  return {};
}

// Reaches reader highlights only, since the id is built from the CFI range under the
// `highlight:reader:` prefix.
Status deactivate_highlight_profile_evidence(db::Connection& conn, std::string_view book_uuid,
                                             const std::optional<std::string>& cfi_range) {
  BQ_CHECK(retire_source(conn, highlight_evidence_source_id(book_uuid, cfi_range)));
  return db::delete_user_ai_profile_snapshots(conn);
}

// The writing, refreshing and deactivating paths all depend on this format. The part before the
// hash must stay equal to the prefix used in `refresh_book_highlight_profile_evidence`.
std::string highlight_evidence_source_id(std::string_view book_uuid,
                                         const std::optional<std::string>& cfi_range) {
  return fmt::format("highlight:reader:{}:{}", book_uuid, fnv1a_64_hex(cfi_range.value_or("")));
}

// Has a cap but no lower bound, unlike `clamped_length_weight`, because it is added to a base
// weight: 45 characters add 0.5, and from 135 characters on it stays at 1.5.
double review_length_bonus(std::string_view text) {
  return std::min(static_cast<double>(utf8_length(text)) / kCharsPerWeight, 1.5);
}

}  // namespace bq::library::profile
