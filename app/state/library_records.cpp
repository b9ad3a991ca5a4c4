/*
 * Copies a highlight and its book's title and author into one list item; the values go by
 * position, so their order matters.
 */
#include "app/state/library_records.h"

namespace bq::app {

BookHighlightListItem highlight_list_item(const db::BookHighlightWithBook& row) {
  const db::BookHighlight& h = row.highlight;
  return {h.uuid,          h.book_uuid,  row.book_title, row.book_author,
          h.source_type,   h.source_id,  h.locator_json, h.cfi_range,
          h.text,          h.color,      h.style,        h.href,
          h.chapter_label, h.created_at, h.updated_at,   h.deleted_at};
}

}  // namespace bq::app
