/*
 * Turns the tokenizer's flat stream of events into a tree of elements, stopping at the first
 * error. The reader keeps a stack of open elements: a start tag pushes one, text goes to the top,
 * and an end tag pops it and moves it into its parent, or makes it the root. Namespace bindings
 * live on a second stack that grows and shrinks in step with the first. Counts of elements, depth
 * and stored bytes are checked along the way, so an oversized document fails before the whole tree
 * is built.
 */
#include "core/services/online_library/opds/xml_tree.h"

#include <array>
#include <set>
#include <utility>

#include "core/utils/text.h"
#include "formats/xml/tokenizer.h"
#include "formats/xml/xml_text.h"

namespace bq::online_library {
namespace {

namespace xml = formats::xml;

// The namespace that XML binds to the prefix "xml" without any declaration.
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// Compared with the local name alone, so an element of any namespace with one of these names
// collects text.
constexpr std::array<std::string_view, 10> kCollectingNames = {
    "id",      "name",     "title",     "summary",   "content",
    "updated", "language", "publisher", "ShortName", "totalResults"};

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// True for empty text as well.
bool only_xml_space(std::string_view text) {
  for (const char c : text) {
    if (!is_xml_space(c)) return false;
  }
  return true;
}

OpdsError malformed() { return OpdsError::invalid_document("malformed XML"); }

// The tokenizer passes over attributes it cannot read; a catalogue document
// with one is refused. Scans the tag at `start` ('<') strictly: each
// attribute after white space, "name = 'value'" with no '<' in the value.
bool attributes_well_formed(std::string_view doc, std::size_t start) {
  // Skips "<" and the element name; the loop below then takes one attribute per round.
  std::size_t i = start + 1;
  while (i < doc.size() && !is_xml_space(doc[i]) && doc[i] != '>' && doc[i] != '/') ++i;
  for (;;) {
    const std::size_t gap = i;
    while (i < doc.size() && is_xml_space(doc[i])) ++i;
    if (i >= doc.size()) return false;
    if (doc[i] == '>') return true;
    if (doc[i] == '/') return i + 1 < doc.size() && doc[i + 1] == '>';
    // No white space since the name or the previous value, as in a="1"b="2".
    if (i == gap) return false;
    const std::size_t name_start = i;
    while (i < doc.size() && !is_xml_space(doc[i]) && doc[i] != '=' && doc[i] != '>' &&
           doc[i] != '/' && doc[i] != '<' && doc[i] != '"' && doc[i] != '\'') {
      ++i;
    }
    if (i == name_start) return false;
    while (i < doc.size() && is_xml_space(doc[i])) ++i;
    if (i >= doc.size() || doc[i] != '=') return false;
    ++i;
    while (i < doc.size() && is_xml_space(doc[i])) ++i;
    if (i >= doc.size() || (doc[i] != '"' && doc[i] != '\'')) return false;
    // The value ends at the same kind of quote that opened it, so the other kind may appear
    // inside.
    const std::size_t close = doc.find(doc[i], i + 1);
    if (close == std::string_view::npos) return false;
    if (doc.substr(i + 1, close - i - 1).find('<') != std::string_view::npos) return false;
    i = close + 1;
  }
}

// An empty prefix stands for the default namespace, and an empty uri takes the element out of any
// namespace.
struct Binding {
  std::string prefix;
  std::string uri;
};

// Good for one document and one call of read(), which moves the root out of the reader.
class TreeReader {
 public:
  TreeReader(std::string_view doc, const CatalogUrl& url)
      : doc_(doc), document_base_(std::make_shared<XmlBase>(XmlBase{url, url.serialize()})) {
    // Sits at the bottom of the stack and is not counted in binding_counts_, so close() never
    // removes it.
    bindings_.push_back({"xml", std::string(kXmlNamespace)});
  }

  OpdsResult<XmlElement> read();

 private:
  std::optional<OpdsError> start(const xml::Event& event);
  std::optional<OpdsError> close();
  std::optional<OpdsError> append_text(std::string_view text);
  // A running total for the whole document; closing an element gives nothing back.
  std::optional<OpdsError> add_cost(std::size_t bytes) {
    metadata_ += bytes;
    if (metadata_ > kXmlMetadataBytes) return OpdsError::limit_exceeded("XML metadata bytes");
    return std::nullopt;
  }
  // Searches from the newest binding, so an inner declaration hides an outer one with the same
  // prefix. Returns null for an unbound prefix. The pointer is good only until bindings_ changes.
  const std::string* lookup(std::string_view prefix) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->prefix == prefix) return &it->uri;
    }
    return nullptr;
  }

  std::string_view doc_;
  std::shared_ptr<const XmlBase> document_base_;
  // The path from the root to the current element, which is at the back.
  std::vector<XmlElement> open_;
  // The namespace bindings in force, and how many each open element added.
  std::vector<Binding> bindings_;
  // One entry per element in open_, pushed and popped together with it.
  std::vector<std::size_t> binding_counts_;
  std::size_t elements_ = 0;
  std::size_t metadata_ = 0;
  std::optional<XmlElement> root_;
};

// Handles both start and empty tags. An error may leave the stacks uneven, which does no harm
// because read() gives up at once.
std::optional<OpdsError> TreeReader::start(const xml::Event& event) {
  if (++elements_ > kXmlNodes) return OpdsError::limit_exceeded("XML nodes");
  if (open_.size() >= kXmlDepth) return OpdsError::limit_exceeded("XML depth");
  if (!attributes_well_formed(doc_, event.offset)) {
    return OpdsError::invalid_document("XML attributes");
  }
  XmlElement element;
  std::size_t added = 0;
  for (const xml::Attribute& attribute : event.attributes) {
    std::optional<std::string> value = xml::unescape_strict(attribute.raw_value);
    if (!value) return OpdsError::invalid_document("XML attribute entity");
    const std::string name(attribute.name);
    if (name == "xmlns" || name.starts_with("xmlns:")) {
      // Bindings are pushed before the element's own prefix is looked up, because a declaration
      // also applies to the tag that carries it. For "xmlns:dc" the prefix is what follows the
      // first six characters, "dc".
      bindings_.push_back({name == "xmlns" ? std::string() : name.substr(6), *value});
      ++added;
    }
    // The map refuses a second attribute with the same written name.
    if (!element.attributes.emplace(name, std::move(*value)).second) {
      return OpdsError::invalid_document("XML attributes");
    }
  }
  binding_counts_.push_back(added);
  const std::string_view qualified = event.name;
  const std::size_t colon = qualified.find(':');
  const std::string_view prefix =
      colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
  // A name without a prefix takes the default namespace, or none if no default is bound. A prefix
  // that is not bound is an error.
  if (const std::string* uri = lookup(prefix)) {
    element.namespace_uri = *uri;
  } else if (!prefix.empty()) {
    return OpdsError::invalid_document("unbound XML namespace");
  }
  element.base = open_.empty() ? document_base_ : open_.back().base;
  // Resolved against the parent's base, so nested values build on each other: "sub/" and then
  // "../other/" below /opds/ give /opds/other/. Elements without the attribute share the parent's
  // object.
  if (const auto it = element.attributes.find("xml:base"); it != element.attributes.end()) {
    std::optional<CatalogUrl> joined = resolve_url(element.base->url, it->second);
    if (!joined) return OpdsError::invalid_url();
    std::string text = joined->serialize();
    if (!parse_catalog_url(text)) return OpdsError::invalid_url();
    element.base = std::make_shared<XmlBase>(XmlBase{std::move(*joined), std::move(text)});
  }
  element.local_name =
      std::string(colon == std::string_view::npos ? qualified : qualified.substr(colon + 1));
  // Inherited from the parent, so markup nested in a content or summary element keeps its text
  // too.
  element.collects_text = !open_.empty() && open_.back().collects_text;
  for (const std::string_view name : kCollectingNames) {
    element.collects_text = element.collects_text || element.local_name == name;
  }
  // The base text is charged to each element although the object is shared, so a long base on many
  // elements uses up the allowance quickly.
  std::size_t cost =
      element.namespace_uri.size() + element.local_name.size() + element.base->text.size();
  for (const auto& [name, value] : element.attributes) cost += name.size() + value.size();
  if (auto error = add_cost(cost)) return error;
  open_.push_back(std::move(element));
  // An empty tag has no end event of its own, so it is closed here.
  if (event.kind == xml::EventKind::kEmptyTag) return close();
  return std::nullopt;
}

// Needs an open element: read() checks for one before an end tag, and start() has just pushed one.
std::optional<OpdsError> TreeReader::close() {
  XmlElement element = std::move(open_.back());
  open_.pop_back();
  bindings_.resize(bindings_.size() - binding_counts_.back());
  binding_counts_.pop_back();
  // Collected text is also copied into a collecting parent, so nested text is charged again at
  // each such level.
  if (auto error = add_cost(element.text.size())) return error;
  if (!open_.empty()) {
    XmlElement& parent = open_.back();
    if (parent.collects_text && element.local_name != "style" && element.local_name != "script") {
      // The space keeps the text of neighbouring elements apart: <p>One</p><p>Two</p> gives "One
      // Two".
      if (!parent.text.empty() && !element.text.empty()) parent.text += ' ';
      parent.text += element.text;
    }
    // Comes after the text has been copied, since the move empties the element.
    parent.children.push_back(std::move(element));
    return std::nullopt;
  }
  if (root_) return OpdsError::invalid_document("multiple document roots");
  root_ = std::move(element);
  return std::nullopt;
}

// Text of an element that does not collect is dropped here. The caller makes sure that an element
// is open.
std::optional<OpdsError> TreeReader::append_text(std::string_view text) {
  if (open_.back().collects_text) open_.back().text.append(text);
  return std::nullopt;
}

OpdsResult<XmlElement> TreeReader::read() {
  xml::TokenizerLimits limits;
  limits.max_input_bytes = kCatalogDocumentBytes;
  // One level more than start() allows, so that the 65th nested element reaches start() and is
  // reported as a depth error.
  limits.max_depth = kXmlDepth + 1;
  xml::Tokenizer tokenizer(doc_, limits);
  for (;;) {
    const xml::Event& event = tokenizer.next();
    std::optional<OpdsError> error;
    switch (event.kind) {
      case xml::EventKind::kError:
        if (event.error.starts_with("unexpected end tag")) {
          return opds_fail(OpdsError::invalid_document("unexpected closing element"));
        }
        return opds_fail(malformed());
      case xml::EventKind::kStartTag:
      case xml::EventKind::kEmptyTag:
        error = start(event);
        break;
      case xml::EventKind::kEndTag:
        if (open_.empty()) {
          return opds_fail(OpdsError::invalid_document("unexpected closing element"));
        }
        error = close();
        break;
      case xml::EventKind::kText:
        // A bare ampersand is left in the text by the tokenizer.
        if (event.content.find('&') != std::string_view::npos) return opds_fail(malformed());
        // White space may stand before or after the root; other text may not.
        if (open_.empty()) {
          if (!only_xml_space(event.content)) {
            return opds_fail(OpdsError::invalid_document("text outside document root"));
          }
        } else {
          error = append_text(event.content);
        }
        break;
      case xml::EventKind::kCData:
        if (open_.empty()) return opds_fail(OpdsError::invalid_document("CDATA outside root"));
        error = append_text(event.content);
        break;
      case xml::EventKind::kReference: {
        // The reference is rebuilt as "&name;" and decoded strictly. This happens even where the
        // text would be dropped, so an unknown entity fails the document anywhere.
        std::string reference = "&";
        reference.append(event.name);
        reference += ';';
        const std::optional<std::string> value = xml::unescape_strict(reference);
        if (!value) return opds_fail(OpdsError::invalid_document("unsupported XML entity"));
        if (open_.empty()) return opds_fail(OpdsError::invalid_document("entity outside root"));
        error = append_text(*value);
        break;
      }
      case xml::EventKind::kDocType:
        return opds_fail(OpdsError::invalid_document("DTD is not supported"));
      case xml::EventKind::kComment:
      case xml::EventKind::kDeclaration:
      case xml::EventKind::kProcessingInstruction:
        break;
      // Elements still open mean the document was cut short; no root at all means it held nothing
      // but comments, declarations or white space.
      case xml::EventKind::kEnd:
        if (!open_.empty()) return opds_fail(OpdsError::invalid_document("truncated XML"));
        if (!root_) return opds_fail(OpdsError::invalid_document("missing document root"));
        return std::move(*root_);
    }
    if (error) return opds_fail(std::move(*error));
  }
}

}  // namespace

// Takes the name as written in the document, prefix included, such as "xml:base". Null if absent.
const std::string* XmlElement::attribute(std::string_view name) const {
  const auto it = attributes.find(std::string(name));
  return it == attributes.end() ? nullptr : &it->second;
}

const XmlElement* XmlElement::first_child(std::string_view ns, std::string_view local) const {
  for (const XmlElement& child : children) {
    if (child.is(ns, local)) return &child;
  }
  return nullptr;
}

OpdsResult<XmlElement> read_xml_tree(std::string_view document, const CatalogUrl& url) {
  // Measured with the byte order mark included, before any other pass over the input.
  if (document.size() > kCatalogDocumentBytes) {
    return opds_fail(OpdsError::limit_exceeded("document bytes"));
  }
  if (document.starts_with("\xEF\xBB\xBF")) document.remove_prefix(3);
  // Checked once for the whole document, so names, values and text cut from it need no check of
  // their own.
  if (!is_valid_utf8(document)) return opds_fail(malformed());
  return TreeReader(document, url).read();
}

std::string element_text(const XmlElement& element) {
  const std::string* type = element.attribute("type");
  // Here the markup is inside the text, as escaped tags. Markup written as real elements was
  // already reduced to text when the tree was built, so other types need only cleaning.
  if (type && (*type == "html" || *type == "text/html")) return html_to_text(element.text);
  return clean_text(element.text);
}

}  // namespace bq::online_library
