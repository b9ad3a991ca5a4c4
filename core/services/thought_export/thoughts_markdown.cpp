/*
 * Exports notes and highlights as one Markdown document with a short preview and a file name.
 * load_thoughts_for_export checks the options and reads a feed in one transaction;
 * render_thoughts_markdown then works from that feed alone, without the database. Notes and
 * highlights are first turned into the same ExportEntry form, so sorting and rendering treat them
 * alike. The entries are then laid out either as a timeline under date headings or grouped by
 * book, and the resulting blocks are joined once in full and once for the preview.
 */
#include "core/services/thought_export/thoughts_markdown.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/notes/note_rows.h"
#include "core/domain/note_document/note_block_payloads.h"
#include "core/domain/note_document/note_block_views.h"
#include "core/services/thought_export/cmark_document.h"
#include "core/services/thought_export/markdown_text.h"
#include "core/utils/error_codes.h"
#include "core/utils/files.h"
#include "core/utils/text.h"

namespace bq::thought_export {

namespace {

constexpr std::string_view kDetailSeparator = " · ";
// Each entry ends with a blank line, so the dashes stand apart from its text. Directly beneath a
// line of text, Markdown would read them as a heading underline.
constexpr std::string_view kEntrySeparator = "\n---\n\n";
// One second short of 24 hours, allowed in either direction.
constexpr int32_t kMaxOffset = 86'399;

Result<std::vector<db::BookHighlightWithBook>> read_highlights(
    db::Connection& conn, const std::optional<std::string>& book_uuid) {
  // One statement serves both cases: with no book the bound parameter is NULL and the first half
  // of the condition lets every row through.
  auto stmt = BQ_TRY(conn.prepare(fmt::format("SELECT {} {} AND (?1 IS NULL OR h.book_uuid = ?1)",
                                              db::row_columns<db::BookHighlightWithBook>("books"),
                                              db::kUnquotedHighlightsSource)));
  stmt.bind_all(book_uuid);
  std::vector<db::BookHighlightWithBook> rows;
  while (BQ_TRY(stmt.step())) rows.push_back(BQ_TRY(db::read_row<db::BookHighlightWithBook>(stmt)));
  return rows;
}

Result<ThoughtsExportFeed> read_feed(db::Connection& conn, const ExportOptions& options) {
  ThoughtsExportFeed feed;
  // All books are loaded even for a single-book export, since the map answers the existence check
  // below and later supplies titles and authors.
  for (auto& book : BQ_TRY(db::list_all_books(conn))) {
    std::string uuid = book.uuid;
    feed.books_by_uuid.emplace(std::move(uuid), std::move(book));
  }
  if (options.book_uuid && !feed.books_by_uuid.contains(*options.book_uuid))
    return fail(std::string(kBookNoLongerExists));
  // A kind that is switched off leaves its list empty, which the later steps take as having no
  // entries.
  if (options.show_notes) {
    auto notes = options.book_uuid ? BQ_TRY(db::list_note_rows_for_export(conn, *options.book_uuid))
                                   : BQ_TRY(db::list_note_rows(conn));
    for (auto& note : notes) {
      auto blocks = BQ_TRY(db::list_note_blocks(conn, note.uuid));
      feed.notes_with_blocks.push_back({std::move(note), std::move(blocks)});
    }
  }
  if (options.show_highlights)
    feed.highlight_rows = BQ_TRY(read_highlights(conn, options.book_uuid));
  return feed;
}

int64_t time_of(const ExportEntry& entry, ExportTimeField field) {
  return field == ExportTimeField::Modified ? entry.updated_at : entry.created_at;
}

// Two missing uuids are equal, so an excerpt without a book counts as its own in a note without a
// book.
bool same_book(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a == b;
}

std::optional<std::string> first_present(const std::optional<std::string>& a,
                                         const std::optional<std::string>& b) {
  return a ? a : b;
}

// Gathers one place for a whole note while its excerpts are rendered. The key and the label are
// chosen separately and may come from different excerpts.
struct NoteLocation {
  std::optional<ThoughtLocationKey> key;
  std::string label;
  bool has_label = false;
};

// Returns the quote with its source line and also updates the note's location, so it must be
// called in the order of the blocks for the first label to win.
Result<std::string> render_excerpt(const domain::FlattenedNoteItem& item,
                                   const domain::NoteRecord& note, const ExportOptions& options,
                                   NoteLocation& location) {
  const auto payload = BQ_TRY(domain::parse_book_excerpt_payload(item.payload_json.value_or("")));
  std::string block = markdown_blockquote(payload.excerpt_text);
  const bool own_book = same_book(payload.book_ref.book_uuid, note.related_book_uuid);
  const auto label = first_present(payload.chapter_label, payload.locator_label);
  std::vector<std::string> parts;
  // The source line names the title for a foreign book and the chapter when locations are wanted:
  // "Other · Ch 2" for a foreign excerpt, "Economy" for one from the note's book.
  if (!own_book && payload.book_ref.title_snapshot)
    parts.push_back(escape_markdown_text(*payload.book_ref.title_snapshot));
  if (options.include_location && label) parts.push_back(escape_markdown_text(*label));
  if (!parts.empty()) block += fmt::format("\n\n{}", fmt::join(parts, kDetailSeparator));
  // Places in another book say nothing about where the note belongs in its own, so they do not
  // touch the location.
  if (own_book) {
    auto key = thought_location_key(payload.locator_json, payload.cfi_range);
    // The smallest key wins, which files a note with several excerpts at its earliest place in the
    // book.
    if (key && (!location.key || *key < *location.key)) location.key = std::move(key);
    // The flag is needed because a label may be present and empty, and it still counts as the
    // first one.
    if (label && !location.has_label) {
      location.label = *label;
      location.has_label = true;
    }
  }
  return block;
}

Result<std::string> render_ai_answer(const domain::FlattenedNoteItem& item,
                                     const ExportOptions& options) {
  const auto payload = BQ_TRY(domain::parse_ai_response_payload(item.payload_json.value_or("")));
  std::string block = fmt::format("**{}**", escape_markdown_text(options.labels.ai));
  if (!is_blank(payload.user_prompt)) block += "\n\n" + escape_markdown_text(payload.user_prompt);
  // The answer is already Markdown and goes in unchanged, whereas the prompt above is plain text
  // and is escaped.
  if (!is_blank(payload.output_text)) block += "\n\n" + payload.output_text;
  // The generation status takes precedence when present. Anything but the two finished states adds
  // the incomplete mark, including a state this code does not know.
  const std::string status = payload.generation_status.value_or(payload.status);
  if (status != "ready" && status != "completed")
    block += fmt::format("\n\n*{}*", escape_markdown_text(options.labels.incomplete));
  return block;
}

// Renders the blocks in reading order and joins them into one body. A missing or unsupported block
// fails the entry, and with it the whole export.
Result<ExportEntry> note_entry(const ExportNote& exported, const ExportOptions& options) {
  const domain::NoteRecord& note = exported.note;
  std::vector<domain::NoteListBlock> blocks;
  blocks.reserve(exported.blocks.size());
  for (const db::NoteBlock& block : exported.blocks)
    blocks.push_back({block.block_uuid, block.block_type, block.payload_json, block.updated_at});
  NoteLocation location;
  std::vector<std::string> rendered;
  for (const auto& item : domain::flatten_note_blocks_for_export(note.content, blocks)) {
    std::string markdown;
    if (item.kind == "paragraph") {
      const std::string html = item.html.value_or("");
      if (html.find("data-note-block-id") != std::string::npos)
        return fail(std::string(kMissingBlock));
      markdown = BQ_TRY(note_html_to_markdown(html));
    } else if (item.kind == domain::kBookExcerptBlockType) {
      markdown = BQ_TRY(render_excerpt(item, note, options, location));
    } else if (item.kind == domain::kAiResponseBlockType) {
      markdown = BQ_TRY(render_ai_answer(item, options));
    } else {
      return fail(std::string(kUnsupportedContent));
    }
    // A blank part would leave a wide gap in the body, as the parts are joined by blank lines.
    if (!is_blank(markdown)) rendered.push_back(std::move(markdown));
  }
  ExportEntry entry;
  // The prefix keeps a note and a highlight with equal uuids apart. The key is also the last
  // tie-breaker in sorting, where "highlight:" comes before "note:".
  entry.key = fmt::format("note:{}", note.uuid);
  entry.title = note.title && !is_blank(*note.title) ? *note.title : options.labels.note;
  entry.body = fmt::format("{}", fmt::join(rendered, "\n\n"));
  entry.location_label = location.label;
  entry.book_uuid = note.related_book_uuid;
  entry.location_key = std::move(location.key);
  entry.created_at = note.created_at;
  entry.updated_at = note.updated_at;
  return entry;
}

// The stored chapter comes first, then the locator's location_label, then its chapter_label. An
// empty result means that no location is shown.
std::string highlight_label(const db::BookHighlight& highlight) {
  if (highlight.chapter_label && !is_blank(*highlight.chapter_label))
    return *highlight.chapter_label;
  if (!highlight.locator_json) return {};
  // Parsing with exceptions turned off gives a discarded value for malformed JSON. That is no
  // object, so bad data ends in an empty label and not in a failed export.
  const auto locator = nlohmann::json::parse(*highlight.locator_json, nullptr, false);
  if (!locator.is_object()) return {};
  auto member = locator.find("location_label");
  if (member == locator.end()) member = locator.find("chapter_label");
  if (member == locator.end() || !member->is_string()) return {};
  return member->get<std::string>();
}

ExportEntry highlight_entry(const db::BookHighlightWithBook& row, const ExportOptions& options) {
  const db::BookHighlight& highlight = row.highlight;
  ExportEntry entry;
  entry.key = fmt::format("highlight:{}", highlight.uuid);
  entry.title = options.labels.highlight;
  entry.body = markdown_blockquote(highlight.text);
  entry.location_label = highlight_label(highlight);
  entry.location_key = thought_location_key(highlight.locator_json, highlight.cfi_range);
  entry.book_uuid = highlight.book_uuid;
  entry.created_at = highlight.created_at;
  entry.updated_at = highlight.updated_at;
  return entry;
}

struct Group {
  std::optional<std::string> book_uuid;
  std::vector<ExportEntry> entries;
};

// The starting value is below any real time. Groups are created together with their first entry,
// so it does not survive as a result here.
int64_t latest_time(const Group& group, ExportTimeField field) {
  int64_t latest = INT64_MIN;
  for (const auto& entry : group.entries) latest = std::max(latest, time_of(entry, field));
  return latest;
}

// A count above the number of blocks takes all of them. Separators go between blocks, not after
// the title or at the end.
std::string join_blocks(const std::string& title_block, const std::vector<std::string>& blocks,
                        size_t count) {
  std::string out = title_block;
  for (size_t i = 0; i < std::min(count, blocks.size()); ++i) {
    if (i > 0) out += kEntrySeparator;
    out += blocks[i];
  }
  return out;
}

}  // namespace

Result<ThoughtsExportFeed> load_thoughts_for_export(db::Connection& conn,
                                                    const ExportOptions& options) {
  // Reading positions have meaning within one book, so a single timeline across books cannot be
  // put in that order.
  if (options.order == ExportOrder::Reading && !options.book_uuid && !options.group_by_book)
    return fail(Error(error_code::kExportOrderNeedsGrouping, std::string(kReadingNeedsGrouping)));
  if (options.utc_offset_seconds < -kMaxOffset || options.utc_offset_seconds > kMaxOffset)
    return fail(std::string(kInvalidOffset));
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kDeferred));
  auto feed = BQ_TRY(read_feed(conn, options));
  BQ_CHECK(tx.commit());
  return feed;
}

Result<std::vector<ExportEntry>> build_export_entries(const ThoughtsExportFeed& feed,
                                                      const ExportOptions& options) {
  std::vector<ExportEntry> entries;
  entries.reserve(feed.notes_with_blocks.size() + feed.highlight_rows.size());
  for (const auto& note : feed.notes_with_blocks)
    entries.push_back(BQ_TRY(note_entry(note, options)));
  for (const auto& row : feed.highlight_rows) entries.push_back(highlight_entry(row, options));
  return entries;
}

// Equal times fall through to the unique key, so the result does not depend on the order in which
// rows were read.
bool compare_export_entries(ExportOrder order, ExportTimeField time_field, const ExportEntry& a,
                            const ExportEntry& b) {
  switch (order) {
    case ExportOrder::Newest:
      if (time_of(a, time_field) != time_of(b, time_field))
        return time_of(a, time_field) > time_of(b, time_field);
      return a.key < b.key;
    case ExportOrder::Oldest:
      if (time_of(a, time_field) != time_of(b, time_field))
        return time_of(a, time_field) < time_of(b, time_field);
      return a.key < b.key;
    case ExportOrder::Reading:
      // Entries without a place go after all that have one. Past this test both have a key or
      // neither does, which makes it enough to check one of them before reading both.
      if (a.location_key.has_value() != b.location_key.has_value())
        return a.location_key.has_value();
      if (a.location_key && *a.location_key != *b.location_key)
        return *a.location_key < *b.location_key;
      if (a.created_at != b.created_at) return a.created_at < b.created_at;
      return a.key < b.key;
  }
  return false;
}

// The level is the number of "#" signs and must not be negative, since it is converted to an
// unsigned size.
std::string render_export_entry(const ExportEntry& entry, const ExportOptions& options,
                                const std::optional<std::string>& prefix, int level) {
  std::vector<std::string> parts;
  if (prefix) parts.push_back(escape_markdown_text(*prefix));
  if (options.include_time) {
    // Shows the creation time even when the entries are sorted by modification time.
    parts.push_back(format_export_timestamp(entry.created_at, options.utc_offset_seconds,
                                            "%Y-%m-%d %H:%M %:z"));
  }
  if (options.include_location && !entry.location_label.empty())
    parts.push_back(escape_markdown_text(entry.location_label));
  // Without details nothing is added, so the body follows the heading after a single blank line.
  const std::string details =
      parts.empty() ? std::string() : fmt::format("{}\n\n", fmt::join(parts, kDetailSeparator));
  return fmt::format("{} {}\n\n{}{}\n\n", std::string(static_cast<size_t>(level), '#'),
                     collapse_markdown_line(entry.title), details, entry.body);
}

Result<PreparedThoughtsExport> render_thoughts_markdown(const ThoughtsExportFeed& feed,
                                                        const ExportOptions& options, int64_t now) {
  std::vector<ExportEntry> entries = BQ_TRY(build_export_entries(feed, options));
  PreparedThoughtsExport prepared;
  prepared.count = entries.size();
  // A set counts each book once; entries without a book add to the entry count but not to this
  // one.
  std::set<std::string> books;
  for (const auto& entry : entries) {
    if (entry.book_uuid) books.insert(*entry.book_uuid);
  }
  prepared.book_count = books.size();

  // The returned pointer refers into the feed, which must stay alive while it is used. An unknown
  // uuid gives null just as a missing one does.
  const auto find_book = [&](const std::optional<std::string>& uuid) -> const db::LibraryBook* {
    if (!uuid) return nullptr;
    const auto it = feed.books_by_uuid.find(*uuid);
    return it == feed.books_by_uuid.end() ? nullptr : &it->second;
  };
  const db::LibraryBook* chosen = find_book(options.book_uuid);
  const std::string title = chosen ? chosen->title : options.labels.title;
  const std::string title_block = fmt::format("# {}\n\n", collapse_markdown_line(title));

  const auto by_entry = [&](const ExportEntry& a, const ExportEntry& b) {
    return compare_export_entries(options.order, options.time_field, a, b);
  };
  std::vector<std::string> blocks;
  // The timeline: every entry in one sequence, with its book named in the detail line instead of
  // in a heading.
  if (!options.book_uuid && !options.group_by_book) {
    std::stable_sort(entries.begin(), entries.end(), by_entry);
    std::string last_date;
    for (const auto& entry : entries) {
      const std::string date = format_export_timestamp(time_of(entry, options.time_field),
                                                       options.utc_offset_seconds, "%Y-%m-%d");
      std::string block;
      // The last date starts empty, so the first entry gets a heading. Dates are taken in the
      // requested offset, so entries close to midnight can fall under another day than in UTC. The
      // heading is part of the entry's block, which puts the separator before it.
      if (date != last_date) {
        block = fmt::format("## {}\n\n", date);
        last_date = date;
      }
      std::optional<std::string> prefix;
      if (const db::LibraryBook* book = find_book(entry.book_uuid)) {
        prefix = book->author ? fmt::format("{} · {}", book->title, *book->author) : book->title;
      }
      block += render_export_entry(entry, options, prefix, 3);
      blocks.push_back(std::move(block));
    }
  } else {
    std::vector<Group> groups;
    // Maps a book to its position in groups, with the missing uuid as a key of its own. For books
    // A, B, A the positions are 0, 1 and 0 again, as emplace leaves an existing key alone.
    std::map<std::optional<std::string>, size_t> index;
    for (auto& entry : entries) {
      auto [it, added] = index.emplace(entry.book_uuid, groups.size());
      if (added) groups.push_back({entry.book_uuid, {}});
      groups[it->second].entries.push_back(std::move(entry));
    }
    // Books with the latest activity come first whatever order the entries use, and the group
    // without a book comes last. The positions in index no longer hold after this sort.
    std::stable_sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) {
      if (a.book_uuid.has_value() != b.book_uuid.has_value()) return a.book_uuid.has_value();
      const int64_t la = latest_time(a, options.time_field);
      const int64_t lb = latest_time(b, options.time_field);
      if (la != lb) return la > lb;
      return a.book_uuid < b.book_uuid;
    });
    const bool one_book = options.book_uuid.has_value();
    // The levels nest without gaps: with one book "#" title, "##" unlocated and "###" entry; with
    // several "#" title, "##" book, "###" unlocated and "####" entry.
    const int level = one_book ? 3 : 4;
    const std::string unlocated_marker(one_book ? 2 : 3, '#');
    for (auto& group : groups) {
      // Keys of different schemes are not compared with each other, so the group keeps the lowest
      // scheme it contains. With schemes 0, 0 and 1 the third entry loses its key and is sorted
      // with the unlocated ones. This has to happen before the sort below.
      std::optional<uint8_t> scheme;
      for (const auto& entry : group.entries) {
        if (entry.location_key && (!scheme || entry.location_key->scheme < *scheme))
          scheme = entry.location_key->scheme;
      }
      for (auto& entry : group.entries) {
        if (entry.location_key && entry.location_key->scheme != *scheme) entry.location_key.reset();
      }
      std::stable_sort(group.entries.begin(), group.entries.end(), by_entry);
      // Headings wait here and are put in front of the next entry, so no separator falls between
      // them and that entry, and the preview does not count them as blocks.
      std::string pending;
      if (const db::LibraryBook* book = find_book(group.book_uuid)) {
        // With one chosen book its title is already the document heading, so only the author is
        // written.
        if (!one_book) pending = fmt::format("## {}\n\n", collapse_markdown_line(book->title));
        if (book->author) pending += escape_markdown_text(*book->author) + "\n\n";
      } else {
        pending = fmt::format("## {}\n\n", collapse_markdown_line(options.labels.unassociated));
      }
      bool unlocated_written = false;
      for (const auto& entry : group.entries) {
        // In reading order the entries without a key form the tail of the group, so one heading at
        // the first of them covers the rest.
        if (options.order == ExportOrder::Reading && !entry.location_key && !unlocated_written) {
          pending += fmt::format("{} {}\n\n", unlocated_marker,
                                 collapse_markdown_line(options.labels.unlocated));
          unlocated_written = true;
        }
        blocks.push_back(pending + render_export_entry(entry, options, std::nullopt, level));
        pending.clear();
      }
    }
  }
  prepared.markdown = join_blocks(title_block, blocks, blocks.size());
  // The preview is the title and the first three blocks, the same text as the start of the full
  // document.
  prepared.preview = join_blocks(title_block, blocks, 3);
  prepared.preview_html = render_strikethrough_html(prepared.preview);
  std::string name = sanitize_file_name(title);
  // Cleaning a title for use as a file name can leave nothing, and the file would then start with
  // a bare dash.
  if (name.empty()) name = "Brindlequay";
  prepared.filename = fmt::format(
      "{}-{}.md", name, format_export_timestamp(now, options.utc_offset_seconds, "%Y-%m-%d"));
  return prepared;
}

}  // namespace bq::thought_export
