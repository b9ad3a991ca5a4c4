/*
 * Copies a book's notes and highlights to another book in three stages that share one plan.
 * prepare_thought_migration reads both books' rows, match_migrated_anchors then looks up the
 * quoted passages in the target's text using files alone, and migrate_book_thoughts checks that
 * nothing has changed and writes in one transaction. The stages must run in that order: an anchor
 * without a stored result is refused. An entry that cannot be copied becomes a failure in the
 * outcome, while a returned error stops the run. Receipts link source entries to their copies, so
 * a repeated run finds them again.
 */
#include "core/services/note_migration/thought_migration.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/notes/note_rows.h"
#include "core/domain/note_document/note_block_payloads.h"
#include "core/library/books/book_files.h"
#include "core/library/notes/note_changes.h"
#include "core/library/notes/note_store.h"
#include "core/library/profile/profile_evidence.h"
#include "core/library/profile/profile_weighing.h"
#include "core/services/note_migration/migration_fingerprints.h"
#include "core/sync/local_state/intents.h"
#include "core/utils/extensions.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::note_migration {

namespace {

using nlohmann::json;

// False for a payload that is no object, including JSON that did not parse, for the reader-context
// role, and for an excerpt of another book. build_note copies such excerpt blocks unchanged.
bool is_excerpt_of(const json& payload, std::string_view book_uuid) {
  if (!payload.is_object()) return false;
  const auto role = payload.find("source_role");
  if (role != payload.end() && role->is_string() && *role == domain::kReaderContextAnchorRole)
    return false;
  const auto ref = payload.find("book_ref");
  if (ref == payload.end() || !ref->is_object()) return false;
  const auto book = ref->find("book_uuid");
  return book != ref->end() && book->is_string() && *book == book_uuid;
}

// Missing, null and non-string members all give none, so "highlight_uuid": null reads as an
// excerpt without a highlight.
std::optional<std::string> string_member(const json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Unlike string_member this keeps a value of whatever type, so migration_origin can store what the
// source held.
json member_or_null(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? json(nullptr) : *it;
}

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

// The text trimmed, none when nothing is left.
std::optional<std::string> trimmed_label(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto trimmed = trim_unicode_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A translation block ties the anchor to text the target does not have.
bool names_translation_block(const json& object) {
  if (!object.is_object()) return false;
  const auto it = object.find("translation_block_uuid");
  return it != object.end() && !it->is_null();
}

bool locator_names_translation_block(const std::optional<std::string>& locator) {
  if (!locator) return false;
  // Parses without exceptions; a locator that is not valid JSON is no object and so names no
  // block.
  return names_translation_block(json::parse(*locator, nullptr, false));
}

// The match stored for an anchor, or its reason ("unsupported_anchor" when
// matching did not cover it).
const MigrationAnchorMatch* lookup_anchor_match(const MigrationPlan& plan, std::string_view text,
                                                const std::optional<std::string>& href,
                                                const std::optional<std::string>& cfi_range,
                                                std::string& reason) {
  const auto it = plan.anchor_matches.find(migration_anchor_key(text, href, cfi_range));
  if (it == plan.anchor_matches.end()) {
    reason = "unsupported_anchor";
    return nullptr;
  }
  if (const auto* why = std::get_if<std::string>(&it->second)) {
    reason = *why;
    return nullptr;
  }
  // Points into the plan, so it holds for as long as plan.anchor_matches is left alone.
  return &std::get<MigrationAnchorMatch>(it->second);
}

// Has to read the same three members, with the same "" for a missing text, as collect_anchors
// does; otherwise the keys differ and each lookup ends as "unsupported_anchor".
const MigrationAnchorMatch* lookup_excerpt_match(const MigrationPlan& plan, const json& payload,
                                                 std::string& reason) {
  return lookup_anchor_match(plan, string_member(payload, "excerpt_text").value_or(""),
                             string_member(payload, "href"), string_member(payload, "cfi_range"),
                             reason);
}

// The label found in the target wins, because the source's label may name a chapter the target
// calls something else.
std::optional<std::string> choose_migration_chapter_label(
    const MigrationAnchorMatch& match, const std::optional<std::string>& candidate) {
  if (match.chapter_label) return match.chapter_label;
  return trimmed_label(candidate);
}

// Describes the passage as it stands in the target: range, href and text all come from the match.
// The idea_migration member keeps the way back, where source_entity is the highlight's uuid for a
// highlight and the note's uuid for an excerpt.
std::string build_migration_locator(std::string_view target_book, const MigrationAnchorMatch& match,
                                    const std::optional<std::string>& label,
                                    std::string_view source_book, std::string_view source_entity) {
  json locator = {{"book_uuid", target_book},
                  {"cfi_range", match.cfi_range},
                  {"engine", "foliate"},
                  {"href", match.href},
                  {"idea_migration",
                   {{"match_kind", match.approximate ? "approximate" : "exact"},
                    {"source_book_uuid", source_book},
                    {"source_entity_uuid", source_entity},
                    {"version", 1}}},
                  {"section_index", match.section_index},
                  {"selection_text", match.text},
                  {"source_snapshot", match.text},
                  {"target_kind", "selection"},
                  {"version", 1}};
  // Without a label the member is left out rather than written as null.
  if (label) locator["chapter_label"] = *label;
  return locator.dump();
}

// The locator with "chapter_label" set, when it is a JSON object (or null).
std::optional<std::string> relabelled_locator(const std::optional<std::string>& locator,
                                              const std::string& label) {
  if (!locator) return std::nullopt;
  // A locator that is missing, unparsable or of another JSON type gives none, and the callers then
  // keep what is stored.
  json parsed = json::parse(*locator, nullptr, false);
  if (parsed.is_null()) parsed = json::object();
  if (!parsed.is_object()) return std::nullopt;
  parsed["chapter_label"] = label;
  return parsed.dump();
}

Result<std::set<std::string>> standalone_highlights(db::Connection& conn,
                                                    std::string_view book_uuid) {
  // The shared fragment has to end inside a WHERE condition, because another AND is appended to
  // it.
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT h.uuid {} AND h.book_uuid = ?1", db::kUnquotedHighlightsSource)));
  stmt.bind_all(book_uuid);
  std::set<std::string> uuids;
  while (BQ_TRY(stmt.step())) uuids.insert(BQ_TRY(stmt.text(0)));
  return uuids;
}

// The uuid breaks ties, so highlights created at the same time have a fixed order from run to run.
bool oldest_first(const db::BookHighlight& a, const db::BookHighlight& b) {
  return a.created_at != b.created_at ? a.created_at < b.created_at : a.uuid < b.uuid;
}

// Makes many separate queries and opens no transaction itself; prepare_thought_migration wraps it
// in one so that the rows agree with each other.
Result<MigrationPlan> read_plan(db::Connection& conn, std::string_view source_uuid,
                                std::string_view target_uuid) {
  MigrationPlan plan;
  auto source = BQ_TRY(db::get_book(conn, source_uuid));
  if (!source) return fail(std::string(kSourceNotFound));
  auto target = BQ_TRY(db::get_book(conn, target_uuid));
  if (!target) return fail(std::string(kTargetNotFound));
  plan.source_book = std::move(*source);
  plan.target_book = std::move(*target);
  plan.source_reader_source =
      BQ_TRY(reader_source::load_reader_book_bundle(conn, plan.source_book));
  plan.target_reader_source =
      BQ_TRY(reader_source::load_reader_book_bundle(conn, plan.target_book));
  for (auto& note : BQ_TRY(db::list_note_rows_for_export(conn, source_uuid))) {
    // The blocks are read before the note is moved into the plan, since the query needs its uuid.
    auto blocks = BQ_TRY(db::list_note_blocks(conn, note.uuid));
    plan.notes.push_back({std::move(note), std::move(blocks)});
  }
  plan.highlights = BQ_TRY(db::list_book_highlights(conn, source_uuid));
  // This order decides which of several highlights for one target range is copied first.
  std::stable_sort(plan.highlights.begin(), plan.highlights.end(), oldest_first);
  plan.standalone_highlight_uuids = BQ_TRY(standalone_highlights(conn, source_uuid));
  return plan;
}

// Compares fingerprints of the planned and the current row, so a deleted book and an edited one
// give different errors.
Status check_book(db::Connection& conn, const db::LibraryBook& planned) {
  auto current = BQ_TRY(db::get_book(conn, planned.uuid));
  if (!current) return fail(std::string(kBookGone));
  if (book_migration_fingerprint(*current) != book_migration_fingerprint(planned))
    return fail(std::string(kBookChanged));
  return {};
}

// Keeps the order of the blocks and passes on just the uuid, type and payload.
std::vector<IdentityBlock> identity_blocks(const std::vector<db::NoteBlock>& blocks) {
  std::vector<IdentityBlock> out;
  for (const auto& block : blocks)
    out.push_back({block.block_uuid, block.block_type, block.payload_json});
  return out;
}

// Notes already in the target go through here, and migrate_note computes the same fingerprint for
// a built note. Both must feed it the same parts, or equal notes would no longer be recognised.
std::string identity_of(const domain::NoteRecord& note, const std::vector<db::NoteBlock>& blocks) {
  return note_identity_fingerprint(note.title, note.note_type, note.content,
                                   identity_blocks(blocks));
}

// An active state in either member is enough; a payload without these members, or one that is no
// object, counts as finished.
bool is_generating(const json& payload) {
  for (const char* key : {"status", "generation_status"}) {
    const auto status = string_member(payload, key);
    if (status && (*status == "queued" || *status == "streaming" || *status == "stopping"))
      return true;
  }
  return false;
}

// A finished answer keeps its text but no link to the generation that
// wrote it.
json without_generation_links(json payload) {
  if (payload.is_null()) payload = json::object();
  if (!payload.is_object()) return payload;
  // The keys are set to null even where they were absent, so copied answers have the same shape. A
  // null payload becomes an object holding these four nulls.
  for (const char* key : {"stream_id", "generation_uuid", "generation_request_json",
                          "generation_retry_of_block_uuid"})
    payload[key] = nullptr;
  return payload;
}

// One run over a plan, inside the write transaction its caller has opened. The target's contents
// are held in maps and updated as copies are written, so later entries see earlier ones without
// new queries. It keeps references to the connection and the plan, which must outlive it, and
// run() moves the outcome out, so an instance serves once.
class Migration {
 public:
  Migration(db::Connection& conn, const MigrationPlan& plan, int64_t now)
      : conn_(conn), plan_(plan), now_(now) {
    // Pointers into plan.highlights; they stay valid because the plan is const here.
    for (const auto& h : plan.highlights) source_highlights_.emplace(h.uuid, &h);
  }

  Result<MigrationOutcome> run() {
    outcome_.changes = domain::new_change_batch();
    // The target is read before anything is written, so its maps start with what it held before
    // this run.
    BQ_CHECK(read_target());
    const auto standalone = BQ_TRY(standalone_highlights(conn_, plan_.source_book.uuid));
    // Notes go first because they fill quoted_; the loop below leaves those highlights to their
    // notes.
    for (const auto& note : plan_.notes) BQ_CHECK(migrate_note(note));
    for (const auto& highlight : plan_.highlights) {
      // A highlight that a note quotes is copied with that note or not at all. One that was not
      // standalone when the plan was made is skipped too.
      if (quoted_.contains(highlight.uuid) ||
          !plan_.standalone_highlight_uuids.contains(highlight.uuid))
        continue;
      // It stood alone in the plan but no longer does, for instance because a note has since
      // quoted it or it was deleted.
      if (!standalone.contains(highlight.uuid)) {
        failure("highlight", highlight.uuid, "changed");
        continue;
      }
      BQ_CHECK(migrate_highlight(highlight));
    }
    BQ_CHECK(record_changes());
    return std::move(outcome_);
  }

 private:
  const std::string& source_uuid() const { return plan_.source_book.uuid; }
  const std::string& target_uuid() const { return plan_.target_book.uuid; }

  // Records the entry and lets the run go on; compare BQ_CHECK, which abandons the whole run.
  void failure(std::string kind, const std::string& uuid, std::string reason) {
    outcome_.failures.push_back({std::move(kind), uuid, std::move(reason)});
  }

  // The target's notes by identity (the oldest of equal notes wins) and its
  // highlights by range (the newest of one range wins).
  Status read_target() {
    for (const auto& note : BQ_TRY(db::list_note_rows_for_export(conn_, target_uuid()))) {
      const auto blocks = BQ_TRY(db::list_note_blocks(conn_, note.uuid));
      target_identities_.insert_or_assign(identity_of(note, blocks), note.uuid);
    }
    auto highlights = BQ_TRY(db::list_book_highlights(conn_, target_uuid()));
    std::stable_sort(highlights.begin(), highlights.end(), oldest_first);
    for (auto& highlight : highlights) {
      // A highlight without a range cannot be found by location, so it neither blocks a copy nor
      // stands in for one.
      if (highlight.cfi_range) {
        const std::string key = cfi_range_key(*highlight.cfi_range);
        // The rows arrive oldest first and later ones overwrite, which is how the newest wins.
        target_ranges_.insert_or_assign(key, std::move(highlight));
      }
    }
    return {};
  }

  // Call this after each insert or label change. It lets later entries reuse the row for the same
  // range and queues it for record_changes.
  void highlight_written(const db::BookHighlight& row) {
    if (row.cfi_range) target_ranges_.insert_or_assign(cfi_range_key(*row.cfi_range), row);
    changed_highlights_.push_back(row);
  }

  // Compares normalised keys rather than the ranges as written. The pointer goes into
  // target_ranges_, where writing the same range again replaces the row it points to.
  const db::BookHighlight* target_at(const std::string& cfi) const {
    const auto it = target_ranges_.find(cfi_range_key(cfi));
    return it == target_ranges_.end() ? nullptr : &it->second;
  }

  // The highlight's match when it may be copied, else the reason.
  Result<const MigrationAnchorMatch*> check_highlight(const db::BookHighlight& snapshot,
                                                      std::string& reason) {
    auto current = db::get_book_highlight(conn_, snapshot.uuid);
    // Anything but a successful read with the same fingerprint counts as changed, a failed query
    // included.
    if (!current || !*current ||
        highlight_migration_fingerprint(**current) != highlight_migration_fingerprint(snapshot)) {
      reason = "changed";
      return nullptr;
    }
    if (locator_names_translation_block(snapshot.locator_json)) {
      reason = "unsupported_anchor";
      return nullptr;
    }
    const auto* match =
        lookup_anchor_match(plan_, snapshot.text, snapshot.href, snapshot.cfi_range, reason);
    if (!match) return nullptr;
    // A target highlight at the same range with the same colour and style is no obstacle, as the
    // callers reuse it. One that looks different is left alone and the copy refused.
    if (const auto* taken = target_at(match->cfi_range);
        taken && (taken->color != snapshot.color || taken->style != snapshot.style)) {
      reason = "target_conflict";
      return nullptr;
    }
    return match;
  }

  // None when the note may be copied.
  Result<std::optional<std::string>> check_note(const MigrationNote& planned,
                                                const std::vector<json>& payloads) {
    // All refusals are decided here, before build_note runs, because build_note already writes
    // highlights; a refusal halfway would leave copies that belong to no note.
    auto current = db::get_note_row(conn_, planned.note.uuid);
    if (!current || !*current) return std::optional<std::string>("changed");
    auto blocks = db::list_note_blocks(conn_, planned.note.uuid);
    if (!blocks ||
        note_migration_fingerprint(**current) != note_migration_fingerprint(planned.note) ||
        note_blocks_migration_fingerprint(*blocks) !=
            note_blocks_migration_fingerprint(planned.blocks))
      return std::optional<std::string>("changed");
    // Range to look, for the quotes within this note. If two quoted highlights match one range,
    // the first yellow and the second blue, a single target highlight cannot serve both.
    // check_highlight cannot see that, since neither is written yet.
    std::map<std::string, std::pair<std::string, std::string>> claims;
    for (size_t i = 0; i < planned.blocks.size(); ++i) {
      const auto& block = planned.blocks[i];
      const json& payload = payloads[i];
      // One unparsable block refuses the whole note, whatever the block's type, so a note is never
      // copied in part.
      if (payload.is_discarded()) return std::optional<std::string>("unsupported_anchor");
      if (block.block_type == domain::kBookExcerptBlockType &&
          is_excerpt_of(payload, source_uuid())) {
        if (names_translation_block(payload) ||
            locator_names_translation_block(string_member(payload, "locator_json")))
          return std::optional<std::string>("unsupported_anchor");
        std::string reason;
        const auto* match = lookup_excerpt_match(plan_, payload, reason);
        if (!match) return std::optional<std::string>(reason);
        if (const auto quoted = string_member(payload, "highlight_uuid")) {
          const auto source = source_highlights_.find(*quoted);
          // The quoted highlight is not among the source book's planned ones, so there is no match
          // to copy it by.
          if (source == source_highlights_.end())
            return std::optional<std::string>("unsupported_anchor");
          const auto* own = BQ_TRY(check_highlight(*source->second, reason));
          if (!own) return std::optional<std::string>(reason);
          // The excerpt and its highlight are matched separately and may carry different text;
          // when they land in different places neither is preferred.
          if (own->cfi_range != match->cfi_range)
            return std::optional<std::string>("unresolved_location");
          const auto style = std::pair{source->second->color, source->second->style};
          const auto [claim, added] = claims.emplace(match->cfi_range, style);
          if (!added && claim->second != style)
            return std::optional<std::string>("target_conflict");
        }
      }
      // An answer still being written could change after the copy, so the note waits for a later
      // run.
      if (block.block_type == domain::kAiResponseBlockType && is_generating(payload))
        return std::optional<std::string>("changed");
    }
    return std::optional<std::string>();
  }

  // Writes the row, gives it the source's creation time and then records the receipt. The text
  // stays the source's wording, while the locator carries the wording found in the target. The
  // caller passes the result to highlight_written, which needs the corrected created_at.
  Result<db::BookHighlight> copy_highlight(const db::BookHighlight& source,
                                           const MigrationAnchorMatch& match) {
    const auto label = choose_migration_chapter_label(match, source.chapter_label);
    db::BookHighlightUpsert input;
    input.text = source.text;
    input.color = source.color;
    input.source_type = "reader";
    input.locator_json =
        build_migration_locator(target_uuid(), match, label, source_uuid(), source.uuid);
    input.cfi_range = match.cfi_range;
    input.style = source.style;
    input.href = match.href;
    input.chapter_label = label;
    auto stored = BQ_TRY(db::upsert_book_highlight(conn_, target_uuid(), input, now_, false));
    // The upsert is handed the run's time; this puts back the original one, so the copy keeps its
    // place when sorted by age.
    auto stmt = BQ_TRY(conn_.prepare("UPDATE book_highlights SET created_at = ?2 WHERE uuid = ?1"));
    stmt.bind_all(stored.uuid, source.created_at);
    BQ_CHECK(stmt.run());
    stored.created_at = source.created_at;
    BQ_CHECK(insert_migration_receipt(conn_, source_uuid(), target_uuid(), "highlight", source.uuid,
                                      stored.uuid));
    return stored;
  }

  // Fills a missing chapter label of a copied highlight from this run's
  // match; a label already there stays.
  Status backfill_highlight_label(const db::BookHighlight& source, std::string_view target) {
    const auto current = BQ_TRY(db::get_book_highlight(conn_, target));
    // A copy that has gone, or one that already has a label, needs nothing.
    if (!current || (current->chapter_label && !is_blank(*current->chapter_label))) return {};
    std::string reason;
    const auto* match =
        lookup_anchor_match(plan_, source.text, source.href, source.cfi_range, reason);
    // No match in this run means no label to offer; for a highlight already copied that is not a
    // failure.
    if (!match) return {};
    const auto label = choose_migration_chapter_label(*match, source.chapter_label);
    if (!label) return {};
    const auto locator = relabelled_locator(current->locator_json, *label);
    // The condition repeats the blank test in SQL, so an existing label is not overwritten.
    // COALESCE keeps the stored locator when there is no relabelled one.
    auto stmt = BQ_TRY(conn_.prepare(
        "UPDATE book_highlights SET chapter_label = ?2, locator_json = COALESCE(?3, locator_json), "
        "updated_at = ?4, sync_status = 'pending', last_sync_error = NULL "
        "WHERE uuid = ?1 AND (chapter_label IS NULL OR TRIM(chapter_label) = '')"));
    stmt.bind_all(target, *label, locator, now_);
    BQ_CHECK(stmt.run());
    // No row was filled, so nothing is queued as changed.
    if (conn_.changes() == 0) return {};
    db::BookHighlight updated = *current;
    updated.chapter_label = label;
    if (locator) updated.locator_json = locator;
    updated.updated_at = now_;
    highlight_written(updated);
    return {};
  }

  // A note copied by an earlier run: its excerpts and their highlights get
  // the chapter labels they lack.
  Result<bool> refresh_note(const MigrationNote& planned, std::string_view target_note) {
    // The source's excerpts by their block uuid, the value build_note stores in each copy as
    // migration_origin.block_uuid. That link finds the pairs even if the copied blocks have been
    // reordered.
    std::map<std::string, json> excerpts;
    for (const auto& block : planned.blocks) {
      if (block.block_type != domain::kBookExcerptBlockType) continue;
      json payload = json::parse(block.payload_json, nullptr, false);
      if (!payload.is_discarded() && is_excerpt_of(payload, source_uuid()))
        excerpts.emplace(block.block_uuid, std::move(payload));
    }
    if (excerpts.empty()) return false;
    std::vector<std::string> updated;
    for (const auto& block : BQ_TRY(db::list_note_blocks(conn_, target_note))) {
      if (block.block_type != domain::kBookExcerptBlockType) continue;
      json payload = json::parse(block.payload_json, nullptr, false);
      if (payload.is_discarded() || !payload.is_object()) continue;
      const json origin = member_or_null(payload, "migration_origin");
      const auto origin_block = string_member(origin, "block_uuid");
      const auto source = origin_block ? excerpts.find(*origin_block) : excerpts.end();
      // Excerpts added to the target note by other means have no such origin and stay as they are.
      if (source == excerpts.end()) continue;
      std::string reason;
      const auto* match = lookup_excerpt_match(plan_, source->second, reason);
      if (!match) continue;
      const db::BookHighlight* quoted = nullptr;
      if (const auto uuid = string_member(source->second, "highlight_uuid")) {
        const auto found = source_highlights_.find(*uuid);
        if (found != source_highlights_.end()) quoted = found->second;
      }
      // Done before the excerpt's own label is looked at, so a highlight can gain a label even
      // when the excerpt already has one.
      if (const auto target_highlight = string_member(payload, "highlight_uuid");
          quoted && target_highlight)
        BQ_CHECK(backfill_highlight_label(*quoted, *target_highlight));
      if (const auto existing = string_member(payload, "chapter_label");
          existing && !is_blank(*existing))
        continue;
      std::optional<std::string> label = match->chapter_label;
      // Falls back in order: the target chapter found by matching, the source excerpt's label, the
      // source highlight's label.
      if (!label) {
        auto candidate = string_member(source->second, "chapter_label");
        if (!candidate && quoted) candidate = quoted->chapter_label;
        label = trimmed_label(candidate);
      }
      if (!label) continue;
      payload["chapter_label"] = *label;
      const auto locator_label = string_member(payload, "locator_label");
      // A locator label that already says something is kept.
      if (!locator_label || is_blank(*locator_label)) payload["locator_label"] = *label;
      if (auto locator = relabelled_locator(string_member(payload, "locator_json"), *label))
        payload["locator_json"] = *locator;
      // Clearing the error, the attempt count and the next attempt time makes the block due for
      // sync again as if freshly edited.
      auto stmt = BQ_TRY(conn_.prepare(
          "UPDATE note_blocks SET payload_json = ?2, updated_at = ?3, sync_status = 'pending', "
          "last_sync_error = NULL, sync_attempt_count = 0, next_sync_attempt_at = NULL "
          "WHERE block_uuid = ?1"));
      stmt.bind_all(block.block_uuid, payload.dump(), now_);
      BQ_CHECK(stmt.run());
      updated.push_back(block.block_uuid);
    }
    // Without a rewritten block the note row keeps its time and sync state. Labels given to
    // highlights alone are reported through highlight_written.
    if (updated.empty()) return false;
    auto stmt = BQ_TRY(conn_.prepare(
        "UPDATE notes SET updated_at = ?2, sync_status = 'pending', last_sync_error = NULL, "
        "sync_attempt_count = 0, next_sync_attempt_at = NULL WHERE uuid = ?1"));
    stmt.bind_all(target_note, now_);
    BQ_CHECK(stmt.run());
    BQ_CHECK(library::notes::push_note_structured_change(conn_, target_note, updated, now_));
    BQ_CHECK(library::profile::record_note_profile_evidence(conn_, target_note, now_));
    return true;
  }

  // Reports the note twice: in the change batch together with the book it belongs to, and in the
  // uuid list that record_changes tests for work.
  void note_written(const std::string& uuid) {
    outcome_.changes.notes.push_back({uuid, {target_uuid()}});
    outcome_.changed_note_uuids.push_back(uuid);
  }

  // Builds the copy under new block uuids. This is not a pure conversion: missing highlights are
  // written on the way, so check_note must have accepted the note first.
  Result<library::notes::NoteInput> build_note(const MigrationNote& planned,
                                               const std::vector<json>& payloads) {
    std::map<std::string, std::string> ids;
    library::notes::NoteInput input;
    input.title = planned.note.title;
    input.note_type = planned.note.note_type;
    input.related_book_uuid = target_uuid();
    for (size_t i = 0; i < planned.blocks.size(); ++i) {
      const auto& block = planned.blocks[i];
      const std::string uuid = new_uuid_string();
      // Old to new block uuid, used at the end to redirect the references in the note's content.
      ids.emplace(block.block_uuid, uuid);
      json payload = payloads[i];
      if (block.block_type == domain::kBookExcerptBlockType &&
          is_excerpt_of(payload, source_uuid())) {
        std::string reason;
        const auto* match = lookup_excerpt_match(plan_, payload, reason);
        // check_note has already found this match, so arriving here means the two disagree, and
        // the whole run stops.
        if (!match) return fail(reason);
        const db::BookHighlight* quoted = nullptr;
        json target_highlight = nullptr;
        if (const auto uuid_text = string_member(payload, "highlight_uuid")) {
          const auto found = source_highlights_.find(*uuid_text);
          if (found != source_highlights_.end()) {
            quoted = found->second;
            // An existing highlight at the range is shared; that includes one copied moments ago
            // for an earlier excerpt or note.
            if (const auto* present = target_at(match->cfi_range)) {
              target_highlight = present->uuid;
            } else {
              const auto copied = BQ_TRY(copy_highlight(*quoted, *match));
              highlight_written(copied);
              target_highlight = copied.uuid;
            }
          }
        }
        auto candidate = string_member(payload, "chapter_label");
        if (!candidate && quoted) candidate = quoted->chapter_label;
        const auto label = choose_migration_chapter_label(*match, candidate);
        // Must come before the assignments below, which overwrite the members it preserves.
        // refresh_note later finds the excerpt by this block_uuid.
        payload["migration_origin"] = {
            {"block_uuid", block.block_uuid},
            {"book_uuid", source_uuid()},
            {"cfi_range", member_or_null(payload, "cfi_range")},
            {"href", member_or_null(payload, "href")},
            {"locator_json", member_or_null(payload, "locator_json")},
            {"source_snapshot", member_or_null(payload, "source_snapshot")}};
        // is_excerpt_of has established that book_ref is an object, so its members can be assigned
        // directly; others it holds are kept.
        payload["book_ref"]["book_uuid"] = target_uuid();
        payload["book_ref"]["title_snapshot"] = plan_.target_book.title;
        payload["book_ref"]["author_snapshot"] =
            plan_.target_book.author ? json(*plan_.target_book.author) : json(nullptr);
        payload["cfi_range"] = match->cfi_range;
        payload["href"] = match->href;
        payload["chapter_label"] = label ? json(*label) : json(nullptr);
        // Shown in place of a chapter name, so it falls back to the href instead of null.
        payload["locator_label"] = label ? *label : match->href;
        payload["locator_json"] =
            build_migration_locator(target_uuid(), *match, label, source_uuid(), planned.note.uuid);
        // The hint and the snapshot take the target's wording, so both agree with the text at the
        // new range; excerpt_text keeps the source's.
        payload["search_hint"] = match->text;
        payload["source_snapshot"] = match->text;
        payload["highlight_uuid"] = target_highlight;
      } else if (block.block_type == domain::kAiResponseBlockType &&
                 (payload.is_object() || payload.is_null())) {
        payload = without_generation_links(std::move(payload));
      } else {
        // Blocks that need no change keep their original JSON text, not a re-serialised form of
        // it.
        input.blocks.push_back({uuid, block.block_type, block.payload_json});
        continue;
      }
      input.blocks.push_back({uuid, block.block_type, payload.dump()});
    }
    input.content = rewrite_note_block_ids(planned.note.content, ids);
    return input;
  }

  // Handles one note and returns an error only when the run must stop. The order is: remember its
  // quotes, look for a receipt, check, build, compare with the target's notes, insert.
  Status migrate_note(const MigrationNote& planned) {
    std::vector<json> payloads;
    for (const auto& block : planned.blocks) {
      payloads.push_back(json::parse(block.payload_json, nullptr, false));
      if (block.block_type == domain::kBookExcerptBlockType) {
        // Done ahead of the early returns below, so the highlights of a note that is refused or
        // already copied are not then copied as standalone ones.
        if (auto quoted = string_member(payloads.back(), "highlight_uuid")) quoted_.insert(*quoted);
      }
    }
    // Copied by an earlier run and still in the target: it may gain labels but is not compared or
    // copied again, even if the source note has since changed.
    if (const auto receipt = BQ_TRY(find_valid_migration_receipt(
            conn_, source_uuid(), target_uuid(), "note", planned.note.uuid))) {
      if (BQ_TRY(refresh_note(planned, *receipt))) note_written(*receipt);
      ++outcome_.already_present;
      return {};
    }
    if (const auto reason = BQ_TRY(check_note(planned, payloads))) {
      failure("note", planned.note.uuid, *reason);
      return {};
    }
    auto input = BQ_TRY(build_note(planned, payloads));
    std::vector<db::NoteBlock> built;
    for (const auto& block : input.blocks)
      built.push_back({block.block_uuid, "", block.block_type, block.payload_json});
    const std::string identity = note_identity_fingerprint(input.title, input.note_type,
                                                           input.content, identity_blocks(built));
    // The target already holds an equal note. The receipt points to it, so the next run stops at
    // the receipt check.
    if (const auto equal = target_identities_.find(identity); equal != target_identities_.end()) {
      BQ_CHECK(insert_migration_receipt(conn_, source_uuid(), target_uuid(), "note",
                                        planned.note.uuid, equal->second));
      ++outcome_.already_present;
      return {};
    }
    const auto stored = BQ_TRY(library::notes::insert_note_with_blocks(conn_, std::move(input)));
    // As with highlights, the copy keeps the age of its source.
    auto stmt = BQ_TRY(conn_.prepare("UPDATE notes SET created_at = ?2 WHERE uuid = ?1"));
    stmt.bind_all(stored.note.uuid, planned.note.created_at);
    BQ_CHECK(stmt.run());
    std::vector<std::string> block_uuids;
    for (const auto& block : stored.blocks) block_uuids.push_back(block.block_uuid);
    BQ_CHECK(
        library::notes::push_note_structured_change(conn_, stored.note.uuid, block_uuids, now_));
    BQ_CHECK(library::profile::record_note_profile_evidence(conn_, stored.note.uuid, now_));
    BQ_CHECK(insert_migration_receipt(conn_, source_uuid(), target_uuid(), "note",
                                      planned.note.uuid, stored.note.uuid));
    // A second source note with the same identity will then find this copy instead of adding
    // another.
    target_identities_.emplace(identity, stored.note.uuid);
    note_written(stored.note.uuid);
    ++outcome_.copied;
    return {};
  }

  // The standalone counterpart of migrate_note: receipt first, then the checks, then reuse or
  // copy.
  Status migrate_highlight(const db::BookHighlight& planned) {
    if (const auto receipt = BQ_TRY(find_valid_migration_receipt(
            conn_, source_uuid(), target_uuid(), "highlight", planned.uuid))) {
      BQ_CHECK(backfill_highlight_label(planned, *receipt));
      ++outcome_.already_present;
      return {};
    }
    std::string reason;
    const auto* match = BQ_TRY(check_highlight(planned, reason));
    if (!match) {
      failure("highlight", planned.uuid, reason);
      return {};
    }
    // check_highlight has already refused a different look, so this one has the same colour and
    // style and can stand for the copy.
    if (const auto* present = target_at(match->cfi_range)) {
      BQ_CHECK(insert_migration_receipt(conn_, source_uuid(), target_uuid(), "highlight",
                                        planned.uuid, present->uuid));
      ++outcome_.already_present;
      return {};
    }
    highlight_written(BQ_TRY(copy_highlight(planned, *match)));
    ++outcome_.copied;
    return {};
  }

  // What the rest of the system learns before the commit: the copies'
  // reading-profile evidence, their sync intent and the change notice.
  Status record_changes() {
    if (!changed_highlights_.empty()) {
      std::vector<std::string> keys;
      for (const auto& row : changed_highlights_) {
        BQ_CHECK(library::profile::record_highlight_profile_evidence(conn_, row, now_));
        // The keys carry their kind in front, such as "highlight:" followed by the uuid.
        keys.push_back("highlight:" + row.uuid);
      }
      sync::local_state::LocalChangeIntent intent;
      intent.reason = "structured_push";
      intent.scopes = {"highlights", "account"};
      intent.entity_keys = std::move(keys);
      // The key is the same for each run on this target book and does not name single highlights.
      intent.coalesce_key = "structured:" + target_uuid();
      intent.now = now_;
      BQ_TRY(sync::local_state::record_local_change_intent(conn_, std::move(intent)));
      outcome_.changes.highlight_book_uuids.push_back(target_uuid());
    }
    // Nothing was written, so the profile is not weighed again and not announced as changed.
    if (changed_highlights_.empty() && outcome_.changed_note_uuids.empty()) return {};
    // Runs after the evidence of notes and highlights has been recorded, since weighing is meant
    // to take this run's copies into account.
    BQ_CHECK(library::profile::weigh_profile_evidence(conn_, now_));
    outcome_.changes.ai_profile_changed = true;
    domain::normalize_change_batch(outcome_.changes);
    return {};
  }

  db::Connection& conn_;
  const MigrationPlan& plan_;
  int64_t now_;
  // The planned source highlights by uuid, used to follow an excerpt's highlight_uuid.
  std::map<std::string, const db::BookHighlight*> source_highlights_;
  // Identity fingerprint to note uuid, for notes the target held at the start and those copied
  // since.
  std::map<std::string, std::string> target_identities_;
  // Normalised range to target highlight, kept current by highlight_written.
  std::map<std::string, db::BookHighlight> target_ranges_;
  // Uuids of highlights quoted by planned notes, whether or not the note could be copied.
  std::set<std::string> quoted_;
  // Rows written in this run, both new copies and copies given a label.
  std::vector<db::BookHighlight> changed_highlights_;
  MigrationOutcome outcome_;
};

// The extension of a path's last component, normalised; none for ".." or
// a name whose only dot leads it.
std::string extension_of(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The last dot counts, so "a/b.tar.gz" gives "gz", while ".notes" gives an empty string.
  const size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string_view::npos || dot == 0) return "";
  return normalize_file_extension(name.substr(dot + 1));
}

void add_source_file(MigrationPlan& plan, const std::filesystem::path& path) {
  // A file that cannot be read is left out without an error; match_migrated_anchors notices by
  // comparing the list's size.
  auto fingerprint = formats::archive::read_file_fingerprint(path, "source");
  if (fingerprint) plan.source_files.push_back({path, *fingerprint});
}

// Each distinct anchor of the plan's highlights and excerpts of the source
// book, by its key.
std::map<std::string, MigrationAnchor> collect_anchors(const MigrationPlan& plan) {
  std::map<std::string, MigrationAnchor> anchors;
  const auto add = [&](std::string_view text, const std::optional<std::string>& href,
                       const std::optional<std::string>& cfi) {
    // Equal keys come from equal inputs, so overwriting loses nothing: a highlight and an excerpt
    // with the same text, href and range share one anchor and one match.
    anchors.insert_or_assign(migration_anchor_key(text, href, cfi),
                             make_migration_anchor(text, href, cfi));
  };
  for (const auto& highlight : plan.highlights)
    add(highlight.text, highlight.href, highlight.cfi_range);
  for (const auto& note : plan.notes) {
    for (const auto& block : note.blocks) {
      if (block.block_type != domain::kBookExcerptBlockType) continue;
      const json payload = json::parse(block.payload_json, nullptr, false);
      if (!is_excerpt_of(payload, plan.source_book.uuid)) continue;
      add(string_member(payload, "excerpt_text").value_or(""), string_member(payload, "href"),
          string_member(payload, "cfi_range"));
    }
  }
  return anchors;
}

}  // namespace

// A JSON array keeps the three parts apart and tells none from empty: text "a" with no href and
// range "x" gives ["a",null,"x"], with an empty href ["a","","x"].
std::string migration_anchor_key(std::string_view text, const std::optional<std::string>& href,
                                 const std::optional<std::string>& cfi_range) {
  json key = json::array(
      {std::string(text), href ? json(*href) : json(), cfi_range ? json(*cfi_range) : json()});
  return key.dump();
}

Result<MigrationPlan> prepare_thought_migration(db::Connection& conn, std::string_view source_uuid,
                                                std::string_view target_uuid) {
  // With one book as both source and target, its notes would be matched against themselves.
  if (source_uuid == target_uuid) return fail(std::string(kSameBook));
  // A single read transaction gives all the queries one view of the database, even if another
  // connection writes meanwhile.
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kDeferred));
  auto plan = BQ_TRY(read_plan(conn, source_uuid, target_uuid));
  BQ_CHECK(tx.commit());
  return plan;
}

// Fills plan.anchor_matches and plan.source_files. It takes no database connection, so the slow
// reading of books holds no transaction open. An unreadable target is a result, not an error: its
// anchors get the reason "unsupported_source".
Status match_migrated_anchors(MigrationPlan& plan, const std::filesystem::path& app_dir) {
  auto anchors = collect_anchors(plan);
  for (const auto* book : {&plan.source_book, &plan.target_book}) {
    const std::string path = library::books::resolve_library_file_path(app_dir, book->path);
    if (!path.empty()) add_source_file(plan, path);
  }
  if (auto epub = reader_source::resolve_reader_source_path(app_dir, plan.source_reader_source)) {
    // The source's text only adds context around the anchors; if it cannot be read, matching goes
    // on without it.
    if (auto source = parse_migration_publication(*epub)) {
      capture_anchor_contexts(*source, anchors);
      BQ_CHECK(formats::archive::ensure_source_unchanged(source->archive));
    }
  }
  const auto unsupported = [&] {
    for (const auto& [key, anchor] : anchors)
      plan.anchor_matches.insert_or_assign(key, AnchorResult(std::string("unsupported_source")));
  };
  auto epub = reader_source::resolve_reader_source_path(app_dir, plan.target_reader_source);
  auto target = epub ? parse_migration_publication(*epub)
                     : Result<MigrationPublication>(fail("unsupported_source"));
  // One section without text is enough to give up, because a passage could be in that section and
  // be missed or matched elsewhere.
  const bool readable =
      target && std::all_of(target->sections.begin(), target->sections.end(),
                            [](const MigrationSection& section) { return section.chapter; });
  const size_t files = plan.source_files.size();
  // The fingerprint is taken before matching, so the check at the end covers the time the matching
  // took. If the list did not grow, the file could not be read and later changes could not be
  // noticed.
  if (readable) add_source_file(plan, *epub);
  if (!readable || plan.source_files.size() == files) {
    unsupported();
  } else {
    plan.anchor_matches = match_anchors_in(*target, anchors);
    BQ_CHECK(formats::archive::ensure_source_unchanged(target->archive));
  }
  return ensure_migration_source_unchanged(plan);
}

// Called at the end of matching and on both sides of taking the write lock. A file that can no
// longer be read returns its own error instead of kSourceChanged.
Status ensure_migration_source_unchanged(const MigrationPlan& plan) {
  for (const auto& file : plan.source_files) {
    const auto now = BQ_TRY(formats::archive::read_file_fingerprint(file.path, "source"));
    if (!(now == file.fingerprint)) return fail(std::string(kSourceChanged));
  }
  return {};
}

Result<bool> reader_source_settings_unchanged(const reader_source::ReaderBookBundle& captured,
                                              db::Connection& conn) {
  const std::string extension = extension_of(captured.book.path);
  // For these text formats the revision and heading pattern are compared; for other extensions the
  // answer is true without a query.
  if (extension != "md" && extension != "markdown" && extension != "txt") return true;
  const auto current = BQ_TRY(reader_source::load_reader_book_bundle(conn, captured.book));
  return current.revision == captured.revision &&
         current.heading_pattern == captured.heading_pattern;
}

// All or nothing: an error on the way returns before the commit, so no copies remain without their
// receipts. Entries refused one by one are part of a successful outcome.
Result<MigrationOutcome> migrate_book_thoughts(db::Connection& conn, const MigrationPlan& plan,
                                               int64_t now) {
  // Checked before the lock, so a stale plan fails without blocking writers, and again under the
  // lock, since taking it may involve a wait.
  BQ_CHECK(ensure_migration_source_unchanged(plan));
  // An immediate transaction takes the write lock at once, so the rows checked below cannot be
  // altered by another connection before they are used.
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  BQ_CHECK(ensure_migration_source_unchanged(plan));
  for (const auto* captured : {&plan.source_reader_source, &plan.target_reader_source}) {
    if (!BQ_TRY(reader_source_settings_unchanged(*captured, conn)))
      return fail(std::string(kReaderSourceChanged));
  }
  BQ_CHECK(check_book(conn, plan.source_book));
  BQ_CHECK(check_book(conn, plan.target_book));
  auto outcome = BQ_TRY(Migration(conn, plan, now).run());
  BQ_CHECK(tx.commit());
  return outcome;
}

// There is one receipt per source entry, target book and kind. Writing it again redirects it: if
// copy A was deleted and the entry is copied anew as B, the row then names B.
Status insert_migration_receipt(db::Connection& conn, std::string_view source_book,
                                std::string_view target_book, std::string_view kind,
                                std::string_view source_uuid, std::string_view target_uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO idea_migration_receipts VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT (source_book_uuid, target_book_uuid, entity_kind, source_entity_uuid) "
      "DO UPDATE SET target_entity_uuid = excluded.target_entity_uuid"));
  stmt.bind_all(source_book, target_book, kind, source_uuid, target_uuid);
  return stmt.run();
}

// A receipt counts only while its copy is still there. A note must belong to the target book; a
// highlight must as well, and must not be marked deleted. Otherwise the result is none and the
// entry is treated as not yet copied.
Result<std::optional<std::string>> find_valid_migration_receipt(db::Connection& conn,
                                                                std::string_view source_book,
                                                                std::string_view target_book,
                                                                std::string_view kind,
                                                                std::string_view source_uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT target_entity_uuid FROM idea_migration_receipts WHERE source_book_uuid = ?1 AND "
      "target_book_uuid = ?2 AND entity_kind = ?3 AND source_entity_uuid = ?4"));
  stmt.bind_all(source_book, target_book, kind, source_uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<std::string>();
  const std::string target = BQ_TRY(stmt.text(0));
  if (kind == "note") {
    const auto note = BQ_TRY(db::get_note_row(conn, target));
    if (note && note->related_book_uuid == target_book) return std::optional<std::string>(target);
    return std::optional<std::string>();
  }
  const auto highlight = BQ_TRY(db::get_book_highlight(conn, target));
  if (highlight && !highlight->deleted_at && highlight->book_uuid == target_book)
    return std::optional<std::string>(target);
  return std::optional<std::string>();
}

Result<MigrationFailureDetails> list_migration_failure_details(
    db::Connection& conn, const std::vector<MigrationFailure>& failures, uint64_t offset) {
  // Both ends are clamped to the list, so an offset past the end gives an empty page rather than
  // an error.
  const size_t begin = std::min<uint64_t>(offset, failures.size());
  const size_t end = std::min<uint64_t>(begin + kMigrationFailurePage, failures.size());
  MigrationFailureDetails details;
  // With pages of P entries and 2P + 1 failures, offset P gives next_offset 2P, and offset 2P
  // gives none.
  if (offset + kMigrationFailurePage < failures.size())
    details.next_offset = offset + kMigrationFailurePage;
  std::vector<std::string> note_uuids;
  for (size_t i = begin; i < end; ++i) {
    if (failures[i].kind == "note") note_uuids.push_back(failures[i].uuid);
  }
  // One read transaction, so summaries, previews and highlights come from the same state.
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kDeferred));
  if (!note_uuids.empty()) {
    auto previews = BQ_TRY(library::notes::load_notes_with_blocks(conn, note_uuids, 0));
    std::map<std::string, library::notes::NoteListItem> by_uuid;
    for (auto& item : previews.items) by_uuid.emplace(item.note_uuid, std::move(item.preview));
    for (auto& summary : BQ_TRY(db::list_note_summaries(conn, note_uuids))) {
      auto found = by_uuid.find(summary.uuid);
      // The two queries are joined by uuid; a note missing from either is left out, so a page may
      // show fewer entries than it covers.
      if (found != by_uuid.end())
        details.notes.push_back({std::move(summary), std::move(found->second)});
    }
  }
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT {} FROM book_highlights h JOIN books b ON b.uuid = h.book_uuid "
                  "WHERE h.uuid = ?1 AND h.deleted_at IS NULL",
                  db::row_columns<db::BookHighlightWithBook>("b"))));
  for (size_t i = begin; i < end; ++i) {
    if (failures[i].kind != "highlight") continue;
    // One prepared statement serves all the highlights and has to be reset before the next uuid is
    // bound.
    BQ_CHECK(stmt.reset());
    stmt.bind(1, failures[i].uuid);
    // A highlight deleted since the run has no row here and is passed over.
    if (BQ_TRY(stmt.step()))
      details.highlights.push_back(BQ_TRY(db::read_row<db::BookHighlightWithBook>(stmt)));
  }
  BQ_CHECK(tx.commit());
  return details;
}

}  // namespace bq::note_migration
