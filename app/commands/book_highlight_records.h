// The reply of the highlight page: items keyed in the page's own order
// (times first, then the highlight with its book's title and author).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/state/library_records.h"
#include "core/json/record.h"
#include "core/library/books/highlight_page.h"

namespace bq::app::commands {

// The times first, then the rest of the highlight with its book, up to the
// times (two fields later in BookHighlightWithBook than in BookHighlight).
struct HighlightPageItem : db::BookHighlightWithBook {};
BQ_JSON_RECORD(
    HighlightPageItem, "HighlightPageItem",
    fields_of<db::BookHighlight, domain::kHighlightCreatedField>(&HighlightPageItem::highlight),
    fields_of<db::BookHighlightWithBook, 0, domain::kHighlightCreatedField + 2>())

using HighlightPageReply = CursorPage<HighlightPageItem>;
BQ_CURSOR_PAGE_RECORD(HighlightPageReply, "HighlightPageReply")

HighlightPageReply highlight_page_reply(const library::books::HighlightPage& page);

}  // namespace bq::app::commands
