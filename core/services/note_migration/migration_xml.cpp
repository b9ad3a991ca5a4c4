/*
 * Turns archive entries into checked text, checked text into a flat element tree, and hrefs into
 * archive paths. A document goes through the tokenizer twice: the first pass refuses syntax errors
 * and internal DTD subsets, then walk_xml_events drives a builder that resolves namespaces and
 * enforces structure. Tree links are indices into one vector, so they stay valid while it grows.
 * Loading comes before parsing and decides whether HTML named entities are rewritten; a named
 * entity still there at the parse, other than the five predefined ones, makes it fail.
 */
#include "core/services/note_migration/migration_xml.h"

#include <fmt/format.h>

#include <map>

#include "core/utils/text.h"
#include "formats/xml/tokenizer.h"
#include "formats/xml/xhtml_entities.h"
#include "formats/xml/xml_text.h"

namespace bq::note_migration {

namespace xml = formats::xml;

namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
constexpr std::string_view kDocumentTooLarge = "chapter exceeds migration limit";

// Splits at the first colon: "p:a" gives {"p", "a"} and "a" gives {"", "a"}. Both views point into
// the argument, so they live no longer than it does.
std::pair<std::string_view, std::string_view> split_qualified(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {{}, name};
  return {name.substr(0, colon), name.substr(colon + 1)};
}

// A numeric reference has to parse as a character as well as start with '#'. The five names are
// the ones XML defines without a DTD.
bool is_predefined_or_numeric(std::string_view reference) {
  if (reference.starts_with('#')) return xml::parse_char_reference(reference, false).has_value();
  return reference == "amp" || reference == "lt" || reference == "gt" || reference == "quot" ||
         reference == "apos";
}

// Works on decoded code points, so multi-byte Unicode spaces count as whitespace too. Empty text
// is blank.
bool blank(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Utf8Unit unit = decode_utf8_at(text, i);
    i += unit.length;
    if (!is_unicode_whitespace(unit.code_point)) return false;
  }
  return true;
}

// The pull reader's own refusals, and internal DTD subsets, before anything
// else is looked at.
Status prescan(std::string_view text) {
  // The whole document is read here first, so a syntax error near its end is reported ahead of a
  // namespace error near its start, and ahead of the node limit.
  xml::Tokenizer tokenizer(text);
  for (;;) {
    const xml::Event& event = tokenizer.next();
    if (event.kind == xml::EventKind::kEnd) return {};
    if (event.kind == xml::EventKind::kError) return fail(event.error);
    // A '[' anywhere in the DOCTYPE content counts, so "html [ ]" is refused although its subset
    // is empty.
    if (event.kind == xml::EventKind::kDocType && event.content.find('[') != std::string_view::npos)
      return fail("custom XML entities need engine resolution");
  }
}

// The handler that parse_migration_xml gives to walk_xml_events. It keeps two stacks in step:
// open_ holds the ancestors of the current position, and bindings_ holds the namespace
// declarations in force. A failing call may leave bindings behind, which does no harm because the
// walk ends there and the builder is dropped.
class TreeBuilder {
 public:
  explicit TreeBuilder(bool keep_text) : keep_text_(keep_text) {}

  Status start(const xml::Event& event, bool empty) {
    // No open element while elements exist means that the root has already closed.
    if (open_.empty() && !tree_.elements.empty()) return fail("multiple XML roots");
    // Remembers how many bindings were in force before this tag; cutting the vector back to this
    // size undoes the tag's own declarations.
    const size_t scope = bindings_.size();
    std::map<std::string_view, int> seen;
    // Declarations are collected in a pass of their own because they apply to the whole tag: in
    // <p:a p:x='1' xmlns:p='urn:p'/> the prefix is used before it is declared.
    for (const auto& attribute : event.attributes) {
      if (!seen.emplace(attribute.name, 0).second)
        return fail(fmt::format("duplicate attribute {}", attribute.name));
      const auto [prefix, local] = split_qualified(attribute.name);
      if (attribute.name == "xmlns" || prefix == "xmlns") {
        auto uri = xml::unescape_strict(attribute.raw_value);
        if (!uri) return fail(fmt::format("undeclared entity in attribute {}", attribute.name));
        // Only the default namespace may be set to empty; xmlns='' takes the element back to no
        // namespace.
        if (prefix == "xmlns" && uri->empty())
          return fail(fmt::format("empty namespace for prefix {}", local));
        bindings_.push_back({prefix == "xmlns" ? std::string(local) : std::string(), *uri});
      }
    }
    MigrationXmlElement element;
    element.name = std::string(event.name);
    const auto [prefix, local] = split_qualified(event.name);
    if (prefix == "xmlns") return fail(fmt::format("reserved prefix on element {}", event.name));
    element.local_name = std::string(local);
    auto ns = lookup(prefix);
    if (!ns) return fail(fmt::format("undeclared namespace prefix {}", prefix));
    element.ns = *ns;
    // Catches attributes that differ as written but agree once prefixes are resolved: with p and q
    // both bound to urn:x, p:b and q:b are the same attribute.
    std::map<std::pair<std::string, std::string>, int> expanded;
    for (const auto& attribute : event.attributes) {
      MigrationXmlAttribute out;
      out.name = std::string(attribute.name);
      const auto [a_prefix, a_local] = split_qualified(attribute.name);
      out.local_name = std::string(a_local);
      if (attribute.name == "xmlns" || a_prefix == "xmlns") {
        out.ns = std::string(kXmlnsNamespace);
      } else if (!a_prefix.empty()) {
        // An unprefixed attribute skips this branch and keeps an empty ns, since the default
        // namespace does not apply to attributes.
        auto a_ns = lookup(a_prefix);
        if (!a_ns) return fail(fmt::format("undeclared namespace prefix {}", a_prefix));
        out.ns = *a_ns;
      }
      auto value = xml::unescape_strict(attribute.raw_value);
      if (!value) return fail(fmt::format("undeclared entity in attribute {}", attribute.name));
      out.value = std::move(*value);
      if (!expanded.emplace(std::pair{out.ns, out.local_name}, 0).second)
        return fail(fmt::format("duplicate attribute {}", attribute.name));
      element.attributes.push_back(std::move(out));
    }
    // The parent is linked before the element is stored: push_back may reallocate the vector and
    // would leave the parent reference dangling.
    const size_t index = tree_.elements.size();
    if (!open_.empty()) {
      auto& parent = tree_.elements[open_.back().element];
      parent.children.push_back(index);
      if (keep_text_) parent.content.emplace_back(index);
    }
    tree_.elements.push_back(std::move(element));
    if (empty) {
      // An empty tag gets no end() call, so its declarations are dropped at once and it never goes
      // on open_.
      bindings_.resize(scope);
    } else {
      open_.push_back({index, scope});
    }
    return {};
  }

  Status end() {
    if (open_.empty()) return fail("unbalanced XML");
    bindings_.resize(open_.back().scope);
    open_.pop_back();
    return {};
  }

  Status character_data(std::string_view text, bool cdata) {
    // Outside the root, whitespace is accepted and thrown away, as between a DOCTYPE and the root
    // tag.
    if (open_.empty()) {
      if (!blank(text)) return fail("text outside XML root");
      return {};
    }
    // CDATA is taken literally, while other text goes through decode_xml_text. References inside
    // text arrive separately through reference().
    if (keep_text_) add_text(cdata ? std::string(text) : xml::decode_xml_text(text));
    return {};
  }

  Status reference(std::string_view name) {
    // The name is checked even when text is not kept, so the same documents are refused in both
    // modes.
    if (!is_predefined_or_numeric(name)) return fail(fmt::format("undeclared entity &{};", name));
    if (open_.empty()) return fail("text outside XML root");
    if (keep_text_) add_text(xml::unescape_strict(fmt::format("&{};", name)).value_or(""));
    return {};
  }

  // Moves the tree out, so it can be called once per builder.
  Result<MigrationXmlTree> finish() {
    if (tree_.elements.empty() || !open_.empty()) return fail("incomplete XML document");
    return std::move(tree_);
  }

 private:
  struct Binding {
    std::string prefix;
    std::string uri;
  };
  // An element still waiting for its end tag: its index in the tree and the size to cut bindings_
  // back to.
  struct Open {
    size_t element = 0;
    size_t scope = 0;
  };

  // Searches from the newest binding, so an inner declaration hides an outer one. The prefix "xml"
  // is bound without a declaration. An unbound empty prefix means no namespace, while another
  // unbound prefix gives none and becomes an error in start().
  std::optional<std::string> lookup(std::string_view prefix) const {
    if (prefix == "xml") return std::string(kXmlNamespace);
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->prefix == prefix) return it->uri;
    }
    if (prefix.empty()) return std::string();
    return std::nullopt;
  }

  // Joins neighbouring pieces, so "x&amp;&#65;" becomes the single string "x&A" rather than three
  // entries. Needs an open element; both callers test for that first.
  void add_text(std::string text) {
    auto& content = tree_.elements[open_.back().element].content;
    if (!content.empty() && std::holds_alternative<std::string>(content.back())) {
      std::get<std::string>(content.back()) += text;
    } else {
      content.emplace_back(std::move(text));
    }
  }

  bool keep_text_ = false;
  MigrationXmlTree tree_;
  std::vector<Binding> bindings_;
  std::vector<Open> open_;
};

// Removes repeated marks at the start; the same bytes further on stay in the text.
std::string strip_byte_order_marks(std::string text) {
  size_t at = 0;
  while (text.compare(at, 3, "\xEF\xBB\xBF") == 0) at += 3;
  text.erase(0, at);
  return text;
}

Result<std::string> load_text(const formats::archive::ArchiveIndex& archive, std::string_view path,
                              bool rewrite_entities) {
  const auto* entry = formats::archive::find_entry_by_name(archive, path);
  if (!entry) return fail("missing EPUB resource");
  // The declared size is tested before the entry is unpacked, so an entry known to be too large is
  // never inflated. Exactly 32 MiB passes.
  if (entry->uncompressed_size > kMaxMigrationDocumentBytes)
    return fail(std::string(kDocumentTooLarge));
  auto bytes = BQ_TRY(formats::archive::materialize_entry(archive, entry->index));
  std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!is_valid_utf8(text)) return fail("invalid UTF-8");
  text = strip_byte_order_marks(std::move(text));
  if (rewrite_entities) text = xml::xhtml_entity_to_numeric(std::move(text));
  return text;
}

// Accepts one leading '+', so "+A" is 10, while "+" alone has no digits and gives none. The caller
// passes two characters, which keeps the value within a byte.
std::optional<uint8_t> parse_hex_byte(std::string_view digits) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return static_cast<uint8_t>(value);
}

Result<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two characters must follow the '%': "ch%2" has one and fails here, before its digits are
    // looked at.
    if (text.size() - i < 3) return fail("invalid href");
    const auto byte = parse_hex_byte(text.substr(i + 1, 2));
    if (!byte) return fail("invalid digit found in string");
    out += static_cast<char>(*byte);
    i += 2;
  }
  // Checked once at the end because one character may span several escapes, such as %C3%A9.
  if (!is_valid_utf8(out)) return fail("invalid UTF-8");
  return out;
}

}  // namespace

std::optional<std::string> xml_attribute(const MigrationXmlElement& element,
                                         std::string_view local_name) {
  for (const auto& attribute : element.attributes) {
    // Attributes in a namespace are passed over, so x:href does not answer a request for "href".
    if (attribute.local_name == local_name && attribute.ns.empty()) return attribute.value;
  }
  return std::nullopt;
}

Result<MigrationXmlTree> parse_migration_xml(std::string_view text, bool keep_text) {
  if (text.size() > kMaxMigrationDocumentBytes) return fail(std::string(kDocumentTooLarge));
  BQ_CHECK(prescan(text));
  TreeBuilder builder(keep_text);
  BQ_CHECK(walk_xml_events(text, builder, kMaxMigrationXmlNodes));
  return builder.finish();
}

Result<std::string> load_publication_text(const formats::archive::ArchiveIndex& archive,
                                          std::string_view path) {
  // Chapters are left as written, so an &nbsp; in one still makes the strict parse refuse it.
  return load_text(archive, path, path == "META-INF/container.xml" || path.ends_with(".opf"));
}

Result<std::string> load_navigation_text(const formats::archive::ArchiveIndex& archive,
                                         std::string_view path) {
  return load_text(archive, path, true);
}

Result<std::string> resolve_epub_href(const std::optional<std::string>& base_dir,
                                      std::string_view href) {
  // Query and fragment are cut before decoding, so an escaped %3F or %23 stays part of the file
  // name. With neither sign present both searches give npos and the whole href is kept.
  href = href.substr(0, std::min(href.find('?'), href.find('#')));
  const std::string decoded = BQ_TRY(percent_decode(href));
  // Tested after decoding, so "a%3Ab.xhtml" is refused just like a written colon.
  if (decoded.find(':') != std::string::npos || decoded.starts_with('/'))
    return fail("external EPUB href");
  const std::string joined = base_dir ? *base_dir + "/" + decoded : decoded;
  std::vector<std::string_view> kept;
  const std::string_view all(joined);
  // Walks the segments with kept as a stack. From "OEBPS", "../../x.xhtml" pops OEBPS, finds
  // nothing left for the second ".." and fails. Empty and "." segments vanish, so "./a//b" becomes
  // "a/b".
  for (size_t start = 0; start <= all.size();) {
    const size_t slash = std::min(all.find('/', start), all.size());
    const std::string_view segment = all.substr(start, slash - start);
    if (segment == "..") {
      if (kept.empty()) return fail("EPUB href escapes archive");
      kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto segment : kept) {
    if (!out.empty()) out += '/';
    out += segment;
  }
  return out;
}

std::optional<std::string> try_resolve_epub_href(const std::optional<std::string>& base_dir,
                                                 std::string_view href) {
  auto resolved = resolve_epub_href(base_dir, href);
  if (!resolved) return std::nullopt;
  return std::move(*resolved);
}

std::string xml_text_content(const MigrationXmlTree& tree, const MigrationXmlElement& element) {
  std::string out;
  // Depth-first with an explicit stack, so deep nesting uses no call stack. Each entry holds an
  // element and the position of its next content item. The tree must have been parsed with
  // keep_text, or content is empty and so is the result.
  std::vector<std::pair<const MigrationXmlElement*, size_t>> stack = {{&element, 0}};
  while (!stack.empty()) {
    auto& [current, next] = stack.back();
    if (next >= current->content.size()) {
      stack.pop_back();
      continue;
    }
    // The position moves on before a child is pushed, because the push may reallocate the stack
    // and invalidate both references.
    const auto& item = current->content[next++];
    if (const auto* text = std::get_if<std::string>(&item)) {
      out += *text;
    } else {
      stack.emplace_back(&tree.at(std::get<size_t>(item)), 0);
    }
  }
  return out;
}

Result<NavigationTarget> resolve_navigation_href(const std::optional<std::string>& base_dir,
                                                 std::string_view href) {
  const size_t hash = href.find('#');
  NavigationTarget target;
  if (hash != std::string_view::npos) {
    // A fragment that cannot be decoded is dropped while the path still resolves. For example,
    // "ch.xhtml?x=1#p%203" gives path "ch.xhtml" and fragment "p 3".
    auto fragment = percent_decode(href.substr(hash + 1));
    if (fragment && !fragment->empty()) target.fragment = std::move(*fragment);
  }
  target.path = BQ_TRY(resolve_epub_href(base_dir, href.substr(0, hash)));
  return target;
}

std::optional<std::string> archive_directory(std::string_view path) {
  const size_t slash = path.rfind('/');
  // None makes resolve_epub_href join without a prefix, so hrefs in a root-level document start at
  // the archive root.
  if (slash == std::string_view::npos) return std::nullopt;
  return std::string(path.substr(0, slash));
}

}  // namespace bq::note_migration
