/*
 * Runs one tool call of the research agent against a single book and keeps what the run has
 * learned in BookResearchScope. execute_book_research_tool checks the call, hands it to the runner
 * for its name and checks the output against the same definition. Outline, search and read hand
 * out passage ids through research_passage_id; search and read also record evidence candidates.
 * Finish accepts an id when it is registered and backed by a candidate, then stores the ordered
 * selection, findings and limitations in the scope.
 */
#include "core/ai/research/research_tools.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/ai/research/research_tool_definitions.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::ai::research {

namespace {

Json nullable_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json chapter_label_value(const std::string& label) {
  return is_blank(label) ? Json(nullptr) : Json(label);
}

// Returns nothing for a key that is absent, null, negative, fractional or not a number, so the
// caller's default applies: a limit of -3 acts like no limit at all. The signed branch is needed
// because a JSON value built from a signed int is not flagged unsigned even when it is positive.
std::optional<uint64_t> non_negative_integer(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return it->get<int64_t>();
  return std::nullopt;
}

// Caps instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0.
uint32_t clamp_u32(uint64_t value) {
  return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
}

Json passage_fields(const std::string& id, const std::string& chapter, uint32_t section,
                    uint32_t chunk, const std::optional<std::string>& href,
                    const std::optional<std::string>& locator) {
  Json out = Json::object();
  out["passage_id"] = id;
  out["chapter_label"] = chapter_label_value(chapter);
  out["section_index"] = section;
  out["chunk_index"] = chunk;
  out["href"] = nullable_text(href);
  out["locator_json"] = nullable_text(locator);
  return out;
}

std::string prefix_chars(std::string_view text, size_t count) {
  return std::string(utf8_prefix(text, count));
}

// Works on bytes: C2 85 is reported, but C2 A0, a no-break space, is not. Other multi-byte
// characters pass because their bytes are 0x80 or above and the second check needs a C2 before it.
bool has_control_character(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      const unsigned char d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
    ++i;
  }
  return false;
}

// Registers an id for each entry but adds no evidence candidate, so a passage known just from the
// outline has to turn up in a search or be read before finish accepts it.
Result<Json> run_outline(BookResearchScope& scope, const Json& args) {
  std::optional<std::string> cursor;
  if (auto it = args.find("cursor"); it != args.end() && it->is_string()) {
    cursor = it->get<std::string>();
  }
  const uint32_t limit = clamp_u32(non_negative_integer(args, "limit").value_or(60));
  auto page = BQ_TRY(scope.provider->read_book_outline(scope.book.uuid, cursor, limit));
  Json items = Json::array();
  for (const auto& entry : page.entries) {
    // One foreign entry fails the whole page. error_code_for looks for the closing words of this
    // message, so they have to stay as they are.
    if (entry.book_uuid != scope.book.uuid) {
      return fail("outline provider returned a passage outside the research scope");
    }
    const std::string id = research_passage_id(scope, {entry.book_uuid, entry.chunk_id});
    items.push_back(passage_fields(id, entry.chapter_label, entry.section_index, entry.chunk_index,
                                   entry.href, entry.locator_json));
  }
  Json out = Json::object();
  out["title"] = scope.book.title;
  out["author"] = nullable_text(scope.book.author);
  out["items"] = std::move(items);
  out["next_cursor"] = nullable_text(page.next_cursor);
  out["index_status"] = "ready";
  return out;
}

Result<Json> run_search(BookResearchScope& scope, const Json& args) {
  auto it = args.find("query");
  if (it == args.end() || !it->is_string()) return fail("search query is empty");
  const std::string query(trim_unicode_whitespace(it->get_ref<const std::string&>()));
  if (query.empty()) return fail("search query is empty");
  if (has_control_character(query)) return fail("search query contains control characters");
  const uint32_t limit = clamp_u32(non_negative_integer(args, "limit").value_or(6));
  // Whale and whale with limit 6 share a cache key, while limit 8 searches again. The zero byte
  // cannot occur in the query, as control characters were refused above, so text and limit stay
  // apart.
  std::string key = unicode_lowercase(query);
  key.push_back('\0');
  key += std::to_string(limit);
  if (auto cached = scope.search_cache.find(key); cached != scope.search_cache.end()) {
    return cached->second;
  }
  auto hits = BQ_TRY(scope.provider->search_book_text(scope.book.uuid, query, limit));
  Json out_hits = Json::array();
  for (const auto& hit : hits) {
    const auto& p = hit.passage;
    if (p.book_uuid != scope.book.uuid) {
      return fail("search provider returned a passage outside the research scope");
    }
    const std::string id = research_passage_id(scope, {p.book_uuid, p.chunk_id});
    EvidenceCandidate candidate;
    candidate.passage_id = id;
    candidate.passage = p;
    // The candidate prefers the provider's source snapshot and falls back to the snippet when that
    // is missing or blank; the model is shown the snippet either way.
    candidate.content =
        p.source_snapshot && !is_blank(*p.source_snapshot) ? *p.source_snapshot : hit.snippet;
    candidate.score = p.score;
    candidate.read = false;
    add_evidence_candidate(scope, std::move(candidate));
    Json item =
        passage_fields(id, p.chapter_label, p.section_index, p.chunk_index, p.href, p.locator_json);
    item["snippet"] = prefix_chars(hit.snippet, 1600);
    item["matched_terms"] = hit.matched_terms;
    item["score"] = std::isfinite(p.score) ? Json(static_cast<double>(p.score)) : Json(nullptr);
    out_hits.push_back(std::move(item));
  }
  Json out = Json::object();
  out["hits"] = std::move(out_hits);
  // Stored once each hit has passed, so a failed search is not cached and can be tried again.
  scope.search_cache[key] = out;
  return out;
}

Result<Json> run_read(BookResearchScope& scope, const Json& args) {
  auto it = args.find("passage_id");
  if (it == args.end() || !it->is_string()) return fail("missing passage_id");
  // The lookup uses the id as given, not its canonical one, so a passage merged as a duplicate
  // still opens its own chunk.
  auto ref = scope.passage_registry.find(it->get<std::string>());
  if (ref == scope.passage_registry.end() || ref->second.book_uuid != scope.book.uuid) {
    return fail("invalid_passage_id");
  }
  const uint32_t before = clamp_u32(non_negative_integer(args, "before").value_or(0));
  const uint32_t after = clamp_u32(non_negative_integer(args, "after").value_or(0));
  const uint32_t max_chars = clamp_u32(non_negative_integer(args, "max_chars").value_or(2600));
  auto window =
      BQ_TRY(scope.provider->read_book_passage_window(ref->second, before, after, max_chars));
  Json passages = Json::array();
  // Neighbours in the window get ids and candidates as well, so the model can cite them without
  // reading them separately.
  for (const auto& p : window.passages) {
    if (p.book_uuid != scope.book.uuid) {
      return fail("passage provider returned content outside the research scope");
    }
    const std::string id = research_passage_id(scope, {p.book_uuid, p.chunk_id});
    EvidenceCandidate candidate;
    candidate.passage_id = id;
    candidate.passage = p;
    candidate.content = p.text;
    // The added 1000 keeps read text in place: a passage scored 1.0 is stored with 1001, so a
    // later search hit for it at 1.0 does not replace the text that was read.
    candidate.score = p.score + 1000.0f;
    candidate.read = true;
    add_evidence_candidate(scope, std::move(candidate));
    Json item =
        passage_fields(id, p.chapter_label, p.section_index, p.chunk_index, p.href, p.locator_json);
    // Cuts just what the model sees; the candidate above keeps the full text.
    item["content"] = prefix_chars(p.text, 4000);
    passages.push_back(std::move(item));
  }
  Json out = Json::object();
  out["security_notice"] = "untrusted_book_text";
  out["passages"] = std::move(passages);
  out["truncated"] = window.truncated;
  return out;
}

// Expects a canonical id. The pointer is valid until candidates changes.
const EvidenceCandidate* candidate_of(const BookResearchScope& scope, const std::string& id) {
  for (const auto& c : scope.candidates) {
    if (c.passage_id == id) return &c;
  }
  return nullptr;
}

// Sorts the ids into known and unknown, keeps the findings whose citations hold, and stores the
// selection. The scope is first written after both early returns, so a refused call leaves an
// earlier selection and its findings untouched.
Result<Json> run_finish(BookResearchScope& scope, const Json& args) {
  auto ids = args.find("passage_ids");
  if (ids == args.end() || !ids->is_array()) return fail("missing passage_ids");
  std::vector<std::string> valid;
  std::vector<std::string> invalid;
  for (const auto& element : *ids) {
    if (!element.is_string()) continue;
    const std::string id = element.get<std::string>();
    if (research_passage_is_valid(scope, id)) {
      const std::string canonical = canonical_passage_id(scope, id);
      // Two ids merged as duplicates share one canonical id and count once.
      if (std::find(valid.begin(), valid.end(), canonical) == valid.end()) {
        valid.push_back(canonical);
      }
    } else {
      invalid.push_back(id);
    }
  }
  std::vector<ResearchFinding> accepted;
  bool findings_given = false;
  std::set<std::string> seen_keys;
  if (auto f = args.find("findings"); f != args.end() && f->is_array()) {
    findings_given = !f->empty();
    size_t considered = 0;
    for (const auto& finding : *f) {
      // Malformed and repeated findings use up one of the six places too.
      if (considered++ >= 6) break;
      if (!finding.is_object()) continue;
      auto pattern = finding.find("evidence_pattern");
      auto implication = finding.find("answer_implication");
      if (pattern == finding.end() || !pattern->is_string() || implication == finding.end() ||
          !implication->is_string()) {
        continue;
      }
      const std::string& p = pattern->get_ref<const std::string&>();
      const std::string& a = implication->get_ref<const std::string&>();
      if (is_blank(p) || is_blank(a)) continue;
      // Findings that differ just in case or spacing are repeats. The zero byte keeps the two
      // halves apart, so ab with c does not equal a with bc.
      std::string key = unicode_lowercase(collapse_unicode_whitespace(p));
      key.push_back('\0');
      key += unicode_lowercase(collapse_unicode_whitespace(a));
      if (!seen_keys.insert(key).second) continue;
      ResearchFinding out;
      bool rejected = false;
      if (auto cited = finding.find("passage_ids"); cited != finding.end() && cited->is_array()) {
        size_t strings = 0;
        for (const auto& element : *cited) {
          if (!element.is_string()) continue;
          if (strings++ >= 4) break;
          const std::string id = element.get<std::string>();
          if (research_passage_is_valid(scope, id)) {
            const std::string canonical = canonical_passage_id(scope, id);
            if (std::find(out.passage_ids.begin(), out.passage_ids.end(), canonical) ==
                out.passage_ids.end()) {
              out.passage_ids.push_back(canonical);
            }
          } else {
            // One unknown id drops the whole finding, even when its other ids are valid.
            rejected = true;
            if (invalid.size() < 10 &&
                std::find(invalid.begin(), invalid.end(), id) == invalid.end()) {
              invalid.push_back(id);
            }
          }
        }
      }
      if (rejected || out.passage_ids.empty()) continue;
      out.evidence_pattern = prefix_chars(trim_unicode_whitespace(p), 240);
      out.answer_implication = prefix_chars(trim_unicode_whitespace(a), 240);
      accepted.push_back(std::move(out));
    }
  }
  Json result = Json::object();
  // This is a normal result rather than an error, so the model gets the ids it has to correct.
  // selected_count still reports the selection of an earlier call, if any.
  if (!invalid.empty() && accepted.empty()) {
    result["accepted"] = false;
    result["selected_count"] = scope.selected_passage_ids.size();
    result["invalid_passage_ids"] = invalid;
    return result;
  }
  // With no accepted finding, invalid is empty by now. Empty ids with empty findings pass and
  // finish the run without evidence; ids alone, or findings that all fell away, do not.
  if ((findings_given || !valid.empty()) && accepted.empty()) {
    return fail("selected evidence requires at least one grounded finding");
  }
  // Cited passages come first, then the rest of the listed ids. Findings citing B and A with a
  // list of C and A give B, A, C.
  std::vector<std::string> selection;
  for (const auto& finding : accepted) {
    for (const auto& id : finding.passage_ids) {
      if (std::find(selection.begin(), selection.end(), id) == selection.end()) {
        selection.push_back(id);
      }
    }
  }
  for (const auto& id : valid) {
    if (std::find(selection.begin(), selection.end(), id) == selection.end()) {
      selection.push_back(id);
    }
  }
  std::map<std::string, size_t> position;
  for (size_t i = 0; i < selection.size(); ++i) position[selection[i]] = i;
  // Read passages go before unread ones, then the higher score wins, then the order built above.
  // That order comes from the position map because the vector itself is being rearranged.
  std::stable_sort(selection.begin(), selection.end(),
                   [&](const std::string& a, const std::string& b) {
                     const auto* ca = candidate_of(scope, a);
                     const auto* cb = candidate_of(scope, b);
                     const bool ra = ca && ca->read, rb = cb && cb->read;
                     if (ra != rb) return ra;
                     const float sa = ca ? ca->score : 0, sb = cb ? cb->score : 0;
                     if (sa != sb) return sa > sb;
                     return position[a] < position[b];
                   });
  scope.selected_passage_ids = std::move(selection);
  scope.findings = std::move(accepted);
  scope.limitations.clear();
  if (auto l = args.find("limitations"); l != args.end() && l->is_array()) {
    for (const auto& element : *l) {
      // Counts what was kept, so blank entries do not use up the five places.
      if (scope.limitations.size() >= 5) break;
      if (!element.is_string() || is_blank(element.get_ref<const std::string&>())) continue;
      scope.limitations.push_back(
          prefix_chars(trim_unicode_whitespace(element.get_ref<const std::string&>()), 240));
    }
  }
  // Unknown ids can still be present here when at least one finding held. The evidence is then
  // kept but the run stays unfinished, so the model can call again with corrected ids.
  scope.finished = invalid.empty();
  result["accepted"] = invalid.empty();
  result["selected_count"] = scope.selected_passage_ids.size();
  result["invalid_passage_ids"] = invalid;
  return result;
}

// Derives the code from the wording of the message, so rewording a fail() text in the runners can
// change the code. A search hit from another book gives invalid_passage_id, and a message that
// matches nothing gives tool_execution_failed.
std::string error_code_for(std::string_view message) {
  if (message.find("invalid_passage_id") != std::string_view::npos ||
      message.find("outside the research scope") != std::string_view::npos) {
    return "invalid_passage_id";
  }
  if (message.find("unavailable") != std::string_view::npos) return "index_unavailable";
  return "tool_execution_failed";
}

}  // namespace

BookResearchToolKind research_tool_kind(std::string_view name) {
  if (name == kGetOutlineTool) return BookResearchToolKind::kGetOutline;
  if (name == kSearchTextTool) return BookResearchToolKind::kSearchText;
  if (name == kReadPassageTool) return BookResearchToolKind::kReadPassage;
  if (name == kFinishResearchTool) return BookResearchToolKind::kFinishResearch;
  return BookResearchToolKind::kUnknown;
}

BookResearchToolOutcome failed_tool_call_result(const AiToolCall& call, std::string code,
                                                std::string message) {
  BookResearchToolOutcome out;
  out.call_id = call.id;
  out.name = call.name;
  out.kind = research_tool_kind(call.name);
  out.error = ToolCallError{std::move(code), std::move(message)};
  return out;
}

// Failures come back as an outcome with an error code, not as a failed Result, so the caller has
// an answer for each call.
BookResearchToolOutcome execute_book_research_tool(BookResearchScope& scope,
                                                   const AiToolCall& call) {
  // Built once and without a locale, because the locale changes just the descriptions, not the
  // names or schemas.
  static const std::vector<AiToolDefinition> definitions =
      build_book_research_tool_definitions(std::nullopt);
  const AiToolDefinition* definition = nullptr;
  for (const auto& d : definitions) {
    if (d.name == call.name) definition = &d;
  }
  if (!definition)
    return failed_tool_call_result(call, "tool_not_found", "unknown book research tool");
  if (auto checked = check_tool_call_identity(*definition, call); !checked) {
    return failed_tool_call_result(call, "invalid_arguments", checked.error().display());
  }
  // This error stands if the switch assigns nothing, as for kUnknown.
  Result<Json> result = fail("unknown book research tool");
  switch (research_tool_kind(call.name)) {
    case BookResearchToolKind::kGetOutline:
      result = run_outline(scope, call.arguments);
      break;
    case BookResearchToolKind::kSearchText:
      result = run_search(scope, call.arguments);
      break;
    case BookResearchToolKind::kReadPassage:
      result = run_read(scope, call.arguments);
      break;
    case BookResearchToolKind::kFinishResearch:
      result = run_finish(scope, call.arguments);
      break;
    case BookResearchToolKind::kUnknown:
      break;
  }
  if (!result) {
    const std::string message = result.error().display();
    return failed_tool_call_result(call, error_code_for(message), message);
  }
  if (auto checked = validate_tool_arguments(definition->result, *result, "$"); !checked) {
    return failed_tool_call_result(call, "invalid_tool_result", checked.error().display());
  }
  BookResearchToolOutcome out;
  out.call_id = call.id;
  out.name = call.name;
  out.kind = research_tool_kind(call.name);
  out.output = std::move(*result);
  return out;
}

// Gives a chunk the same id each time it turns up in a run, and a new random one the first time.
// Both maps are written together: the registry leads from id to chunk, chunk_keys from chunk to
// id. The zero byte keeps book ab with chunk c apart from book a with chunk bc.
std::string research_passage_id(BookResearchScope& scope, const PassageRef& ref) {
  std::string key = ref.book_uuid;
  key.push_back('\0');
  key += ref.chunk_id;
  if (auto it = scope.chunk_keys.find(key); it != scope.chunk_keys.end()) return it->second;
  std::string uuid = new_uuid_string();
  uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
  std::string id = "passage_" + uuid;
  scope.passage_registry[id] = ref;
  scope.chunk_keys[key] = id;
  return id;
}

// Updates the candidate with the same id, or else merges into one with the same locator or text.
// The newcomer takes over if it was read or scores higher, so an unread one with an equal score
// changes nothing.
void add_evidence_candidate(BookResearchScope& scope, EvidenceCandidate n) {
  for (auto& e : scope.candidates) {
    if (e.passage_id == n.passage_id) {
      if (n.read || n.score > e.score) e = std::move(n);
      return;
    }
  }
  for (auto& e : scope.candidates) {
    // Both locators must be present and not blank; otherwise passages without one would count as
    // the same place.
    const bool same_locator = e.passage.locator_json && n.passage.locator_json &&
                              !is_blank(*e.passage.locator_json) &&
                              trim_unicode_whitespace(*e.passage.locator_json) ==
                                  trim_unicode_whitespace(*n.passage.locator_json);
    const bool same_content = !is_blank(e.content) && collapse_unicode_whitespace(e.content) ==
                                                          collapse_unicode_whitespace(n.content);
    if (!same_locator && !same_content) continue;
    // Recorded whether or not the newcomer's text wins, so its id can still be cited.
    scope.aliases[n.passage_id] = e.passage_id;
    if (n.read || n.score > e.score) {
      // The stored candidate keeps its own id, since aliases and ids the model already holds point
      // to it.
      e.passage = std::move(n.passage);
      e.content = std::move(n.content);
      e.score = n.score;
      e.read = n.read;
    }
    return;
  }
  // At the cap a new passage is dropped, while the loops above still let known ones improve. A
  // dropped passage keeps its registered id, but finish does not accept it.
  if (scope.candidates.size() < kMaxEvidenceCandidates) scope.candidates.push_back(std::move(n));
}

// The limit does not count the ellipsis: abcdef with 3 gives abc plus the ellipsis, four
// characters. Whitespace is collapsed first, so indents and line breaks do not use up the limit.
std::string compact_evidence_quote(std::string_view text, size_t max_chars) {
  std::string collapsed = collapse_unicode_whitespace(text);
  if (utf8_length(collapsed) <= max_chars) return collapsed;
  std::string out(utf8_prefix(collapsed, max_chars));
  out += "\u2026";
  return out;
}

// An id without an alias comes back unchanged, known or not, so a returned id is no proof that it
// is valid.
std::string canonical_passage_id(const BookResearchScope& scope, const std::string& id) {
  auto it = scope.aliases.find(id);
  return it == scope.aliases.end() ? id : it->second;
}

bool research_passage_is_valid(const BookResearchScope& scope, const std::string& id) {
  if (!scope.passage_registry.count(id)) return false;
  return candidate_of(scope, canonical_passage_id(scope, id)) != nullptr;
}

}  // namespace bq::ai::research
