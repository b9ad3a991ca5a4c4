/*
 * Turns parsed clippings into a preview of an import. Clippings are split by folded title and
 * author and sorted by location; in a group, overlapping highlights collapse into one canonical
 * excerpt, and each note is then attached to an excerpt. Each group is scored against the
 * library's books, and its excerpts are looked up among those already imported. The order matters:
 * merging relies on the sort by location, and notes are placed only once the group's highlights
 * have become excerpts.
 */
#include "core/services/clippings/kindle_matching.h"

#include <algorithm>
#include <map>

#include "core/utils/text.h"

namespace bq::clippings {

namespace {

// Inclusive: half the characters shared (50) plus an equal author (10) is still a candidate.
constexpr int64_t kCandidateMinimum = 60;
// An equal title gives 100 and an equal author 10, the largest sum the two parts can reach.
constexpr int64_t kScoreCap = 110;
constexpr size_t kMaxCandidates = 5;
// A note on another page than a highlight is farther from it than any
// location on the same page.
constexpr int64_t kOtherPagePenalty = 1073741823;

bool is_note(const KindleClipping& c) { return c.kind == KindleClippingKind::kNote; }

// Compares locations only, both ends inclusive; pages count only in distance().
bool contains(const KindleClipping& highlight, const KindleClipping& note) {
  return highlight.location_start <= note.location_start &&
         note.location_end <= highlight.location_end;
}

// Measured from the nearer end of the highlight, and 0 when the note starts inside it. For 10-20,
// a note at 25 gives 5 and one at 7 gives 3.
int64_t distance(const KindleClipping& highlight, const KindleClipping& note) {
  int64_t d = 0;
  if (note.location_start < highlight.location_start) {
    // One operand is widened first, so the subtraction runs in 64 bits and cannot overflow.
    d = int64_t{highlight.location_start} - note.location_start;
  } else if (note.location_start > highlight.location_end) {
    d = int64_t{note.location_start} - highlight.location_end;
  }
  // Two absent pages are equal; a page on one side only counts as another page.
  if (highlight.page != note.page) d += kOtherPagePenalty;
  return d;
}

// The run's highlight with the greatest added-on text, then the longest
// text, the later one on a full tie.
KindleClipping canonical_of_run(std::vector<KindleClipping> run) {
  // Ascending order puts the winner at the back, and stability decides full ties. Labels compare
  // as plain strings, text length is in bytes, and the run must not be empty.
  std::stable_sort(run.begin(), run.end(), [](const KindleClipping& a, const KindleClipping& b) {
    if (a.created_at_label != b.created_at_label) return a.created_at_label < b.created_at_label;
    return a.text.size() < b.text.size();
  });
  return std::move(run.back());
}

// The first excerpt containing the note takes it, otherwise the nearest. Ranges are those of the
// canonical highlight, not of the whole run: when 10-20 and 15-30 merge into canonical 15-30, a
// note at 12 is not contained but 3 away.
void attach_note(KindleBookGroup& group, const KindleClipping& note) {
  // Reached at most once per group: the first note becomes its own highlight, and later notes find
  // that excerpt below.
  if (group.excerpts.empty()) {
    KindleCanonicalExcerpt synthetic;
    synthetic.canonical = note;
    synthetic.canonical.kind = KindleClippingKind::kHighlight;
    // The suffix keeps the excerpt's id distinct from that of the note it holds.
    synthetic.canonical.external_id = note.external_id + ":synthetic-excerpt";
    synthetic.notes.push_back(note);
    group.excerpts.push_back(std::move(synthetic));
    return;
  }
  for (auto& excerpt : group.excerpts) {
    if (contains(excerpt.canonical, note)) {
      excerpt.notes.push_back(note);
      return;
    }
  }
  size_t best = 0;
  int64_t best_distance = distance(group.excerpts[0].canonical, note);
  for (size_t i = 1; i < group.excerpts.size(); ++i) {
    const int64_t d = distance(group.excerpts[i].canonical, note);
    // Strictly less, so the earliest excerpt keeps a tie.
    if (d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  group.excerpts[best].notes.push_back(note);
}

// Needs group.clippings sorted by location_start; only then can one pass with a single open run
// find every overlap.
void build_excerpts(KindleBookGroup& group) {
  std::vector<KindleClipping> run;
  int64_t run_end = 0;
  for (const auto& clipping : group.clippings) {
    if (is_note(clipping)) continue;
    // A shared end point merges too: 20-25 joins a run ending at 20, while 31 after a run ending
    // at 30 starts a new one.
    if (!run.empty() && clipping.location_start <= run_end) {
      // A nested highlight must not pull the end back: after 10-40, 12-15 leaves it at 40.
      run_end = std::max<int64_t>(run_end, clipping.location_end);
      run.push_back(clipping);
      continue;
    }
    if (!run.empty()) group.excerpts.push_back({canonical_of_run(std::move(run)), {}});
    // Also gives the moved-from vector a known content again.
    run = {clipping};
    run_end = clipping.location_end;
  }
  // The last run has no following highlight to close it.
  if (!run.empty()) group.excerpts.push_back({canonical_of_run(std::move(run)), {}});
  for (const auto& clipping : group.clippings) {
    if (is_note(clipping)) attach_note(group, clipping);
  }
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Unit unit = decode_utf8_at(text, pos);
    out.push_back(unit.code_point);
    pos += unit.length;
  }
  return out;
}

// Both titles must be folded and not empty: an empty one would be found in any title and score 88,
// and two would count as equal.
int64_t title_score(const std::string& group_title, const std::string& book_title) {
  if (group_title == book_title) return 100;
  if (group_title.find(book_title) != std::string::npos ||
      book_title.find(group_title) != std::string::npos) {
    return 88;
  }
  // Compared by code point, so a multi-byte character counts once and stray bytes cannot match.
  const std::u32string group_chars = code_points(group_title);
  const std::u32string book_chars = code_points(book_title);
  int64_t shared = 0;
  // Order is ignored and each repeat counts: "abcde" against "abcdx" shares 4 of 5, giving 80.
  for (char32_t c : group_chars) {
    if (book_chars.find(c) != std::u32string::npos) ++shared;
  }
  const int64_t longer = static_cast<int64_t>(std::max(group_chars.size(), book_chars.size()));
  return shared * 100 / longer;
}

int64_t author_bonus(const std::optional<std::string>& group_author,
                     const std::optional<std::string>& book_author) {
  if (!group_author || !book_author) return 0;
  const std::string a = normalize_kindle_text(*group_author);
  const std::string b = normalize_kindle_text(*book_author);
  // An author that folds to nothing would otherwise be found in every other author and earn 6.
  if (a.empty() || b.empty()) return 0;
  if (a == b) return 10;
  if (a.find(b) != std::string::npos || b.find(a) != std::string::npos) return 6;
  return 0;
}

Result<bool> already_imported(db::Statement& count, std::string_view external_id) {
  // The statement is reused for each excerpt, so it is reset before a new id is bound.
  BQ_CHECK(count.reset());
  count.bind(1, external_id);
  BQ_CHECK(count.step());
  return BQ_TRY(count.integer(0)) > 0;
}

}  // namespace

// An absent author and an empty one give the same key.
std::string kindle_book_key(const KindleClipping& clipping) {
  return normalize_kindle_text(clipping.title) +
         "::" + normalize_kindle_text(clipping.author.value_or(""));
}

std::vector<KindleBookGroup> group_kindle_clippings(std::vector<KindleClipping> clippings) {
  std::map<std::string, std::vector<KindleClipping>> by_key;
  for (auto& clipping : clippings) {
    // The key is taken before the clipping is moved away on the next line.
    std::string key = kindle_book_key(clipping);
    by_key[std::move(key)].push_back(std::move(clipping));
  }
  std::vector<KindleBookGroup> groups;
  groups.reserve(by_key.size());
  for (auto& [key, list] : by_key) {
    std::stable_sort(list.begin(), list.end(),
                     [](const KindleClipping& a, const KindleClipping& b) {
                       if (a.location_start != b.location_start)
                         return a.location_start < b.location_start;
                       if (a.location_end != b.location_end) return a.location_end < b.location_end;
                       return a.created_at_label < b.created_at_label;
                     });
    KindleBookGroup group;
    group.key = key;
    // A list exists only once a clipping was added, so front() is valid. The group shows the
    // spelling of its first clipping by location, read before the list is moved.
    group.title = list.front().title;
    group.author = list.front().author;
    group.clippings = std::move(list);
    build_excerpts(group);
    groups.push_back(std::move(group));
  }
  return groups;
}

std::optional<int64_t> score_kindle_book_candidate(const KindleBookGroup& group,
                                                   const db::LibraryBook& book) {
  const std::string group_title = normalize_kindle_text(group.title);
  const std::string book_title = normalize_kindle_text(book.title);
  if (group_title.empty() || book_title.empty()) return std::nullopt;
  const int64_t score =
      title_score(group_title, book_title) + author_bonus(group.author, book.author);
  if (score < kCandidateMinimum) return std::nullopt;
  return std::min(score, kScoreCap);
}

Result<KindleClippingsPreview> match_kindle_books(db::Connection& conn, std::string_view raw_path,
                                                  const std::vector<KindleBookGroup>& groups) {
  const auto books = BQ_TRY(db::list_all_books(conn));
  auto count =
      BQ_TRY(conn.prepare("SELECT COUNT(*) FROM kindle_import_items WHERE external_id = ?1"));
  KindleClippingsPreview preview;
  preview.raw_path = std::string(raw_path);
  for (const auto& group : groups) {
    KindleBookPreview entry;
    entry.key = group.key;
    entry.title = group.title;
    entry.author = group.author;
    for (const auto& book : books) {
      if (auto score = score_kindle_book_candidate(group, book)) {
        entry.candidates.push_back({book.uuid, book.title, book.author, *score});
      }
    }
    // The uuid breaks ties, so equal scores do not depend on the order of the library listing.
    std::stable_sort(entry.candidates.begin(), entry.candidates.end(),
                     [](const KindleBookCandidate& a, const KindleBookCandidate& b) {
                       if (a.score != b.score) return a.score > b.score;
                       return a.book_uuid < b.book_uuid;
                     });
    const auto& c = entry.candidates;
    if (c.empty()) {
      entry.match_confidence = "none";
    } else if (c[0].score >= 95 && (c.size() == 1 || c[0].score - c[1].score >= 15)) {
      entry.match_confidence = "high";
      entry.matched_book_uuid = c[0].book_uuid;
    } else {
      entry.match_confidence = "ambiguous";
    }
    if (entry.candidates.size() > kMaxCandidates) entry.candidates.resize(kMaxCandidates);

    entry.item_count = static_cast<int64_t>(group.clippings.size());
    entry.note_count = std::count_if(group.clippings.begin(), group.clippings.end(), is_note);
    entry.canonical_excerpt_count = static_cast<int64_t>(group.excerpts.size());
    for (const auto& excerpt : group.excerpts) {
      const KindleClipping& h = excerpt.canonical;
      // Only the canonical id is looked up. A new excerpt counts once, as a note if it has notes
      // and as a highlight otherwise, however many notes it holds.
      if (!BQ_TRY(already_imported(count, h.external_id))) {
        ++(excerpt.notes.empty() ? entry.new_highlight_count : entry.new_note_count);
      }
      KindleExcerptPreview shown{
          h.external_id,
          format_kindle_location_label(h.page, h.location_start, h.location_end),
          h.page,
          h.location_start,
          h.location_end,
          h.text,
          static_cast<int64_t>(excerpt.notes.size()),
          {}};
      for (const auto& note : excerpt.notes) {
        shown.notes.push_back(
            {note.external_id,
             format_kindle_location_label(note.page, note.location_start, note.location_end),
             note.text});
      }
      entry.excerpts.push_back(std::move(shown));
    }
    preview.total_items += entry.item_count;
    preview.total_notes += entry.note_count;
    preview.total_highlights += entry.item_count - entry.note_count;
    preview.canonical_excerpts += entry.canonical_excerpt_count;
    preview.new_highlights += entry.new_highlight_count;
    preview.new_notes += entry.new_note_count;
    preview.books.push_back(std::move(entry));
  }
  return preview;
}

// raw_path is only copied into the preview; the clippings come from text.
Result<KindleClippingsPreview> build_kindle_clippings_preview(db::Connection& conn,
                                                              std::string_view raw_path,
                                                              std::string_view text) {
  auto clippings = BQ_TRY(parse_kindle_clippings(text));
  return match_kindle_books(conn, raw_path, group_kindle_clippings(std::move(clippings)));
}

}  // namespace bq::clippings
