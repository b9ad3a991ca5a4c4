// Clippings grouped per book, overlapping highlights merged into canonical
// excerpts with the notes attached to them, library books proposed for each
// group, and the preview that counts what an import would add. Reads the
// library through the caller's connection; writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/book_rows.h"
#include "core/json/record.h"
#include "core/services/clippings/kindle_clippings.h"

namespace bq::clippings {

// One merged run of highlights. The run's other highlights are not kept here but remain in the
// group's clippings.
struct KindleCanonicalExcerpt {
  // In a group with only notes this is a copy of the first note, with its kind set to highlight
  // and a suffixed id.
  KindleClipping canonical;
  // In the order of the group's sorted clippings; in a notes-only group the first entry is the
  // note that canonical was copied from.
  std::vector<KindleClipping> notes;
};

// What the scoring and the preview work on. The excerpts are derived from clippings, so changing
// one without the other makes the counts disagree.
struct KindleBookGroup {
  std::string key;
  // As spelled in the group's first clipping by location, not folded; scoring folds it again.
  std::string title;
  std::optional<std::string> author;
  // Notes and highlights together, sorted by start, end and then label, including highlights that
  // lost to a canonical one.
  std::vector<KindleClipping> clippings;
  std::vector<KindleCanonicalExcerpt> excerpts;
};

struct KindleBookCandidate {
  std::string book_uuid;
  std::string title;
  std::optional<std::string> author;
  // From 60 to 110 in a preview, as lower scores give no candidate.
  int64_t score = 0;
};
// Fields are written in the order listed, and an absent author is written as null instead of being
// left out.
BQ_JSON_RECORD(KindleBookCandidate, "KindleBookCandidate",
               field("book_uuid", &KindleBookCandidate::book_uuid),
               field("title", &KindleBookCandidate::title),
               field("author", &KindleBookCandidate::author, null_when_absent),
               field("score", &KindleBookCandidate::score))

struct KindleNotePreview {
  std::string external_id;
  // Built from the note's own page and range, not from those of its excerpt.
  std::string location_label;
  std::string text;
};
BQ_JSON_RECORD(KindleNotePreview, "KindleNotePreview",
               field("external_id", &KindleNotePreview::external_id),
               field("location_label", &KindleNotePreview::location_label),
               field("text", &KindleNotePreview::text))

struct KindleExcerptPreview {
  // The canonical highlight's id, the one looked up in kindle_import_items.
  std::string external_id;
  std::string location_label;
  // Absent when the clipping has no page; the JSON then holds null.
  std::optional<int32_t> page;
  int32_t location_start = 0;
  int32_t location_end = 0;
  std::string text;
  // Equal to the size of notes.
  int64_t note_count = 0;
  std::vector<KindleNotePreview> notes;
};
BQ_JSON_RECORD(KindleExcerptPreview, "KindleExcerptPreview",
               field("external_id", &KindleExcerptPreview::external_id),
               field("location_label", &KindleExcerptPreview::location_label),
               field("page", &KindleExcerptPreview::page, null_when_absent),
               field("location_start", &KindleExcerptPreview::location_start),
               field("location_end", &KindleExcerptPreview::location_end),
               field("text", &KindleExcerptPreview::text),
               field("note_count", &KindleExcerptPreview::note_count),
               field("notes", &KindleExcerptPreview::notes))

struct KindleBookPreview {
  std::string key;
  std::string title;
  std::optional<std::string> author;
  // Clippings before merging, notes included, so it can exceed canonical_excerpt_count.
  int64_t item_count = 0;
  int64_t canonical_excerpt_count = 0;
  int64_t note_count = 0;
  // Excerpts without notes that are not imported yet.
  int64_t new_highlight_count = 0;
  // Excerpts with at least one note that are not imported yet. An excerpt with three notes adds 1,
  // so this is not comparable with note_count.
  int64_t new_note_count = 0;
  // Set only when match_confidence is "high".
  std::optional<std::string> matched_book_uuid;
  // "none" without candidates, "high" for a clear winner, "ambiguous" for the rest.
  std::string match_confidence;
  // Best first and at most five; the confidence is decided before the list is cut.
  std::vector<KindleBookCandidate> candidates;
  std::vector<KindleExcerptPreview> excerpts;
};
BQ_JSON_RECORD(KindleBookPreview, "KindleBookPreview", field("key", &KindleBookPreview::key),
               field("title", &KindleBookPreview::title),
               field("author", &KindleBookPreview::author, null_when_absent),
               field("item_count", &KindleBookPreview::item_count),
               field("canonical_excerpt_count", &KindleBookPreview::canonical_excerpt_count),
               field("note_count", &KindleBookPreview::note_count),
               field("new_highlight_count", &KindleBookPreview::new_highlight_count),
               field("new_note_count", &KindleBookPreview::new_note_count),
               field("matched_book_uuid", &KindleBookPreview::matched_book_uuid, null_when_absent),
               field("match_confidence", &KindleBookPreview::match_confidence),
               field("candidates", &KindleBookPreview::candidates),
               field("excerpts", &KindleBookPreview::excerpts))

struct KindleClippingsPreview {
  std::string raw_path;
  // This and the other totals are sums over books, and total_items is total_highlights plus
  // total_notes.
  int64_t total_items = 0;
  // Highlights before merging; canonical_excerpts is the number after it.
  int64_t total_highlights = 0;
  int64_t total_notes = 0;
  int64_t canonical_excerpts = 0;
  // With new_notes, the number of excerpts not imported yet, each counted in one of the two.
  int64_t new_highlights = 0;
  int64_t new_notes = 0;
  std::vector<KindleBookPreview> books;
};
BQ_JSON_RECORD(KindleClippingsPreview, "KindleClippingsPreview",
               field("raw_path", &KindleClippingsPreview::raw_path),
               field("total_items", &KindleClippingsPreview::total_items),
               field("total_highlights", &KindleClippingsPreview::total_highlights),
               field("total_notes", &KindleClippingsPreview::total_notes),
               field("canonical_excerpts", &KindleClippingsPreview::canonical_excerpts),
               field("new_highlights", &KindleClippingsPreview::new_highlights),
               field("new_notes", &KindleClippingsPreview::new_notes),
               field("books", &KindleClippingsPreview::books))

// The folded title, "::" and the folded author.
std::string kindle_book_key(const KindleClipping& clipping);

// Groups in ascending byte order of their key.
std::vector<KindleBookGroup> group_kindle_clippings(std::vector<KindleClipping> clippings);

// None when the book is no candidate (below 60); at most 110.
std::optional<int64_t> score_kindle_book_candidate(const KindleBookGroup& group,
                                                   const db::LibraryBook& book);

// The whole preview is refused on the first database error.
Result<KindleClippingsPreview> match_kindle_books(db::Connection& conn, std::string_view raw_path,
                                                  const std::vector<KindleBookGroup>& groups);

// Parse, group and match.
Result<KindleClippingsPreview> build_kindle_clippings_preview(db::Connection& conn,
                                                              std::string_view raw_path,
                                                              std::string_view text);

}  // namespace bq::clippings
