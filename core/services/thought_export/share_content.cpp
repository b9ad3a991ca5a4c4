/*
 * Loads one highlight or note from the database and turns it into styled text runs for a share
 * card. A request has its sizes checked, then read_content fills a ShareContent inside a deferred
 * transaction, and after the commit the title is cut and the labels are copied. Note content goes
 * through add_note_items, which maps each flattened block to an item and compares its book with
 * the one already set in the content, so the book has to be read first. Markdown becomes runs by
 * walking the cmark tree with style flags that each emitted piece copies. Failures travel back as
 * Result values and stop the load at once.
 */
#include "core/services/thought_export/share_content.h"

#include <fmt/format.h>

#include <limits>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/highlights/highlight_rows.h"
#include "core/domain/note_document/note_block_payloads.h"
#include "core/domain/note_document/note_block_views.h"
#include "core/domain/note_document/note_content.h"
#include "core/library/notes/note_store.h"
#include "core/services/secret_store/secret_store.h"
#include "core/services/settings/settings_store.h"
#include "core/services/thought_export/cmark_document.h"
#include "core/services/thought_export/markdown_text.h"
#include "core/services/thought_export/thoughts_markdown.h"
#include "core/utils/text.h"

namespace bq::thought_export {

namespace {

// Both limits count bytes, not characters, and are inclusive: a uuid of 128 bytes passes and one
// of 129 is refused.
constexpr size_t kMaxUuidBytes = 128;
constexpr size_t kMaxLabelBytes = 512;

// The reader settings read here are no secrets; the store is never asked.
class NoSecrets : public secret_store::SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view, std::string_view) override {
    return fail("no secret store");
  }
  Status write(std::string_view, std::string_view, std::string_view, std::string_view) override {
    return fail("no secret store");
  }
  Status remove(std::string_view, std::string_view) override { return fail("no secret store"); }
};

Result<bool> book_simulation_setting(db::Connection& conn) {
  NoSecrets secrets;
  return settings::read_bool_setting(settings::SettingsStore{conn, secrets},
                                     "reader.book_simulation");
}

// False for an empty list too. Runs holding nothing but line breaks, such as those of an empty
// paragraph, do not make an item worth showing.
bool has_visible_text(const std::vector<ShareRun>& runs) {
  for (const auto& run : runs) {
    if (!is_blank(run.text)) return true;
  }
  return false;
}

// Presence decides, not content: an empty string in the first value still wins over the second.
std::optional<std::string> present(const std::optional<std::string>& a,
                                   const std::optional<std::string>& b) {
  return a ? a : b;
}

// Appends in the note's reading order. One block that cannot be handled fails the whole note, so a
// card does not silently lose part of it.
Status add_note_items(ShareContent& content, const library::notes::NoteDetail& detail,
                      const ShareRequest& request) {
  std::vector<domain::NoteListBlock> blocks;
  for (const auto& block : detail.blocks)
    blocks.push_back({block.block_uuid, block.block_type, block.payload_json, block.updated_at});
  for (const auto& item : domain::flatten_note_blocks_for_export(detail.note.content, blocks)) {
    ShareItem candidate;
    if (item.kind == "paragraph") {
      const std::string html = item.html.value_or("");
      // A paragraph whose HTML still carries a block placeholder has no stored block to show in
      // its place.
      if (html.find("data-note-block-id") != std::string::npos)
        return fail(std::string(kShareBlockMissing));
      candidate.kind = "note";
      candidate.runs = markdown_to_share_runs(BQ_TRY(note_html_to_markdown(html)));
    } else if (item.kind == domain::kBookExcerptBlockType) {
      const auto payload =
          BQ_TRY(domain::parse_book_excerpt_payload(item.payload_json.value_or("")));
      // Excerpts with this role are left out of the card without an error, even though the block
      // exists.
      if (payload.source_role == domain::kReaderContextAnchorRole) continue;
      candidate.kind = "excerpt";
      candidate.runs = plain_share_runs(payload.excerpt_text);
      const auto chapter = present(payload.chapter_label, payload.locator_label);
      // An excerpt from the card's own book needs just its chapter, because the book is carried
      // once in the content. With another book, an unknown one or no card book, the label names
      // the source in full, as in "Other · Someone · Ch 2" against plain "Economy".
      if (!content.book || !payload.book_ref.book_uuid ||
          *payload.book_ref.book_uuid != content.book->uuid) {
        candidate.label = share_source_label(payload.book_ref.title_snapshot.value_or(""),
                                             payload.book_ref.author_snapshot, chapter);
      } else {
        candidate.label = chapter.value_or("");
      }
    } else if (item.kind == domain::kAiResponseBlockType) {
      const auto payload =
          BQ_TRY(domain::parse_ai_response_payload(item.payload_json.value_or("")));
      if (is_blank(payload.output_text)) continue;
      candidate.kind = "ai";
      candidate.runs = markdown_to_share_runs(payload.output_text);
      candidate.label = request.ai_label;
    } else {
      return fail(std::string(kShareUnsupportedContent));
    }
    if (has_visible_text(candidate.runs)) content.items.push_back(std::move(candidate));
  }
  return {};
}

Status read_content(db::Connection& conn, const ShareRequest& request, ShareContent& content) {
  if (request.kind == ShareKind::Highlight) {
    const auto highlight = BQ_TRY(db::get_book_highlight(conn, request.uuid));
    // A deleted highlight can still have a row, so a set deletion time counts the same as no row
    // at all.
    if (!highlight || highlight->deleted_at) return fail(std::string(kHighlightNoLongerExists));
    const auto book = BQ_TRY(db::get_book(conn, highlight->book_uuid));
    if (!book) return fail(std::string(kBookNoLongerExists));
    const bool simulation = BQ_TRY(book_simulation_setting(conn));
    content.book = share_book_from_book(*book, highlight->chapter_label, simulation);
    // The label stays empty because the chapter already sits in the content's book.
    content.items.push_back({plain_share_runs(highlight->text), "", "excerpt"});
    return {};
  }
  const auto detail = BQ_TRY(library::notes::get_note_or_fail(conn, request.uuid));
  if (detail.note.related_book_uuid) {
    const auto book = BQ_TRY(db::get_book(conn, *detail.note.related_book_uuid));
    // Unlike a highlight, a note outlives its book: when the row is gone the card has no book, and
    // its excerpts fall back to full source labels.
    if (book) {
      const bool simulation = BQ_TRY(book_simulation_setting(conn));
      content.book = share_book_from_book(*book, std::nullopt, simulation);
    }
  }
  BQ_CHECK(add_note_items(content, detail, request));
  content.title = detail.note.title.value_or("");
  return {};
}

}  // namespace

size_t grapheme_count(std::string_view text) {
  return domain::grapheme_ends(text, std::numeric_limits<size_t>::max()).size();
}

std::pair<std::string, bool> truncate_at_sentence(std::string_view text, size_t limit) {
  // Asking for one cluster beyond the limit is enough to tell whether the text is too long,
  // without splitting the rest of it.
  const std::vector<size_t> ends = domain::grapheme_ends(text, limit + 1);
  if (ends.size() <= limit) return {std::string(text), false};
  const size_t prefix_end = limit == 0 ? 0 : ends[limit - 1];
  const size_t window_clusters = std::min<size_t>(limit, 24);
  // Entries of ends are byte offsets just past each cluster. With a limit of 60 the window is 24
  // clusters and starts at ends[35], so clusters 37 to 60 are searched; with a limit of 5 the
  // window covers the whole prefix and starts at 0.
  const size_t window_start = limit - window_clusters == 0 ? 0 : ends[limit - window_clusters - 1];
  size_t cut = prefix_end;
  // A line break counts as a sentence end, and so does a full stop inside a number or an
  // abbreviation.
  static constexpr std::u32string_view kSentenceEnds = U"\n!.?\u3002\uFF01\uFF1F";
  // Steps back one code point at a time, so pos stays on a character boundary and marks the end of
  // the one tested. "Hi! there" with limit 5 starts at byte 5, passes "t" and the space, finds "!"
  // ending at byte 3 and gives "Hi!". Without a match the cut stays at the limit.
  for (size_t pos = prefix_end; pos > window_start;) {
    const Utf8Unit unit = decode_utf8_before(text.substr(0, pos), pos);
    if (kSentenceEnds.find(unit.code_point) != std::u32string_view::npos) {
      cut = pos;
      break;
    }
    pos -= unit.length;
  }
  return {std::string(trim_unicode_whitespace_end(text.substr(0, cut))), true};
}

std::string share_source_label(std::string_view title, const std::optional<std::string>& author,
                               const std::optional<std::string>& chapter) {
  std::vector<std::string> parts;
  for (const std::optional<std::string_view> part :
       {std::optional<std::string_view>(title),
        author ? std::optional<std::string_view>(*author) : std::nullopt,
        chapter ? std::optional<std::string_view>(*chapter) : std::nullopt}) {
    // Skipping blank parts keeps the separator from standing at an end or twice in a row.
    if (part && !is_blank(*part)) parts.push_back(truncate_at_sentence(*part, 100).first);
  }
  return fmt::format("{}", fmt::join(parts, " · "));
}

ShareBook share_book_from_book(const db::LibraryBook& book,
                               const std::optional<std::string>& chapter, bool book_simulation) {
  ShareBook out;
  out.uuid = book.uuid;
  out.title = truncate_at_sentence(book.title, 80).first;
  out.author = book.author ? truncate_at_sentence(*book.author, 80).first : std::string();
  out.chapter = chapter ? truncate_at_sentence(*chapter, 100).first : std::string();
  out.cover_path = book.cover_path;
  out.book_simulation = book_simulation;
  // Any other direction, or none, leaves the book left to right.
  out.rtl = book.page_progression_direction == "rtl";
  return out;
}

std::vector<ShareRun> plain_share_runs(std::string_view text) {
  return {ShareRun{std::string(text)}};
}

namespace {

// In a tight list the item's own line break is enough: "- x" ends with one "\n", while each item
// of a loose list ends with two, one from the paragraph and one from the item.
bool in_tight_item(cmark_node* paragraph) {
  cmark_node* item = cmark_node_parent(paragraph);
  if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
  cmark_node* list = cmark_node_parent(item);
  return list && cmark_node_get_list_tight(list);
}

}  // namespace

std::vector<ShareRun> markdown_to_share_runs(std::string_view text) {
  CmarkDocument document = parse_strikethrough_markdown(text);
  std::vector<ShareRun> runs;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool struck = false;
  // Text inside an image is its alternative text. While the depth is above zero emit drops every
  // piece, so neither the picture nor that text reaches the card.
  int image_depth = 0;
  const auto emit = [&](std::string_view piece) {
    if (image_depth > 0) return;
    runs.push_back({std::string(piece), bold, italic, underline, struck});
  };
  cmark_iter* iter = cmark_iter_new(document.get());
  cmark_event_type event;
  // cmark reports containers on entry and on exit but leaves such as text, code and breaks on
  // entry alone, so those cases emit once without testing the event.
  while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter);
    const bool entering = event == CMARK_EVENT_ENTER;
    const char* literal = cmark_node_get_literal(node);
    const std::string_view type = cmark_node_get_type_string(node);
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_HEADING:
        if (entering) {
          bold = true;
        } else {
          bold = false;
          emit("\n");
        }
        break;
      case CMARK_NODE_STRONG:
        bold = entering;
        break;
      case CMARK_NODE_EMPH:
        italic = entering;
        break;
      case CMARK_NODE_ITEM:
        if (entering) {
          // Items of numbered lists get the same bullet; their numbers are not kept.
          emit("• ");
        } else {
          emit("\n");
        }
        break;
      case CMARK_NODE_PARAGRAPH:
        // The paragraphs of a tight list item are not paragraphs to a reader.
        if (!entering && !in_tight_item(node)) emit("\n");
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        emit("\n");
        break;
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_CODE_BLOCK:
        if (literal) emit(literal);
        break;
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_HTML_INLINE: {
        // Raw HTML is not shown. Just the exact tags <u> and </u> have an effect, and the text
        // between them arrives as ordinary text nodes.
        const std::string_view html = literal ? trim_unicode_whitespace(literal) : "";
        if (html == "<u>") underline = true;
        if (html == "</u>") underline = false;
        break;
      }
      case CMARK_NODE_IMAGE:
        image_depth += entering ? 1 : -1;
        break;
      default:
        // The strikethrough node type is registered by an extension at run time and is no
        // constant, so it is matched by name instead of by a case label.
        if (type == "strikethrough") struck = entering;
        break;
    }
  }
  // The iterator has no owner that frees it, so the loop must not be left by a return. The
  // document has to outlive it.
  cmark_iter_free(iter);
  return runs;
}

Result<ShareContent> load_share_content(db::Connection& conn, const ShareRequest& request) {
  if (request.uuid.size() > kMaxUuidBytes || request.omitted_label.size() > kMaxLabelBytes ||
      request.ai_label.size() > kMaxLabelBytes) {
    return fail(std::string(kInvalidShareRequest));
  }
  ShareContent content;
  {
    // The inner scope ends the transaction before the text is trimmed. An early return from either
    // check leaves without a commit.
    auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kDeferred));
    BQ_CHECK(read_content(conn, request, content));
    BQ_CHECK(tx.commit());
  }
  // Tested after the read because blank items and skipped excerpts can leave a note that exists
  // with nothing to show.
  if (content.items.empty()) return fail(std::string(kNothingToShare));
  content.title = truncate_at_sentence(content.title, 60).first;
  content.omitted_label = request.omitted_label;
  content.omitted = false;
  return content;
}

}  // namespace bq::thought_export
