#include "core/services/note_migration/thought_migration.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/notes/note_rows.h"
#include "core/domain/note_document/note_block_payloads.h"
#include "core/library/books/book_files.h"
#include "core/library/notes/note_store.h"
#include "core/utils/value_helpers.h"

namespace bq::note_migration {

namespace {

using nlohmann::json;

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

std::optional<std::string> string_member(const json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const AnchorResult* lookup(const MigrationPlan& plan, std::string_view text,
                           const std::optional<std::string>& href,
                           const std::optional<std::string>& cfi_range) {
  const auto it = plan.anchor_matches.find(migration_anchor_key(text, href, cfi_range));
  return it == plan.anchor_matches.end() ? nullptr : &it->second;
}

// The match, or the failure reason of an anchor.
const MigrationAnchorMatch* matched(const AnchorResult* result, std::string& reason) {
  if (!result) {
    reason = "unsupported_anchor";
    return nullptr;
  }
  if (const auto* why = std::get_if<std::string>(result)) {
    reason = *why;
    return nullptr;
  }
  return &std::get<MigrationAnchorMatch>(*result);
}

Result<std::set<std::string>> standalone_highlights(db::Connection& conn,
                                                    std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT h.uuid {} AND h.book_uuid = ?1", db::kUnquotedHighlightsSource)));
  stmt.bind_all(book_uuid);
  std::set<std::string> uuids;
  while (BQ_TRY(stmt.step())) uuids.insert(BQ_TRY(stmt.text(0)));
  return uuids;
}

Result<MigrationPlan> read_plan(db::Connection& conn, std::string_view source_uuid,
                                std::string_view target_uuid) {
  MigrationPlan plan;
  auto source = BQ_TRY(db::get_book(conn, source_uuid));
  if (!source) return fail(std::string(kSourceNotFound));
  auto target = BQ_TRY(db::get_book(conn, target_uuid));
  if (!target) return fail(std::string(kTargetNotFound));
  plan.source_book = std::move(*source);
  plan.target_book = std::move(*target);
  for (auto& note : BQ_TRY(db::list_note_rows_for_export(conn, source_uuid))) {
    auto blocks = BQ_TRY(db::list_note_blocks(conn, note.uuid));
    plan.notes.push_back({std::move(note), std::move(blocks)});
  }
  plan.highlights = BQ_TRY(db::list_book_highlights(conn, source_uuid));
  plan.standalone_highlight_uuids = BQ_TRY(standalone_highlights(conn, source_uuid));
  return plan;
}

bool same_book(const db::LibraryBook& a, const db::LibraryBook& b) {
  return a.uuid == b.uuid && a.path == b.path && a.title == b.title && a.author == b.author &&
         a.text_epub_revision == b.text_epub_revision;
}

Status check_book(db::Connection& conn, const db::LibraryBook& planned) {
  auto current = BQ_TRY(db::get_book(conn, planned.uuid));
  if (!current) return fail(std::string(kBookGone));
  if (!same_book(*current, planned)) return fail(std::string(kBookChanged));
  return {};
}

// The live highlight of the target book at a range, keyed without CFI
// assertions.
Result<std::optional<db::BookHighlight>> target_highlight_at(db::Connection& conn,
                                                             std::string_view book_uuid,
                                                             std::string_view cfi) {
  return db::find_highlight_by_cfi_range(conn, book_uuid, cfi);
}

class Migration {
 public:
  Migration(db::Connection& conn, const MigrationPlan& plan, int64_t now)
      : conn_(conn), plan_(plan), now_(now) {
    for (const auto& h : plan.highlights) source_highlights_.emplace(h.uuid, &h);
  }

  Result<MigrationOutcome> run() {
    for (const auto& note : plan_.notes) BQ_CHECK(migrate_note(note));
    const auto standalone = BQ_TRY(standalone_highlights(conn_, plan_.source_book.uuid));
    for (const auto& highlight : plan_.highlights) {
      if (quoted_.contains(highlight.uuid) ||
          !plan_.standalone_highlight_uuids.contains(highlight.uuid))
        continue;
      if (!standalone.contains(highlight.uuid)) {
        failure("highlight", highlight.uuid, "changed");
        continue;
      }
      BQ_CHECK(migrate_highlight(highlight));
    }
    return std::move(outcome_);
  }

 private:
  void failure(std::string kind, const std::string& uuid, std::string reason) {
    outcome_.failures.push_back({std::move(kind), uuid, std::move(reason)});
  }

  // The target's highlight made from (or found equal to) `source` at the
  // match, or the reason it cannot be placed.
  Result<std::optional<db::BookHighlight>> place_highlight(const db::BookHighlight& source,
                                                           const MigrationAnchorMatch& match,
                                                           std::string& reason) {
    auto existing = BQ_TRY(target_highlight_at(conn_, plan_.target_book.uuid, match.cfi_range));
    if (existing && !existing->deleted_at) {
      if (existing->color != source.color || existing->style != source.style) {
        reason = "target_conflict";
        return std::nullopt;
      }
      return existing;
    }
    db::BookHighlightUpsert input;
    input.text = match.text;
    input.color = source.color;
    input.source_type = "reader";
    input.cfi_range = match.cfi_range;
    input.style = source.style;
    input.href = match.href;
    input.chapter_label = match.chapter_label ? match.chapter_label : source.chapter_label;
    auto stored =
        BQ_TRY(db::upsert_book_highlight(conn_, plan_.target_book.uuid, input, now_, false));
    auto stmt = BQ_TRY(conn_.prepare("UPDATE book_highlights SET created_at = ?2 WHERE uuid = ?1"));
    stmt.bind_all(stored.uuid, source.created_at);
    BQ_CHECK(stmt.run());
    stored.created_at = source.created_at;
    outcome_.highlights_changed = true;
    return stored;
  }

  Status migrate_highlight(const db::BookHighlight& planned) {
    auto current = BQ_TRY(db::get_book_highlight(conn_, planned.uuid));
    if (!current || !(*current == planned)) {
      failure("highlight", planned.uuid, "changed");
      return {};
    }
    if (BQ_TRY(find_valid_migration_receipt(conn_, plan_.source_book.uuid, plan_.target_book.uuid,
                                            "highlight", planned.uuid))) {
      ++outcome_.already_present;
      return {};
    }
    std::string reason;
    const auto* match =
        matched(lookup(plan_, planned.text, planned.href, planned.cfi_range), reason);
    if (!match) {
      failure("highlight", planned.uuid, reason);
      return {};
    }
    auto existing = BQ_TRY(target_highlight_at(conn_, plan_.target_book.uuid, match->cfi_range));
    const bool present = existing && !existing->deleted_at;
    auto placed = BQ_TRY(place_highlight(planned, *match, reason));
    if (!placed) {
      failure("highlight", planned.uuid, reason);
      return {};
    }
    BQ_CHECK(insert_migration_receipt(conn_, plan_.source_book.uuid, plan_.target_book.uuid,
                                      "highlight", planned.uuid, placed->uuid));
    ++(present ? outcome_.already_present : outcome_.copied);
    return {};
  }

  Status migrate_note(const MigrationNote& planned) {
    std::vector<json> payloads;
    for (const auto& block : planned.blocks) {
      payloads.push_back(json::parse(block.payload_json, nullptr, false));
      if (block.block_type == domain::kBookExcerptBlockType) {
        if (auto quoted = string_member(payloads.back(), "highlight_uuid")) quoted_.insert(*quoted);
      }
    }
    auto current = BQ_TRY(db::get_note_row(conn_, planned.note.uuid));
    const auto blocks = BQ_TRY(db::list_note_blocks(conn_, planned.note.uuid));
    if (!current || !(*current == planned.note) || blocks != planned.blocks) {
      failure("note", planned.note.uuid, "changed");
      return {};
    }
    if (BQ_TRY(find_valid_migration_receipt(conn_, plan_.source_book.uuid, plan_.target_book.uuid,
                                            "note", planned.note.uuid))) {
      ++outcome_.already_present;
      return {};
    }
    // Every excerpt of the source book must find its place before anything
    // of the note is written.
    std::vector<const MigrationAnchorMatch*> matches(planned.blocks.size(), nullptr);
    for (size_t i = 0; i < planned.blocks.size(); ++i) {
      const auto& block = planned.blocks[i];
      if (block.block_type != domain::kBookExcerptBlockType) continue;
      if (payloads[i].is_discarded()) {
        failure("note", planned.note.uuid, "unsupported_anchor");
        return {};
      }
      if (!is_excerpt_of(payloads[i], plan_.source_book.uuid)) continue;
      std::string reason;
      matches[i] = matched(
          lookup(plan_, string_member(payloads[i], "excerpt_text").value_or(""),
                 string_member(payloads[i], "href"), string_member(payloads[i], "cfi_range")),
          reason);
      if (!matches[i]) {
        failure("note", planned.note.uuid, reason);
        return {};
      }
    }
    library::notes::NoteInput input;
    input.title = planned.note.title;
    input.note_type = planned.note.note_type;
    input.related_book_uuid = plan_.target_book.uuid;
    input.content = planned.note.content;
    for (size_t i = 0; i < planned.blocks.size(); ++i) {
      const auto& block = planned.blocks[i];
      const std::string uuid = new_uuid_string();
      input.content = rewrite_block_id(input.content, block.block_uuid, uuid);
      std::string payload = block.payload_json;
      if (matches[i]) {
        json rewritten = payloads[i];
        const MigrationAnchorMatch& match = *matches[i];
        rewritten["book_ref"]["book_uuid"] = plan_.target_book.uuid;
        rewritten["book_ref"]["title_snapshot"] = plan_.target_book.title;
        rewritten["cfi_range"] = match.cfi_range;
        rewritten["href"] = match.href;
        if (match.chapter_label && !string_member(rewritten, "chapter_label"))
          rewritten["chapter_label"] = *match.chapter_label;
        rewritten["migration_origin"] = {{"note_uuid", planned.note.uuid},
                                         {"block_uuid", block.block_uuid}};
        rewritten.erase("highlight_uuid");
        if (auto quoted = string_member(payloads[i], "highlight_uuid")) {
          const auto source = source_highlights_.find(*quoted);
          if (source != source_highlights_.end()) {
            std::string reason;
            auto placed = BQ_TRY(place_highlight(*source->second, match, reason));
            if (placed) rewritten["highlight_uuid"] = placed->uuid;
          }
        }
        payload = rewritten.dump();
      }
      input.blocks.push_back({uuid, block.block_type, payload});
    }
    const auto stored = BQ_TRY(library::notes::insert_note_with_blocks(conn_, std::move(input)));
    auto stmt = BQ_TRY(conn_.prepare("UPDATE notes SET created_at = ?2 WHERE uuid = ?1"));
    stmt.bind_all(stored.note.uuid, planned.note.created_at);
    BQ_CHECK(stmt.run());
    BQ_CHECK(insert_migration_receipt(conn_, plan_.source_book.uuid, plan_.target_book.uuid, "note",
                                      planned.note.uuid, stored.note.uuid));
    outcome_.changed_note_uuids.push_back(stored.note.uuid);
    ++outcome_.copied;
    return {};
  }

  // The content's placeholder of block `from` names block `to` instead.
  static std::string rewrite_block_id(const std::string& content, std::string_view from,
                                      std::string_view to) {
    std::string out = content;
    for (const char quote : {'"', '\''}) {
      const std::string needle = fmt::format("data-note-block-id={}{}{}", quote, from, quote);
      const std::string replacement = fmt::format("data-note-block-id=\"{}\"", to);
      for (size_t at = out.find(needle); at != std::string::npos;
           at = out.find(needle, at + replacement.size())) {
        out.replace(at, needle.size(), replacement);
      }
    }
    return out;
  }

  db::Connection& conn_;
  const MigrationPlan& plan_;
  int64_t now_;
  std::map<std::string, const db::BookHighlight*> source_highlights_;
  std::set<std::string> quoted_;
  MigrationOutcome outcome_;
};

}  // namespace

std::string migration_anchor_key(std::string_view text, const std::optional<std::string>& href,
                                 const std::optional<std::string>& cfi_range) {
  json key = json::array(
      {std::string(text), href ? json(*href) : json(), cfi_range ? json(*cfi_range) : json()});
  return key.dump();
}

Result<MigrationPlan> prepare_thought_migration(db::Connection& conn, std::string_view source_uuid,
                                                std::string_view target_uuid) {
  if (source_uuid == target_uuid) return fail(std::string(kSameBook));
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kDeferred));
  auto plan = BQ_TRY(read_plan(conn, source_uuid, target_uuid));
  BQ_CHECK(tx.commit());
  return plan;
}

void match_migrated_anchors(MigrationPlan& plan, const std::filesystem::path& app_dir) {
  const auto open = [&](const db::LibraryBook& book) -> std::optional<MigrationPublication> {
    const std::string path = library::books::resolve_library_file_path(app_dir, book.path);
    if (path.empty()) return std::nullopt;
    auto publication = parse_migration_publication(path);
    if (!publication) return std::nullopt;
    return std::move(*publication);
  };
  const auto source = open(plan.source_book);
  const auto target = open(plan.target_book);
  const auto add = [&](std::string_view text, const std::optional<std::string>& href,
                       const std::optional<std::string>& cfi) {
    const std::string key = migration_anchor_key(text, href, cfi);
    if (plan.anchor_matches.contains(key)) return;
    plan.anchor_matches.emplace(
        key, target ? match_anchor(source ? &*source : nullptr, *target, text, cfi)
                    : AnchorResult(std::string("unsupported_source")));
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
}

Result<MigrationOutcome> migrate_book_thoughts(db::Connection& conn, const MigrationPlan& plan,
                                               int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  BQ_CHECK(check_book(conn, plan.source_book));
  BQ_CHECK(check_book(conn, plan.target_book));
  auto outcome = BQ_TRY(Migration(conn, plan, now).run());
  BQ_CHECK(tx.commit());
  return outcome;
}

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
  const size_t begin = std::min<uint64_t>(offset, failures.size());
  const size_t end = std::min<uint64_t>(begin + kMigrationFailurePage, failures.size());
  MigrationFailureDetails details;
  if (offset + kMigrationFailurePage < failures.size())
    details.next_offset = offset + kMigrationFailurePage;
  std::vector<std::string> note_uuids;
  for (size_t i = begin; i < end; ++i) {
    if (failures[i].kind == "note") note_uuids.push_back(failures[i].uuid);
  }
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kDeferred));
  if (!note_uuids.empty()) {
    auto previews = BQ_TRY(library::notes::load_notes_with_blocks(conn, note_uuids, 0));
    std::map<std::string, library::notes::NoteListItem> by_uuid;
    for (auto& item : previews.items) by_uuid.emplace(item.note_uuid, std::move(item.preview));
    for (auto& summary : BQ_TRY(db::list_note_summaries(conn, note_uuids))) {
      auto found = by_uuid.find(summary.uuid);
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
    BQ_CHECK(stmt.reset());
    stmt.bind(1, failures[i].uuid);
    if (BQ_TRY(stmt.step()))
      details.highlights.push_back(BQ_TRY(db::read_row<db::BookHighlightWithBook>(stmt)));
  }
  BQ_CHECK(tx.commit());
  return details;
}

}  // namespace bq::note_migration
