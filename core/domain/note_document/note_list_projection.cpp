/*
 * Builds the short preview of a note for a list: two hashes that tell whether it changed, and a
 * limited number of nodes for its paragraphs, AI answers and book excerpts. A rich note is split
 * into tokens, and each token becomes a node or is skipped, with block rows looked up by id in a
 * state shared across the note. Other notes, and rich notes that yield no node, fall back to one
 * plain text paragraph. Texts over the limit are cut by cluster, with separate cutters for HTML
 * and markdown that close whatever formatting is still open.
 */
#include "core/domain/note_document/note_list_projection.h"


#include <array>
#include <map>
#include <unordered_map>

#include "core/domain/note_document/note_block_payloads.h"
#include "core/domain/note_document/note_content.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::domain {

namespace {

// The tags start each digest, so the same bytes hashed for two purposes give different results.
// Changing one changes every hash made with it, and the paragraph tag also feeds node ids.
constexpr std::string_view kSourceTag = "note-list-source-v1";
constexpr std::string_view kPreviewTag = "note-list-preview-v1";
constexpr std::string_view kParagraphTag = "note-list-paragraph-v1";
constexpr std::string_view kCutMarker = "...";

// The zero byte in front of each field marks where it starts. Without it the fields "ab" and "c"
// would feed the digest the same bytes as "a" and "bc".
void update_field(Sha256& digest, std::string_view bytes) {
  static constexpr char kZero = '\0';
  digest.update(std::string_view(&kZero, 1));
  digest.update(bytes);
}

// Walks the extended grapheme clusters of one text from any position.
class GraphemeWalker {
 public:
  explicit GraphemeWalker(std::string_view text) : text_(text), cursor_(text) {}

  // The end of the cluster that starts at `pos` (pos < size).
  size_t next_end(size_t pos) {
    // When the cursor has no answer, the walk goes on by single code points, so a cut is still
    // made, if less exactly.
    if (const std::optional<size_t> end = cursor_.next_end(pos)) return *end;
    return pos + decode_utf8_at(text_, pos).length;
  }

 private:
  std::string_view text_;
  GraphemeCursor cursor_;
};

// Stops counting at `cap`. Callers pass the limit plus one, which is enough to tell a fitting text
// from a longer one without walking all of it.
size_t grapheme_count_upto(std::string_view text, size_t cap) {
  return grapheme_ends(text, cap).size();
}

// Puts back the escapes that decoding removed, so text such as "<b>" cannot turn into a tag in the
// preview. Quotes are left alone, because the result stands between tags and not in an attribute.
void append_escaped(std::string& out, std::string_view cluster) {
  for (char c : cluster) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The preview's name for a tag, "br" for a line break, empty for a tag the
// preview drops.
std::string_view mapped_tag(std::string_view name) {
  // Names have to arrive in lower case. Several spellings share one result so that "<b>" and
  // "</strong>" count as a pair.
  if (name == "b" || name == "strong") return "strong";
  if (name == "i" || name == "em") return "em";
  if (name == "u") return "u";
  if (name == "s" || name == "del" || name == "strike") return "s";
  if (name == "br") return "br";
  return {};
}

std::optional<std::string> label_text(const std::optional<std::string>& text) {
  // A blank text gives no label at all, which lets the caller try another source.
  if (!text || is_blank(*text)) return std::nullopt;
  return truncate_graphemes(*text, kNoteListLabelLimit);
}

// Lives for one projection. The map holds pointers into the caller's block list, which must not
// change meanwhile, and `occurrences` counts how often each paragraph fingerprint has been seen so
// far.
struct ProjectionState {
  std::map<std::string, const NoteListBlock*, std::less<>> blocks;
  bool pending = false;
  std::unordered_map<std::string, size_t> occurrences;
};

std::optional<NoteListNode> paragraph_node(const NoteContentToken& token, ProjectionState& state) {
  const std::string plain = html_to_plain_text(token.html);
  // A paragraph with no visible text makes no node, and leaving before the counter means it takes
  // no number either.
  if (plain.empty()) return std::nullopt;
  const std::string fingerprint = note_paragraph_fingerprint(token.html);
  // The old count is used and then raised, so two equal paragraphs end in ":0" and ":1" and their
  // ids stay distinct.
  const size_t n = state.occurrences[fingerprint]++;
  NoteListNode node;
  node.id = "paragraph:" + fingerprint + ":" + std::to_string(n);
  node.kind = "paragraph";
  node.state = "ready";
  node.text_format = "inline_html";
  // The length is measured on the visible text, so tags and entity spelling do not count. A
  // paragraph that fits keeps its stored HTML unchanged, without the tag clean-up the cutter does.
  node.text = grapheme_count_upto(plain, kNoteListTextLimit + 1) <= kNoteListTextLimit
                  ? token.html
                  : preview_html_truncation(token.html);
  return node;
}

std::optional<NoteListNode> ai_response_node(const NoteListBlock& block) {
  auto payload = parse_ai_response_payload(block.payload_json);
  if (!payload) return std::nullopt;
  const std::string text = collapse_whitespace(payload->output_text);
  if (text.empty()) return std::nullopt;
  NoteListNode node;
  node.id = block.block_uuid;
  node.kind = std::string(kAiResponseBlockType);
  node.state = "ready";
  node.text_format = "markdown";
  // Both branches use the collapsed text, so line breaks of the markdown are already single spaces
  // here.
  node.text = grapheme_count_upto(text, kNoteListTextLimit + 1) <= kNoteListTextLimit
                  ? text
                  : preview_markdown_truncation(text);
  node.label = label_text(payload->prompt_label);
  // The prompt label comes first. The user's own prompt steps in when that label is missing or
  // blank, and if both are blank the node has no label.
  if (!node.label && !is_blank(payload->user_prompt)) {
    node.label = truncate_graphemes(payload->user_prompt, kNoteListLabelLimit);
  }
  return node;
}

std::optional<NoteListNode> book_excerpt_node(const NoteListBlock& block) {
  auto payload = parse_book_excerpt_payload(block.payload_json);
  if (!payload) return std::nullopt;
  // Such an excerpt serves as an anchor for a question asked while reading and is left out of the
  // list.
  if (payload->source_role && *payload->source_role == kReaderContextAnchorRole) {
    return std::nullopt;
  }
  if (collapse_whitespace(payload->excerpt_text).empty()) return std::nullopt;
  NoteListNode node;
  node.id = block.block_uuid;
  node.kind = std::string(kBookExcerptBlockType);
  node.state = "ready";
  node.text_format = "plain";
  // Needs no length check beforehand: the call collapses the text and adds dots only if it has to
  // cut.
  node.text = truncate_graphemes(payload->excerpt_text, kNoteListTextLimit);
  node.label = label_text(payload->book_ref.title_snapshot);
  if (payload->line_color) node.line_color = non_blank_text(*payload->line_color);
  if (payload->book_ref.book_uuid)
    node.source_book_uuid = non_blank_text(*payload->book_ref.book_uuid);
  node.chapter_label = label_text(payload->chapter_label);
  return node;
}

std::optional<NoteListNode> project_note_preview(const NoteContentToken& token,
                                                 ProjectionState& state) {
  if (!token.is_block()) return paragraph_node(token, state);
  // An element that has an id but no row can give no content of its own.
  auto found = state.blocks.find(*token.block_id);
  if (found == state.blocks.end()) {
    if (!state.pending || !token.block_type) return std::nullopt;
    const bool ai = *token.block_type == kAiResponseBlockType;
    if (!ai && *token.block_type != kBookExcerptBlockType) return std::nullopt;
    NoteListNode node;
    node.id = *token.block_id;
    node.kind = ai ? "pending_ai_response" : "pending_book_excerpt";
    node.state = "pending";
    node.text_format = "plain";
    return node;
  }
  const NoteListBlock& block = *found->second;
  // The placeholder and the row have to agree on the type. The export view differs here: there the
  // row's type wins.
  if (!token.block_type || *token.block_type != block.block_type) return std::nullopt;
  if (block.block_type == kAiResponseBlockType) return ai_response_node(block);
  if (block.block_type == kBookExcerptBlockType) return book_excerpt_node(block);
  return std::nullopt;
}

}  // namespace

std::string note_paragraph_fingerprint(std::string_view html) {
  Sha256 digest;
  digest.update(kParagraphTag);
  // Hashes the stored HTML, not the visible text, so a change of markup alone gives the paragraph
  // a new id.
  update_field(digest, html);
  return digest.finish_hex();
}

NoteListItem project_note_list_item(std::string_view note_type, std::string_view content,
                                    const std::vector<NoteListBlock>& blocks, bool pending) {
  NoteListItem item;
  {
    // Covers the note's type and content only, so it stays the same when just a block row changes.
    Sha256 digest;
    digest.update(kSourceTag);
    update_field(digest, note_type);
    update_field(digest, content);
    item.source_revision = digest.finish_hex();
  }
  {
    // Also covers the block rows, in the order given, so the same rows in another order give
    // another revision. The `pending` flag is in neither hash.
    Sha256 digest;
    digest.update(kPreviewTag);
    update_field(digest, note_type);
    update_field(digest, content);
    for (const NoteListBlock& block : blocks) {
      update_field(digest, block.block_uuid);
      update_field(digest, block.block_type);
      std::array<char, 8> le{};
      const auto value = static_cast<uint64_t>(block.updated_at);
      // Writes the time as eight bytes, lowest first, whatever the byte order of the machine: 258
      // becomes 02 01 followed by six zero bytes.
      for (size_t i = 0; i < le.size(); ++i) le[i] = static_cast<char>((value >> (8 * i)) & 0xff);
      update_field(digest, std::string_view(le.data(), le.size()));
      update_field(digest, block.payload_json);
    }
    item.revision = digest.finish_hex();
  }
  if (note_type == kRichNoteType) {
    ProjectionState state;
    state.pending = pending;
    // If two rows share a uuid, the later one is used.
    for (const NoteListBlock& block : blocks)
      state.blocks.insert_or_assign(block.block_uuid, &block);
    for (const NoteContentToken& token : tokenize_note_content(content)) {
      // The limit counts nodes made, not tokens read, so skipped elements do not use it up.
      if (item.nodes.size() >= kNoteListNodeLimit) break;
      if (auto node = project_note_preview(token, state)) item.nodes.push_back(std::move(*node));
    }
  }
  // Reached by every note of another type, and by rich notes whose elements were all skipped. If
  // there is no visible text either, the item keeps an empty node list.
  if (item.nodes.empty()) {
    const std::string plain = html_to_plain_text(content);
    if (!plain.empty()) {
      NoteListNode node;
      // Has the same form as the id of a first paragraph, but the hash covers the whole content.
      node.id = "paragraph:" + note_paragraph_fingerprint(content) + ":0";
      node.kind = "paragraph";
      node.state = "ready";
      node.text_format = "plain";
      node.text = truncate_graphemes(plain, kNoteListTextLimit);
      item.nodes.push_back(std::move(node));
    }
  }
  item.phase = "ready";
  // One pending node makes the whole item pending. An item without nodes is ready.
  for (const NoteListNode& node : item.nodes) {
    if (node.state == "pending") item.phase = "pending";
  }
  return item;
}

// Meant for text already known to be too long, since the dots are added in any case. With a limit
// of 1, "<b>ab</b>" would give "<strong>a...</strong>".
std::string preview_html_truncation(std::string_view html) {
  std::string out;
  std::vector<std::string_view> open;
  size_t emitted = 0;
  size_t pos = 0;
  while (pos < html.size() && emitted < kNoteListTextLimit) {
    if (html[pos] == '<') {
      const size_t close = html.find('>', pos + 1);
      // A "<" without a ">" ends the preview at this point, because the rest cannot be told apart
      // from a tag.
      if (close == std::string_view::npos) break;
      std::string_view inner = trim_unicode_whitespace(html.substr(pos + 1, close - pos - 1));
      pos = close + 1;
      // Noted before the slashes are stripped below, which also turn "br/" into "br".
      const bool closing = !inner.empty() && inner.front() == '/';
      while (!inner.empty() && inner.front() == '/') inner.remove_prefix(1);
      while (!inner.empty() && inner.back() == '/') inner.remove_suffix(1);
      size_t start = 0;
      while (start < inner.size() && is_ascii_space(inner[start])) ++start;
      size_t end = start;
      while (end < inner.size() && !is_ascii_space(inner[end])) ++end;
      // The name ends at the first white space, so attributes are never copied to the output.
      const std::string name = ascii_lower(inner.substr(start, end - start));
      const std::string_view mapped = mapped_tag(name);
      // An unknown tag vanishes, but the text inside it is still copied.
      if (mapped.empty()) continue;
      if (mapped == "br") {
        out += "<br>";
        // A line break uses up one unit of the limit, so a run of breaks cannot grow the preview
        // without bound.
        ++emitted;
      } else if (closing) {
        // An end tag is written only if it closes the innermost open one. For "<b><i>x</b>" the
        // "</b>" is skipped and both tags are closed at the end, which keeps the output well
        // nested.
        if (!open.empty() && open.back() == mapped) {
          out += "</";
          out += mapped;
          out += '>';
          open.pop_back();
        }
      } else {
        out += '<';
        out += mapped;
        out += '>';
        // The view points at a literal in mapped_tag, not at `name`, so it stays valid after this
        // round.
        open.push_back(mapped);
      }
      continue;
    }
    size_t next = html.find('<', pos);
    if (next == std::string_view::npos) next = html.size();
    // Decoding comes before counting, so "&lt;b" counts as two clusters and is written back as
    // "&lt;b". Each run between tags is walked on its own, so no cluster reaches across a tag.
    const std::string run = decode_html_entities(html.substr(pos, next - pos));
    pos = next;
    GraphemeWalker walker(run);
    for (size_t at = 0; at < run.size() && emitted < kNoteListTextLimit;) {
      const size_t end = walker.next_end(at);
      append_escaped(out, std::string_view(run).substr(at, end - at));
      ++emitted;
      at = end;
    }
  }
  // The dots go inside the formatting that is still open, and the end tags follow from the
  // innermost outwards.
  out += kCutMarker;
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    out += "</";
    out += *it;
    out += '>';
  }
  return out;
}

std::string preview_markdown_truncation(std::string_view text) {
  std::string out;
  std::vector<std::string_view> open;
  size_t emitted = 0;
  size_t pos = 0;
  GraphemeWalker walker(text);
  while (pos < text.size()) {
    std::string_view marker;
    const std::string_view rest = text.substr(pos);
    // The two-character markers are tested first, since otherwise "**" would be read as two
    // separate "*".
    if (rest.size() >= 2 &&
        (rest.starts_with("**") || rest.starts_with("__") || rest.starts_with("~~"))) {
      marker = rest.substr(0, 2);
    } else if (rest.front() == '*' || rest.front() == '_' || rest.front() == '`') {
      marker = rest.substr(0, 1);
    }
    if (!marker.empty()) {
      out += marker;
      // The same marker closes if it is the innermost open one; any other marker opens a new
      // level.
      if (!open.empty() && open.back() == marker) {
        open.pop_back();
      } else {
        open.push_back(marker);
      }
      pos += marker.size();
      continue;
    }
    // Tested after the markers, so a closing marker right behind the last allowed character is
    // still copied. Markers themselves never count towards the limit.
    if (emitted >= kNoteListTextLimit) break;
    const size_t end = walker.next_end(pos);
    out += text.substr(pos, end - pos);
    ++emitted;
    pos = end;
  }
  // Here open markers are closed before the dots, unlike in the HTML cutter. With a limit of 1,
  // "**ab**" would give "**a**...".
  for (auto it = open.rbegin(); it != open.rend(); ++it) out += *it;
  out += kCutMarker;
  return out;
}

}  // namespace bq::domain
