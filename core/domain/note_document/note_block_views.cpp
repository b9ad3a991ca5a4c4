/*
 * Derives export items, reader markers, referenced uuids and the context of a reader question from
 * note content and payload JSON, changing none of it. When flattening, the content tokens decide
 * the order and the stored blocks supply the payloads. Payloads and locators that do not read
 * become empty results, while build_reader_ask_book_context reports a failed anchor write through
 * its Result. Uuids taken from payloads and locators go through collapsed_non_blank, so a blank
 * one counts as missing.
 */
#include "core/domain/note_document/note_block_views.h"

#include <map>

#include "core/domain/note_document/note_content.h"
#include "core/utils/text.h"

namespace bq::domain {

namespace {

// Folds "absent" and "blank" into none, so callers need one test before they fall back or give up.
std::optional<std::string> collapsed_non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return non_blank_text(*text);
}

// The payload read by its record and written back in canonical form; none
// when either step fails.
std::optional<std::string> canonical_payload(std::string_view block_type,
                                             std::string_view payload_json) {
  // Reading and rewriting drops keys the record does not define and writes absent optional ones as
  // null, so exported payloads have one shape however the row was stored.
  if (block_type == kAiResponseBlockType) {
    auto payload = parse_ai_response_payload(payload_json);
    if (!payload) return std::nullopt;
    auto text = write_ai_response_payload(*payload);
    if (!text) return std::nullopt;
    return *text;
  }
  if (block_type == kBookExcerptBlockType) {
    auto payload = parse_book_excerpt_payload(payload_json);
    if (!payload) return std::nullopt;
    auto text = write_book_excerpt_payload(*payload);
    if (!text) return std::nullopt;
    return *text;
  }
  // The caller turns this into an unsupported item, just as it does a known type whose payload
  // fails to read.
  return std::nullopt;
}

}  // namespace

// Driven by the content: a block that no token names is left out, and one named by two tokens
// appears twice.
std::vector<FlattenedNoteItem> flatten_note_blocks_for_export(
    std::string_view content, const std::vector<NoteListBlock>& blocks) {
  // The keys are views into the blocks and the values point at them, so `blocks` must stay
  // unchanged while the map is in use.
  std::map<std::string_view, const NoteListBlock*, std::less<>> by_uuid;
  // If two blocks share a uuid, the later one wins.
  for (const NoteListBlock& block : blocks) by_uuid.insert_or_assign(block.block_uuid, &block);
  std::vector<FlattenedNoteItem> items;
  for (const NoteContentToken& token : tokenize_note_content(content)) {
    // A token without an id takes the same path as one whose id matches no block; both become
    // paragraphs.
    auto found = token.block_id ? by_uuid.find(*token.block_id) : by_uuid.end();
    FlattenedNoteItem item;
    if (found == by_uuid.end()) {
      item.kind = "paragraph";
      item.html = token.html;
      item.text = html_to_plain_text(token.html);
      items.push_back(std::move(item));
      continue;
    }
    const NoteListBlock& block = *found->second;
    item.block_uuid = block.block_uuid;
    item.block_type = block.block_type;
    if (auto payload = canonical_payload(block.block_type, block.payload_json)) {
      item.kind = block.block_type;
      item.payload_json = std::move(*payload);
    } else {
      // block_type, set above, still holds the stored type, so a consumer can tell what was not
      // supported.
      item.kind = std::string(kUnsupportedBlockKind);
      item.payload_json = block.payload_json;
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::optional<NoteExcerptMarker> note_excerpt_marker(
    std::string_view note_uuid, std::string_view block_uuid, std::string_view payload_json,
    const std::optional<std::string>& related_book_uuid, std::string_view requested_book_uuid,
    int64_t created_at, int64_t updated_at) {
  auto payload = parse_book_excerpt_payload(payload_json);
  if (!payload) return std::nullopt;
  if (payload->source_role && *payload->source_role == kReaderContextAnchorRole) {
    return std::nullopt;
  }
  if (!payload->cfi_range) return std::nullopt;
  std::string cfi = collapse_whitespace(*payload->cfi_range);
  // Only the prefix is checked, not the rest of the CFI. A PDF range such as pdf-page:4 stops here
  // and gets no marker.
  if (cfi.size() < kCfiPrefix.size() || !cfi.starts_with(kCfiPrefix)) return std::nullopt;
  std::optional<std::string> book = collapsed_non_blank(payload->book_ref.book_uuid);
  // The note's book is used only when the excerpt names none. An excerpt from b1 in a note related
  // to b2 is therefore marked in b1 and not in b2.
  if (!book) book = collapsed_non_blank(related_book_uuid);
  if (!book || *book != requested_book_uuid) return std::nullopt;
  NoteExcerptMarker marker;
  marker.note_uuid = std::string(note_uuid);
  marker.block_uuid = std::string(block_uuid);
  marker.book_uuid = std::move(*book);
  marker.cfi_range = std::move(cfi);
  marker.highlight_uuid = collapsed_non_blank(payload->highlight_uuid);
  marker.created_at = created_at;
  marker.updated_at = updated_at;
  return marker;
}

// Takes no block type, unlike book_excerpt_book_uuid, so choosing which blocks to ask about is
// left to the caller.
std::optional<std::string> excerpt_payload_highlight_uuid(std::string_view payload_json) {
  auto payload = parse_book_excerpt_payload(payload_json);
  if (!payload) return std::nullopt;
  return collapsed_non_blank(payload->highlight_uuid);
}

std::optional<std::string> book_excerpt_book_uuid(std::string_view block_type,
                                                  std::string_view payload_json) {
  if (block_type != kBookExcerptBlockType) return std::nullopt;
  auto payload = parse_book_excerpt_payload(payload_json);
  if (!payload) return std::nullopt;
  return collapsed_non_blank(payload->book_ref.book_uuid);
}

std::optional<LocatorPayload> parse_locator_translation_fields(std::string_view locator_json) {
  auto locator = parse_locator_payload(locator_json);
  if (!locator) return std::nullopt;
  locator->translation_block_uuid = collapsed_non_blank(locator->translation_block_uuid);
  // Without a uuid the index and offsets are dropped as well: {"translation_block_index":3} reads,
  // but gives none.
  if (!locator->translation_block_uuid) return std::nullopt;
  return *locator;
}

BookExcerptPayload reader_context_anchor_payload(const ReaderAskBookContextInput& input) {
  BookExcerptPayload payload;
  payload.version = 1;
  payload.block_kind = std::string(kBookExcerptBlockType);
  payload.book_ref.link_state = std::string(kReaderContextAnchorRole);
  payload.book_ref.book_uuid = input.book.book_uuid;
  payload.book_ref.title_snapshot = input.book.title;
  payload.book_ref.author_snapshot = input.book.author;
  payload.cfi_range = input.cfi_range;
  payload.href = input.href;
  payload.chapter_label = input.chapter_label;
  // Only presence is tested, so an empty chapter label still wins over the href. With neither, the
  // label stays absent.
  payload.locator_label = input.chapter_label ? input.chapter_label : input.href;
  payload.search_hint = input.search_hint;
  payload.locator_json = input.locator_json;
  payload.source_role = std::string(kReaderContextAnchorRole);
  if (input.locator_json) {
    // A locator that gives no translation position leaves these four fields unset, but its text is
    // still kept in locator_json above.
    if (auto t = parse_locator_translation_fields(*input.locator_json)) {
      payload.translation_block_uuid = t->translation_block_uuid;
      payload.translation_block_index = t->translation_block_index;
      payload.translation_text_start_offset = t->translation_text_start_offset;
      payload.translation_text_end_offset = t->translation_text_end_offset;
    }
  }
  return payload;
}

Result<ReaderAskBookContext> build_reader_ask_book_context(const ReaderAskBookContextInput& input) {
  std::optional<LocatorPayload> translation;
  if (input.locator_json) translation = parse_locator_translation_fields(*input.locator_json);
  const bool lookup = input.follow_up_kind && *input.follow_up_kind == "lookup";
  // Lookup and footnote text is trimmed only at its ends, which keeps inner line breaks; other
  // screen text has its whitespace collapsed.
  const bool verbatim = lookup || (input.follow_up_kind && *input.follow_up_kind == "footnote");
  const std::string text = verbatim ? std::string(trim_unicode_whitespace(input.screen_text))
                                    : collapse_whitespace(input.screen_text);

  NoteDocumentContextSegment segment;
  // A lookup goes in as an AI response, while a footnote stays a book excerpt although it shares
  // the verbatim text.
  segment.kind = lookup ? std::string(kAiResponseBlockType) : std::string(kBookExcerptBlockType);
  segment.text = text;
  segment.book_title = input.book.title;
  segment.book_author = input.book.author;
  segment.book_uuid = input.book.book_uuid;
  segment.chapter_label = input.chapter_label;
  segment.href = input.href;
  segment.cfi_range = input.cfi_range;
  segment.locator_json = input.locator_json;
  // A given hint wins even when empty; otherwise the first 120 characters of the text are used.
  // This fallback reaches the segment only, since the anchor takes the hint just as it was given.
  segment.search_hint = input.search_hint ? *input.search_hint
                                          : std::string(utf8_prefix(text, kReaderSearchHintChars));
  // Takes the given hint and not the fallback above, so a lookup without one has no snapshot.
  if (lookup && input.search_hint) segment.source_snapshot = input.search_hint;
  if (translation) {
    segment.translation_block_uuid = translation->translation_block_uuid;
    segment.translation_block_index = translation->translation_block_index;
    segment.translation_text_start_offset = translation->translation_text_start_offset;
    segment.translation_text_end_offset = translation->translation_text_end_offset;
  }

  BookExcerptPayload anchor = reader_context_anchor_payload(input);
  // For other questions the anchor carries no excerpt text, and the screen text travels only in
  // the runtime segment.
  if (verbatim) anchor.excerpt_text = text;
  ReaderAskBookContext context;
  context.anchor_payload_json = BQ_TRY(write_book_excerpt_payload(anchor));
  context.runtime_context_segment = std::move(segment);
  return context;
}

}  // namespace bq::domain
