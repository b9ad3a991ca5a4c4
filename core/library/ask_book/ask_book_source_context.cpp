/*
 * Turns the stored JSON of a source-context message into a view, and writes such messages into a
 * thread. The view builder merges two sources, the anchor payload and the runtime context segment,
 * preferring the anchor where both hold the same kind of field. Unreadable JSON only leaves view
 * fields absent, while the append path fails on it. The append stores its payload under the keys
 * that the view builder reads, so the two must change together.
 */
#include "core/library/ask_book/ask_book_source_context.h"

#include "core/db/rows/ai/ask_book_rows.h"
#include "core/domain/note_document/book_excerpt_payload.h"
#include "core/json/text_format.h"
#include "core/utils/text.h"

namespace bq::library::ask_book {

namespace {

// Present and not blank, trimmed.
std::optional<std::string> counted(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return trimmed_or_none(std::string_view(*text));
}

// Argument order is the priority: once a candidate counts, the later ones are not evaluated. Given
// absent, "  ", " A " and "B", the result is "A".
template <class... T>
std::optional<std::string> first_counted(const T&... candidates) {
  std::optional<std::string> out;
  ((out ? void() : void(out = counted(candidates))), ...);
  return out;
}

// A member that is a string, trimmed and not blank.
std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return trimmed_or_none(std::string_view(it->get_ref<const std::string&>()));
}

}  // namespace

std::optional<domain::NoteDocumentContextSegment> read_runtime_context_segment(
    const nlohmann::json& value) {
  // Bounded: each step goes one level into the value, or parses a string once.
  const nlohmann::json* current = &value;
  nlohmann::json parsed;
  for (int depth = 0; depth < 64; ++depth) {
    // contains() has to come first, because operator[] on a const object is undefined for an
    // absent key. If an object has both wrapper keys, "runtime_context" is followed.
    if (current->is_object() && current->contains("runtime_context")) {
      current = &(*current)["runtime_context"];
      continue;
    }
    if (current->is_object() && current->contains("runtime_context_segment")) {
      current = &(*current)["runtime_context_segment"];
      continue;
    }
    if (current->is_string()) {
      // Parsed into a separate value because current may already point into parsed. Assigning to
      // parsed destroys the old tree, so current is re-aimed straight after the move.
      nlohmann::json next = nlohmann::json::parse(current->get<std::string>(), nullptr, false);
      if (next.is_discarded()) return std::nullopt;
      parsed = std::move(next);
      current = &parsed;
      continue;
    }
    auto segment = json::read_value<domain::NoteDocumentContextSegment>(*current);
    if (!segment) return std::nullopt;
    return std::move(*segment);
  }
  // Reached when 64 steps still end on a wrapper or a string; such a value counts as having no
  // segment.
  return std::nullopt;
}

AskBookSourceContextView build_source_context_view(std::string_view role, std::string_view content,
                                                   std::string_view payload_json) {
  AskBookSourceContextView view;
  if (role != "source_context") return view;
  view.is_source_context = true;
  std::optional<std::string> anchor_text;
  std::optional<domain::BookExcerptPayload> anchor;
  std::optional<domain::NoteDocumentContextSegment> segment;
  // Parsing without exceptions gives a discarded value for bad text. That is not an object, so the
  // view then rests on the content alone.
  const nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (payload.is_object()) {
    anchor_text = string_member(payload, "anchor_payload_json");
    if (anchor_text) {
      auto parsed = domain::parse_book_excerpt_payload(*anchor_text);
      if (parsed) anchor = std::move(*parsed);
    }
    if (auto it = payload.find("runtime_context_segment"); it != payload.end()) {
      segment = read_runtime_context_segment(*it);
    }
    // The wrapped form is tried only if the direct key is absent or gave no readable segment.
    if (!segment) {
      if (auto it = payload.find("runtime_context"); it != payload.end()) {
        segment = read_runtime_context_segment(*it);
      }
    }
  }
  const std::optional<std::string> none;
  const std::optional<std::string> content_text{std::string(content)};
  // The conditional makes a temporary here, which the const reference keeps alive to the end of
  // the function. The neighbouring references may point straight into anchor and segment, so
  // neither may be moved from while they are in use.
  const auto& a_excerpt = anchor ? std::optional<std::string>(anchor->excerpt_text) : none;
  const auto& a_title = anchor ? anchor->book_ref.title_snapshot : none;
  const auto& a_cfi = anchor ? anchor->cfi_range : none;
  const auto& a_href = anchor ? anchor->href : none;
  const auto& a_locator = anchor ? anchor->locator_json : none;
  const std::optional<std::string> s_text =
      segment ? std::optional<std::string>(segment->text) : none;
  const auto& s_title = segment ? segment->book_title : none;
  const auto& s_cfi = segment ? segment->cfi_range : none;
  const auto& s_href = segment ? segment->href : none;
  const auto& s_locator = segment ? segment->locator_json : none;

  view.text = first_counted(a_excerpt, content_text, s_text, a_title, s_title);
  view.title = first_counted(a_title, s_title);
  // The kind of target outranks its source: a cfi from either side beats an href from either side.
  // An anchor with only an href and a segment with a cfi therefore give "cfi" with the segment's
  // value.
  if (auto v = counted(a_cfi)) {
    view.target_kind = "cfi", view.target_value = v;
  } else if (auto v = counted(s_cfi)) {
    view.target_kind = "cfi", view.target_value = v;
  } else if (auto v = counted(a_href)) {
    view.target_kind = "href", view.target_value = v;
  } else if (auto v = counted(s_href)) {
    view.target_kind = "href", view.target_value = v;
  }
  view.locator_json = first_counted(a_locator, s_locator);
  view.shows_text = anchor && counted(a_excerpt).has_value();
  // shows_text is true only with an anchor present, which makes the dereference valid. An anchor
  // without a source_role still marks the source.
  view.marks_source =
      view.shows_text && (!anchor->source_role || *anchor->source_role != "reader_context_anchor");
  view.anchor_payload_json = anchor_text;
  // Moved last, since the s_ references above may look into this segment.
  view.runtime_context_segment = std::move(segment);
  return view;
}

AskBookMessageView view_of_message(AskBookMessage message) {
  AskBookMessageView view;
  // Built before the move below, because the builder reads the message's own strings.
  view.source_context_view =
      build_source_context_view(message.role, message.content, message.payload_json);
  view.message = std::move(message);
  return view;
}

AskBookThreadDetailView attach_source_context_views(AskBookThreadDetail detail) {
  AskBookThreadDetailView out;
  out.thread = std::move(detail.thread);
  out.messages.reserve(detail.messages.size());
  for (auto& message : detail.messages) out.messages.push_back(view_of_message(std::move(message)));
  return out;
}

Result<Changed<AskBookMessage>> ask_book_append_source_context(
    db::Connection& conn, std::string_view thread_uuid,
    const AskBookSourceContextInputCommand& input, int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  auto thread = BQ_TRY(ask_book_get_live_thread(conn, thread_uuid));
  if (!thread) return fail(std::string(kThreadNotFound));
  std::optional<std::string> message_uuid;
  if (input.message_uuid) message_uuid = trimmed_or_none(std::string_view(*input.message_uuid));
  const std::string anchor_text =
      BQ_TRY(normalize_json_object_text(input.anchor_payload_json, "anchor_payload_json"));
  const std::string context_text =
      BQ_TRY(normalize_json_object_text(input.context_json, "context_json"));
  // The context may arrive wrapped or as nested JSON strings. Storing the segment that was read,
  // not the input, leaves it directly under its key for later readers.
  auto segment = read_runtime_context_segment(nlohmann::json::parse(context_text, nullptr, false));
  if (!segment) return fail("invalid source context json");

  nlohmann::json payload = nlohmann::json::object();
  payload["anchor_payload_json"] = anchor_text;
  payload["kind"] = "ask_book_source_context";
  payload["role"] = "source_context";
  payload["runtime_context_segment"] = nlohmann::json::parse(json::write(*segment));
  payload["version"] = 1;

  const nlohmann::json anchor = nlohmann::json::parse(anchor_text, nullptr, false);
  // Content falls back from the excerpt to the segment text, then to the book title. If all are
  // blank an empty string is stored, with no error.
  std::optional<std::string> content = string_member(anchor, "excerpt_text");
  if (!content) content = trimmed_or_none(std::string_view(segment->text));
  if (!content && anchor.is_object() && anchor.contains("book_ref")) {
    content = string_member(anchor["book_ref"], "title_snapshot");
  }

  db::NewAskBookMessage row;
  row.message_uuid = message_uuid;
  row.role = "source_context";
  row.content = content.value_or("");
  row.payload_json = json::write_json(payload);
  // The row and the thread share the stamp at, while the profile and sync calls take the caller's
  // now.
  const int64_t at = BQ_TRY(db::ask_book_change_stamp(conn, thread_uuid, now));
  const std::string uuid = BQ_TRY(db::insert_ask_book_message_row(conn, thread_uuid, row, at));
  BQ_CHECK(db::touch_ask_book_thread(conn, thread_uuid, at));
  BQ_CHECK(ask_book_refresh_thread_profile(conn, thread_uuid, now));
  auto stored = BQ_TRY(db::get_ask_book_message_row(conn, uuid));
  if (!stored) return fail("ask book source context not found after insert");
  BQ_CHECK(ask_book_push_sync_change(conn, thread_uuid, {uuid}, now));
  BQ_CHECK(tx.commit());
  return Changed<AskBookMessage>{std::move(*stored), ask_book_thread_change_batch(*thread)};
}

}  // namespace bq::library::ask_book
