/*
 * Turns one stored note into the documents the search index keeps for it.
 * `build_note_search_documents` reads the note and its blocks, flattens title, content and block
 * texts into one content document, then walks the blocks again for one document per usable book
 * excerpt, so an excerpt can be found through both. A block whose payload does not parse adds no
 * text and no document, while a database error or a missing note fails the whole build.
 */
#include "core/services/search/note_index_documents.h"

#include <algorithm>

#include "core/db/rows/notes/note_block_rows.h"
#include "core/db/rows/notes/note_rows.h"
#include "core/domain/note_document/note_block_payloads.h"
#include "core/domain/note_document/note_content.h"
#include "core/services/search/book_index_documents.h"

namespace bq::services::search {

namespace {

using domain::collapse_whitespace;

constexpr std::string_view kSkippedPayloadKeys[] = {"status",      "stream_id",    "action_key",
                                                    "block_kind",  "error_text",   "link_state",
                                                    "source_text", "prompt_source"};
// Nesting deeper than this is not walked: payloads are our own records and
// never come near it.
constexpr int kMaxPayloadDepth = 64;

bool is_skipped_key(const std::optional<std::string>& key) {
  if (!key) return false;
  return std::find(std::begin(kSkippedPayloadKeys), std::end(kSkippedPayloadKeys), *key) !=
         std::end(kSkippedPayloadKeys);
}

void collect(const nlohmann::json& value, const std::optional<std::string>& key, int depth,
             std::vector<std::string>& out) {
  // The top value is at depth 0, so values down to depth 64 are visited and recursion stays
  // bounded whatever the payload holds.
  if (depth > kMaxPayloadDepth) return;
  if (value.is_string()) {
    if (!is_skipped_key(key)) out.push_back(value.get<std::string>());
  } else if (value.is_array()) {
    // Items inherit the key of their array, so strings in a list under "status" are skipped like a
    // single string there.
    for (const auto& item : value) collect(item, key, depth + 1, out);
  } else if (value.is_object()) {
    // Members bring their own key, so {"block_kind":{"inner":"kept"}} still yields "kept".
    // nlohmann::json iterates object keys in sorted order, which makes that the order of the
    // strings, not the order in which the payload was written.
    for (const auto& [k, v] : value.items()) collect(v, k, depth + 1, out);
  }
}

// A missing member, a member of another type and a payload that is no object all give an empty
// string, which the caller treats as a block without text.
std::string string_member(const nlohmann::json& payload, const char* key) {
  if (!payload.is_object()) return "";
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return "";
  return collapse_whitespace(it->get_ref<const std::string&>());
}

std::string block_text(const db::NoteBlock& block) {
  // With exceptions turned off, bad JSON comes back as a discarded value, so one broken block
  // cannot stop the note from being indexed.
  const nlohmann::json payload = nlohmann::json::parse(block.payload_json, nullptr, false);
  if (payload.is_discarded()) return "";
  if (block.block_type == "plain_text") return string_member(payload, "text");
  if (block.block_type == "book_excerpt") return string_member(payload, "excerpt_text");
  if (block.block_type == "ai_response") {
    auto ai = domain::ai_response_payload_from_json(payload);
    // While the prompt is being edited, neither it nor the output is indexed.
    if (!ai || ai->prompt_status == "editing") return "";
    return collapse_whitespace(ai->user_prompt + " " + ai->output_text);
  }
  // Any other block type falls back to all its payload strings, less those under the skipped keys.
  std::string joined;
  for (const auto& s : collect_payload_strings(payload, std::nullopt)) {
    const std::string c = collapse_whitespace(s);
    if (c.empty()) continue;
    if (!joined.empty()) joined.push_back(' ');
    joined += c;
  }
  return collapse_whitespace(joined);
}

}  // namespace

// `key` is the name that `value` itself stands under; with none given, a bare string at the top is
// kept.
std::vector<std::string> collect_payload_strings(const nlohmann::json& value,
                                                 const std::optional<std::string>& key) {
  std::vector<std::string> out;
  collect(value, key, 0, out);
  return out;
}

// Scanning byte by byte is sound for UTF-8, since the bytes of "<" and ">" do not occur inside a
// multi-byte character.
std::string strip_note_markup(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  bool in_tag = false;
  for (char c : html) {
    if (in_tag) {
      if (c == '>') in_tag = false;
      continue;
    }
    if (c == '<') {
      in_tag = true;
      continue;
    }
    if (c == '>') continue;
    out.push_back(c);
  }
  return out;
}

std::string build_note_locator_json(std::string_view book_uuid, uint32_t section_index,
                                    uint32_t chunk_index, std::string_view label,
                                    std::string_view text, std::string_view source_id) {
  nlohmann::json loc = nlohmann::json::object();
  const std::string snapshot = text_snapshot(text);
  loc["book_uuid"] = std::string(book_uuid);
  loc["chapter_label"] = collapse_whitespace(label);
  loc["chunk_index"] = chunk_index;
  loc["engine"] = "foliate";
  loc["href"] = nullptr;
  loc["search_hint"] = snapshot;
  loc["section_index"] = section_index;
  loc["source_id"] = std::string(source_id);
  loc["source_snapshot"] = snapshot;
  loc["target_kind"] = "locator";
  loc["version"] = 1;
  // The keys are written in sorted order, whatever the order of the assignments above. The
  // `replace` handler turns invalid UTF-8 into the replacement character, where the default
  // handler would throw.
  return loc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::vector<SearchIndexDocument>> build_note_search_documents(db::Connection& conn,
                                                                     std::string_view note_uuid) {
  const auto note = BQ_TRY(db::get_note_row(conn, note_uuid));
  // The lookup itself succeeded but found no row; a database error has already returned from the
  // line above.
  if (!note) return fail("note not found");
  const auto blocks = BQ_TRY(db::list_note_blocks(conn, note_uuid));

  const std::string content_text = collapse_whitespace(strip_note_markup(note->content));
  std::string block_texts;
  for (const auto& b : blocks) {
    const std::string t = block_text(b);
    if (t.empty()) continue;
    if (!block_texts.empty()) block_texts.push_back(' ');
    block_texts += t;
  }
  const std::string title = note->title.value_or("");
  // Absent parts leave stray separators: with no title and no content the string starts with two
  // spaces, which the collapse removes.
  const std::string note_text = collapse_whitespace(title + " " + content_text + " " + block_texts);
  const std::string uuid(note_uuid);
  const std::string owner = bq::search::note_owner_key(note_uuid);

  std::vector<SearchIndexDocument> docs;
  // A note with no text at all gets no content document.
  if (!note_text.empty()) {
    SearchIndexDocument d;
    d.doc_id = "note:" + uuid + ":content";
    d.owner_key = owner;
    d.source_kind = bq::search::SourceKind::kNoteContent;
    d.book_uuid = note->related_book_uuid.value_or("");
    d.note_uuid = uuid;
    d.chapter_title = collapse_whitespace(title);
    d.content = note_text;
    d.locator_json = build_note_locator_json(d.book_uuid, 0, 0, title, note_text, uuid);
    d.source_snapshot = text_snapshot(note_text);
    docs.push_back(std::move(d));
  }

  // Counts only the excerpts that get a document and serves as both section and chunk index: if
  // the first two of three excerpts are skipped, the third is number 0.
  uint32_t excerpt = 0;
  for (const auto& b : blocks) {
    if (b.block_type != "book_excerpt") continue;
    auto payload = domain::parse_book_excerpt_payload(b.payload_json);
    if (!payload) continue;
    // An excerpt skipped here or for want of a book still has its text in the content document,
    // through `block_text`.
    if (payload->source_role == "reader_context_anchor") continue;
    if (!payload->book_ref.book_uuid) continue;
    std::string text = collapse_whitespace(payload->excerpt_text);
    if (text.empty()) continue;
    const std::string label = payload->locator_label.value_or("");
    SearchIndexDocument d;
    d.doc_id = "note:" + uuid + ":excerpt:" + b.block_uuid;
    d.owner_key = owner;
    d.source_kind = bq::search::SourceKind::kNoteExcerpt;
    d.book_uuid = *payload->book_ref.book_uuid;
    d.note_uuid = uuid;
    d.section_index = d.chunk_index = excerpt;
    d.chapter_title = collapse_whitespace(label);
    d.content = std::move(text);
    d.locator_json = build_note_locator_json(*payload->book_ref.book_uuid, excerpt, excerpt, label,
                                             payload->excerpt_text, b.block_uuid);
    // The excerpt's snapshot keeps its original spacing, while `content` holds the collapsed text.
    d.source_snapshot = payload->excerpt_text;
    docs.push_back(std::move(d));
    ++excerpt;
  }
  return docs;
}

}  // namespace bq::services::search
