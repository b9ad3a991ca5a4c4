// What a share card shows of one highlight or note: a title, items of
// styled text runs, the book it belongs to and the labels the card needs,
// read in one transaction. Also the text routines of the cards: cutting at
// a sentence end, source lines and Markdown as styled runs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/json/record.h"

namespace bq::thought_export {

inline constexpr std::string_view kInvalidShareRequest = "invalid share request";
inline constexpr std::string_view kHighlightNoLongerExists = "highlight no longer exists";
inline constexpr std::string_view kShareBlockMissing = "note block is missing";
inline constexpr std::string_view kShareUnsupportedContent = "unsupported note content";
inline constexpr std::string_view kNothingToShare = "nothing to share";

enum class ShareKind { Note, Highlight };
BQ_JSON_ENUM(ShareKind, "ShareKind", item(ShareKind::Note, "note", "Note"),
             item(ShareKind::Highlight, "highlight", "Highlight"))

struct ShareRequest {
  ShareKind kind = ShareKind::Note;
  std::string uuid;
  std::string omitted_label;
  std::string ai_label;
};
BQ_JSON_RECORD(ShareRequest, "ShareRequest", field("kind", &ShareRequest::kind),
               field("uuid", &ShareRequest::uuid),
               field("omitted_label", &ShareRequest::omitted_label),
               field("ai_label", &ShareRequest::ai_label))

struct ShareRun {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;

  bool operator==(const ShareRun&) const = default;
};

struct ShareItem {
  std::vector<ShareRun> runs;
  std::string label;
  std::string kind;  // "note", "ai" or "excerpt"

  bool operator==(const ShareItem&) const = default;
};

struct ShareBook {
  std::string uuid;
  std::string title;
  std::string author;
  std::string chapter;
  std::optional<std::string> cover_path;
  bool book_simulation = true;
  bool rtl = false;
};

struct ShareContent {
  std::string title;
  std::vector<ShareItem> items;
  std::string omitted_label;
  std::optional<ShareBook> book;
  bool omitted = false;
};

// The caller holds the connection; the reads run in one deferred transaction.
Result<ShareContent> load_share_content(db::Connection& conn, const ShareRequest& request);

ShareBook share_book_from_book(const db::LibraryBook& book,
                               const std::optional<std::string>& chapter, bool book_simulation);
std::vector<ShareRun> plain_share_runs(std::string_view text);
// CommonMark with strikethrough; one run per emitted piece, never merged.
std::vector<ShareRun> markdown_to_share_runs(std::string_view text);
// Title, author and chapter that are not blank, each cut to 100 clusters,
// joined with " · ".
std::string share_source_label(std::string_view title, const std::optional<std::string>& author,
                               const std::optional<std::string>& chapter);
// At most `limit` grapheme clusters, cut after the last sentence end in the
// last 24 of them when there is one, trailing white space removed; the flag
// says whether anything was cut.
std::pair<std::string, bool> truncate_at_sentence(std::string_view text, size_t limit);
size_t grapheme_count(std::string_view text);

}  // namespace bq::thought_export
