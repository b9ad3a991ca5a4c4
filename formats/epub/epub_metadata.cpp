/*
 * Reads an EPUB's title, authors, publisher, description, directions, language and cover from its
 * package document. read_epub_metadata_from leads the way: the container names the package, the
 * package text goes through parse_opf_metadata for the text values and read_manifest_pass for
 * cover hints, and the builder joins the results. cover_candidates orders the hints, and
 * try_cover_candidate turns one into image bytes, if need be by way of a page that shows the
 * image. These passes each tokenize the package text afresh and share no parsing state.
 */
#include "formats/epub/epub_metadata.h"

#include <fmt/format.h>

#include <chrono>

#include "formats/archive/archive.h"
#include "formats/book_extractor/cover_image.h"
#include "formats/book_extractor/zip_entries.h"
#include "formats/epub/epub_package.h"
#include "formats/epub/epub_text.h"
#include "formats/text/unicode.h"
#include "formats/xml/xhtml_entities.h"
#include "formats/xml/xml_text.h"

namespace bq::formats::epub {
namespace {

using book_extractor::MetadataValue;
using xml::EventKind;

bool is_tag(const xml::Event& e) {
  return e.kind == EventKind::kStartTag || e.kind == EventKind::kEmptyTag;
}

std::string trimmed(std::string_view s) { return std::string(text::trim_unicode_whitespace(s)); }

// A name or title as the package's metadata means it: its runs of white
// space (a line break of the package's layout, several spaces) are one
// space.
std::string collapsed(std::string_view s) { return text::collapse_unicode_whitespace(s); }

// The pointer leads into the element's own map, so it holds only while the element stays in place
// and that attribute is kept.
const std::string* attr(const MetadataElement& e, const std::string& key) {
  auto it = e.attributes.find(key);
  return it == e.attributes.end() ? nullptr : &it->second;
}

// Names outside this list are not collected, so a refinement aimed at such an element finds no
// target and is dropped.
bool is_recorded_element(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "title", "creator",    "contributor", "publisher", "description", "language",
      "date",  "identifier", "subject",     "source",    "rights"};
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

std::string target_id(std::string_view refines) {
  while (refines.starts_with('#')) refines.remove_prefix(1);
  return std::string(refines);
}

// The elements that name a person or body: not blank, and with the author
// role where `author_default` asks for it.
std::vector<const MetadataElement*> name_elements(const std::vector<MetadataElement>* elements,
                                                  std::optional<bool> author_default) {
  // The result points into the caller's vector, which must not grow or move while the list is in
  // use.
  std::vector<const MetadataElement*> out;
  if (elements == nullptr) return out;
  for (const MetadataElement& e : *elements) {
    // Without author_default the role is not looked at, which is how publishers are read.
    if (author_default && !has_author_role(e, *author_default)) continue;
    if (trimmed(e.text).empty()) continue;
    out.push_back(&e);
  }
  return out;
}

std::vector<MetadataValue> name_values(const std::vector<const MetadataElement*>& elements) {
  std::vector<MetadataValue> out;
  for (const MetadataElement* e : elements) {
    out.push_back(MetadataValue::of_map({{"name", MetadataValue::of_text(collapsed(e->text))}}));
  }
  return out;
}

// The element's own `dir`, else the package's; "auto" and unknown values
// leave the direction to the text.
std::optional<std::string> direction_of(const MetadataElement& element,
                                        const std::optional<std::string>& package_dir) {
  if (const std::string* dir = attr(element, "dir")) {
    return book_extractor::normalize_page_progression_direction(*dir);
  }
  return package_dir;
}

// The key under which two cover candidates count as the same file.
std::string cover_key(std::string_view href) {
  // The query and fragment are cut before decoding, so an encoded "#" stays part of the name:
  // "a%23b.jpg#x" gives "a#b.jpg".
  const std::size_t cut = href.find_first_of("?#");
  return percent_decode(text::trim_unicode_whitespace(href.substr(0, cut)));
}

// Decides whether a candidate may be parsed as a page that shows the cover. A markup media type or
// an HTML extension is enough; with neither, an item is still accepted if it states no media type
// at all.
bool is_cover_page(const ManifestItem& item) {
  const std::string media = text::ascii_lower(text::trim_unicode_whitespace(item.media_type));
  if (media == "text/xml" || media == "text/html" || media == "application/xml" ||
      media == "application/xhtml+xml") {
    return true;
  }
  const std::string_view path =
      std::string_view(item.href).substr(0, item.href.find_first_of("?#"));
  const std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string ext = text::ascii_lower(path.substr(dot + 1));
    if (ext == "htm" || ext == "html" || ext == "xhtml") return true;
  }
  return text::trim_unicode_whitespace(item.media_type).empty();
}

// Turns away addresses that don't name a file inside the archive: blank ones, bare fragments,
// those with a host or "://", and inline data.
bool refused_address(std::string_view address) {
  return address.empty() || address.starts_with('#') || address.starts_with("//") ||
         address.find("://") != std::string_view::npos ||
         text::ascii_lower(address.substr(0, 5)) == "data:";
}

// Returns the first usable image address in document order. A refused address doesn't end the
// search, so a page whose first image is inline data can still yield a later one. A tokenizer
// error ends it with nothing.
std::optional<std::string> cover_page_image_address(std::string_view page) {
  xml::Tokenizer tokenizer(page);
  for (;;) {
    const xml::Event& e = tokenizer.next();
    if (e.kind == EventKind::kEnd || e.kind == EventKind::kError) return std::nullopt;
    if (!is_tag(e)) continue;
    const std::string name = text::ascii_lower(xml::local_part(e.name));
    std::optional<std::string> address;
    if (name == "object") {
      // An object that states a type other than an image is skipped, which lets an img nested in
      // it as a fallback be found next. One without a type is taken at its word.
      const auto type = xml::attribute_value(e, "type");
      if (!type || book_extractor::is_image_media_type(*type))
        address = xml::attribute_value(e, "data");
    } else if (name == "source") {
      const auto srcset = xml::attribute_value(e, "srcset");
      address = first_srcset_url(srcset ? std::optional<std::string_view>(*srcset) : std::nullopt);
    } else if (name == "image") {
      address = xml::attribute_value(e, "href");
    } else if (name == "img") {
      address = xml::attribute_value(e, "src");
      if (!address) {
        const auto srcset = xml::attribute_value(e, "srcset");
        address =
            first_srcset_url(srcset ? std::optional<std::string_view>(*srcset) : std::nullopt);
      }
    }
    if (!address) continue;
    const std::string t = trimmed(*address);
    if (!refused_address(t)) return t;
  }
}

std::optional<book_extractor::ExtractedCover> try_cover_candidate(
    const archive::ArchiveIndex& archive, const std::string& package_path,
    const ManifestItem& candidate) {
  // Manifest addresses are relative to the package document, so they are resolved against its path
  // first.
  const std::string path = resolve_href(package_path, candidate.href);
  if (path.empty()) return std::nullopt;
  // Either a media type or a file name is enough to treat the candidate as an image. If reading it
  // then fails, it is not tried as a page.
  if (book_extractor::is_image_media_type(candidate.media_type) ||
      book_extractor::is_image_path(candidate.href) || book_extractor::is_image_path(path)) {
    return book_extractor::read_cover_image(archive, path, candidate.media_type);
  }
  if (!is_cover_page(candidate)) return std::nullopt;
  auto page = book_extractor::read_zip_xml_text(archive, path);
  if (!page) return std::nullopt;
  const auto address = cover_page_image_address(*page);
  if (!address) return std::nullopt;
  // The image address is relative to the page, not the package. For the page
  // "OEBPS/text/cover.xhtml", "../images/c.jpg" resolves to "OEBPS/images/c.jpg".
  return book_extractor::read_cover_image(archive, resolve_href(path, *address), std::nullopt);
}

// Holds the manifest items in document order, with repeated ids kept, and the two indirect cover
// hints: an item id from a meta element and an address from the guide.
struct ManifestPass {
  std::vector<ManifestItem> items;
  std::optional<std::string> cover_meta_id;
  std::optional<std::string> guide_cover_href;
};

ManifestPass read_manifest_pass(std::string_view package_text) {
  ManifestPass pass;
  bool in_manifest = false;
  xml::Tokenizer tokenizer(package_text);
  for (;;) {
    const xml::Event& e = tokenizer.next();
    // An error ends the pass but keeps what was gathered, so a package damaged near its end can
    // still give a cover.
    if (e.kind == EventKind::kEnd || e.kind == EventKind::kError) break;
    const std::string_view name = xml::local_part(e.name);
    if (e.kind == EventKind::kEndTag) {
      if (name == "manifest") in_manifest = false;
      continue;
    }
    if (!is_tag(e)) continue;
    if (e.kind == EventKind::kStartTag && name == "manifest") {
      in_manifest = true;
    } else if (name == "item" && in_manifest) {
      pass.items.push_back(parse_manifest_item(e));
    } else if (name == "meta") {
      // A later cover meta replaces an earlier one, and one without a content attribute clears the
      // id.
      if (xml::attribute_value(e, "name") == "cover")
        pass.cover_meta_id = xml::attribute_value(e, "content");
    } else if (name == "reference") {
      const auto type = xml::attribute_value(e, "type");
      if (type) {
        // The type is a list of words, so "cover title-page" matches while "cover-page" doesn't.
        for (std::string_view token : text::split_unicode_whitespace(*type)) {
          if (token == "cover") {
            pass.guide_cover_href = xml::attribute_value(e, "href");
            break;
          }
        }
      }
    }
  }
  return pass;
}

// The order is the order of trust: an item with the cover-image property, then the item named by
// the cover meta, then the guide's reference. The caller takes the first that gives an image, and
// push_cover_candidate drops repeats of the same file.
std::vector<ManifestItem> cover_candidates(const ManifestPass& pass) {
  std::vector<ManifestItem> candidates;
  for (const ManifestItem& item : pass.items) {
    bool cover_image = false;
    for (const std::string& p : item.properties) cover_image = cover_image || p == "cover-image";
    // The property counts only on something that looks like an image, and the search stops at the
    // first such item.
    if (cover_image && (book_extractor::is_image_media_type(item.media_type) ||
                        book_extractor::is_image_path(item.href))) {
      candidates.push_back(item);
      break;
    }
  }
  if (pass.cover_meta_id) {
    for (const ManifestItem& item : pass.items) {
      // An item with the right id but no address is passed over, and the search goes on to a later
      // item with that id.
      if (item.id == *pass.cover_meta_id && !item.href.empty()) {
        push_cover_candidate(candidates, item);
        break;
      }
    }
  }
  if (pass.guide_cover_href) {
    const std::string key = cover_key(*pass.guide_cover_href);
    bool matched = false;
    for (const ManifestItem& item : pass.items) {
      if (cover_key(item.href) == key) {
        push_cover_candidate(candidates, item);
        matched = true;
        break;
      }
    }
    // The guide may point at a file the manifest doesn't list. The item made for it has no media
    // type, which is_cover_page accepts, so it can be read as a page unless its name says it is an
    // image.
    if (!matched)
      push_cover_candidate(candidates, ManifestItem{"", *pass.guide_cover_href, "", {}});
  }
  return candidates;
}

// The first spine element settles the answer: without the attribute the result is nullopt, and a
// later spine isn't consulted.
std::optional<std::string> spine_page_direction(std::string_view package_text) {
  xml::Tokenizer tokenizer(package_text);
  for (;;) {
    const xml::Event& e = tokenizer.next();
    if (e.kind == EventKind::kEnd || e.kind == EventKind::kError) return std::nullopt;
    if (!is_tag(e) || xml::local_part(e.name) != "spine") continue;
    const auto direction = xml::attribute_value(e, "page-progression-direction");
    if (!direction) return std::nullopt;
    return book_extractor::normalize_page_progression_direction(*direction);
  }
}

}  // namespace

MetadataElement read_metadata_element(const xml::Event& tag, std::string_view local_name) {
  MetadataElement element;
  element.name = std::string(local_name);
  for (const xml::Attribute& a : tag.attributes) {
    // Each attribute is stored under its full name and its local part, so opf:role="aut" is found
    // as "role" too. The assignment here overwrites while the emplace below doesn't, so an
    // unprefixed "role" wins over a prefixed one in either order.
    element.attributes[std::string(a.name)] = std::string(a.raw_value);
    element.attributes.emplace(std::string(xml::local_part(a.name)), std::string(a.raw_value));
  }
  if (const std::string* id = attr(element, "id")) element.id = *id;
  if (const std::string* lang = attr(element, "lang")) {
    element.lang = *lang;
  } else if (const std::string* xml_lang = attr(element, "xml:lang")) {
    element.lang = *xml_lang;
  }
  // Gives a meta element its text from the attribute form. For the other recorded elements the
  // closing tag replaces it with the element's body.
  if (const std::string* content = attr(element, "content")) element.text = *content;
  return element;
}

MetadataValue element_value(const MetadataElement& element, bool collapse) {
  const auto clean = [collapse](std::string_view s) {
    return collapse ? collapsed(s) : trimmed(s);
  };
  std::string own = clean(element.text);
  // A non-blank alternate form turns the value into a map from language to text: lang "ja" with
  // alt-rep-lang "en" gives entries for "ja" and "en". A missing language becomes "und", the
  // standard tag for undetermined.
  if (const std::string* alt = attr(element, "alt-rep"); alt && !trimmed(*alt).empty()) {
    const std::string* alt_lang = attr(element, "alt-rep-lang");
    return MetadataValue::of_map(
        {{element.lang.value_or("und"), MetadataValue::of_text(std::move(own))},
         {alt_lang ? *alt_lang : "und", MetadataValue::of_text(clean(*alt))}});
  }
  return MetadataValue::of_text(std::move(own));
}

// Role refinements outrank the role attribute, and the default answers when neither holds any
// text. A creator with the role "ill" is thus not an author although its default is true, while a
// contributor with "aut" is one although its default is false. One author role among several is
// enough.
bool has_author_role(const MetadataElement& element, bool default_answer) {
  std::vector<std::string> roles;
  if (auto it = element.refinements.find("role"); it != element.refinements.end()) {
    for (const MetadataElement& meta : it->second) {
      std::string role = trimmed(meta.text);
      if (!role.empty()) roles.push_back(std::move(role));
    }
    if (roles.empty()) return default_answer;
  } else if (const std::string* role = attr(element, "role")) {
    std::string t = trimmed(*role);
    if (t.empty()) return default_answer;
    roles.push_back(std::move(t));
  } else {
    return default_answer;
  }
  for (const std::string& role : roles) {
    if (role == "aut" || role == "author") return true;
  }
  return false;
}

// Gathers elements and refinements in one pass and joins them afterwards, since a refinement may
// stand before the element it refines. The values are then chosen from the joined elements.
book_extractor::RawBookMetadata parse_opf_metadata(std::string_view package_text) {
  bool in_metadata = false;
  std::optional<MetadataElement> current;
  std::optional<std::pair<std::string, MetadataElement>> refining;
  // Shared by current and refining: cleared when either starts and filled while either is set.
  std::string buffer;
  std::map<std::string, std::vector<MetadataElement>> collected;
  std::vector<std::pair<std::string, MetadataElement>> refinement_list;
  std::optional<std::string> package_dir;

  xml::Tokenizer tokenizer(package_text);
  for (;;) {
    const xml::Event& e = tokenizer.next();
    if (e.kind == EventKind::kEnd) break;
    const std::string_view name = xml::local_part(e.name);
    switch (e.kind) {
      case EventKind::kStartTag:
        if (name == "package") {
          if (auto dir = xml::attribute_value(e, "dir")) {
            package_dir = book_extractor::normalize_page_progression_direction(*dir);
          }
        } else if (name == "metadata") {
          in_metadata = true;
        } else if (in_metadata && is_recorded_element(name)) {
          // Elements are matched by local name, so "dc:title" is recorded as "title". A
          // self-closing one never gets here and so records nothing.
          current = read_metadata_element(e, name);
          buffer.clear();
        } else if (in_metadata && name == "meta") {
          MetadataElement meta = read_metadata_element(e, name);
          // A meta that refines nothing is ignored in this pass; the cover meta is read by
          // read_manifest_pass instead.
          if (const std::string* refines = attr(meta, "refines")) {
            refining.emplace(target_id(*refines), std::move(meta));
            buffer.clear();
          }
        }
        break;
      case EventKind::kEmptyTag:
        if (in_metadata && name == "meta") {
          MetadataElement meta = read_metadata_element(e, name);
          if (const std::string* refines = attr(meta, "refines")) {
            // A self-closing refinement has no body, so its text is whatever its content attribute
            // gave.
            refinement_list.emplace_back(target_id(*refines), std::move(meta));
          }
        }
        break;
      case EventKind::kText:
      case EventKind::kCData:
        if (current || refining) buffer.append(e.content);
        break;
      case EventKind::kReference:
        if (current || refining) {
          // Numeric references and the five XML names are resolved, and other names add nothing.
          // The caller therefore converts XHTML entities to numeric form before this pass.
          if (!e.name.empty() && e.name[0] == '#') {
            if (auto c = xml::parse_char_reference(e.name, true)) text::append_utf8(buffer, *c);
          } else if (e.name == "quot" || e.name == "apos" || e.name == "amp" || e.name == "lt" ||
                     e.name == "gt") {
            buffer += xml::resolve_xml_reference(e.name);
          }
        }
        break;
      case EventKind::kEndTag:
        if (name == "metadata") {
          in_metadata = false;
        } else if (current && name == current->name) {
          current->text = buffer;
          collected[current->name].push_back(std::move(*current));
          current.reset();
          buffer.clear();
        } else if (refining && name == "meta") {
          // Text from a content attribute is kept, and the body is used only when that text is
          // blank.
          if (trimmed(refining->second.text).empty()) refining->second.text = buffer;
          refinement_list.push_back(std::move(*refining));
          refining.reset();
          buffer.clear();
        }
        break;
      default:
        break;
    }
  }

  // A refinement goes to the first element with its id, in the order of the
  // collected names and then of the document. Looked up by id: a package can
  // hold a hundred thousand elements and as many refinements.
  std::map<std::string_view, MetadataElement*> by_id;
  // The map holds pointers and views into collected, so no element may be added to collected from
  // here on.
  for (auto& [local, elements] : collected) {
    for (MetadataElement& candidate : elements) {
      if (candidate.id) by_id.emplace(*candidate.id, &candidate);
    }
  }
  // A refinement with an unknown target or without a property is dropped silently.
  for (auto& [target, meta] : refinement_list) {
    const auto found = by_id.find(target);
    MetadataElement* element = found == by_id.end() ? nullptr : found->second;
    const std::string* property = attr(meta, "property");
    if (element == nullptr || property == nullptr) continue;
    const std::string prop = trimmed(*property);
    if (prop.empty()) continue;
    // A prefix is cut off the property, so "x:role" is filed under "role", the key has_author_role
    // looks up.
    const std::size_t colon = prop.rfind(':');
    element->refinements[colon == std::string::npos ? prop : prop.substr(colon + 1)].push_back(
        meta);
  }

  const auto list = [&](const char* key) -> const std::vector<MetadataElement>* {
    auto it = collected.find(key);
    return it == collected.end() ? nullptr : &it->second;
  };

  book_extractor::RawBookMetadata raw;
  if (const auto* titles = list("title"); titles && !titles->empty()) {
    // The first title is the default, and the first one whose title-type is "main" replaces it.
    // With a subtitle listed before the refined main title, the main one is still chosen.
    const MetadataElement* chosen = &titles->front();
    for (const MetadataElement& t : *titles) {
      auto it = t.refinements.find("title-type");
      if (it != t.refinements.end() && !it->second.empty() &&
          trimmed(it->second.front().text) == "main") {
        chosen = &t;
        break;
      }
    }
    raw.title = element_value(*chosen, true);
    raw.title_direction = direction_of(*chosen, package_dir);
  }
  std::vector<const MetadataElement*> authors = name_elements(list("creator"), true);
  // Contributors with an author role follow all the creators, wherever they stand in the document.
  // The first of the joined list also sets the author direction.
  for (const MetadataElement* e : name_elements(list("contributor"), false)) authors.push_back(e);
  if (!authors.empty()) {
    raw.author = MetadataValue::of_list(name_values(authors));
    raw.author_direction = direction_of(*authors.front(), package_dir);
  }
  if (auto publishers = name_values(name_elements(list("publisher"), std::nullopt));
      !publishers.empty()) {
    raw.publisher = MetadataValue::of_list(std::move(publishers));
  }
  if (const auto* descriptions = list("description"); descriptions && !descriptions->empty()) {
    // (a description keeps its line breaks: they may part its paragraphs)
    raw.description = element_value(descriptions->front(), false);
  }
  return raw;
}

// Missing attributes become empty strings, so users of an item test for empty rather than absent.
ManifestItem parse_manifest_item(const xml::Event& tag) {
  ManifestItem item;
  item.id = xml::attribute_value(tag, "id").value_or("");
  item.href = xml::attribute_value(tag, "href").value_or("");
  item.media_type = xml::attribute_value(tag, "media-type").value_or("");
  if (auto props = xml::attribute_value(tag, "properties")) {
    for (std::string_view p : text::split_unicode_whitespace(*props))
      item.properties.emplace_back(p);
  }
  return item;
}

// A file already listed keeps its earlier, higher place. "c.jpg#a" and "c.jpg" share a key and so
// count as one, and an address with an empty key is not added.
void push_cover_candidate(std::vector<ManifestItem>& candidates, ManifestItem item) {
  const std::string key = cover_key(item.href);
  if (key.empty()) return;
  for (const ManifestItem& existing : candidates) {
    if (cover_key(existing.href) == key) return;
  }
  candidates.push_back(std::move(item));
}

std::string percent_decode(std::string_view s) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An incomplete or non-hex escape is copied as it stands, so "100%" and "%zz" are unchanged,
    // while "%20" gives 2 * 16 + 0 = 32, a space. Decoded output isn't scanned again: "%2541" ends
    // as "%41".
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      bytes += s[i];
    }
  }
  // UTF-8 is checked on the whole result, because one character can span several escapes, as in
  // "%C3%A9".
  return text::utf8_lossy(bytes);
}

// Yields an archive path without a leading slash. From "OEBPS/content.opf", "../img/a%20b.png#x"
// loses its fragment and is decoded, "OEBPS" is pushed and popped again by "..", and "img/a b.png"
// remains. A ".." at the root is ignored, and an address starting with a slash skips the base
// folder.
std::string resolve_href(std::string_view base_path, std::string_view href) {
  const std::string decoded = percent_decode(href.substr(0, href.find_first_of("?#")));
  std::vector<std::string> components;
  const auto push_path = [&](std::string_view path) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = path.find('/', start);
      const std::string_view c =
          path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
      if (c == "..") {
        if (!components.empty()) components.pop_back();
      } else if (!c.empty() && c != ".") {
        components.emplace_back(c);
      }
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  };
  if (!decoded.starts_with('/')) {
    const std::size_t slash = base_path.rfind('/');
    if (slash != std::string_view::npos) push_path(base_path.substr(0, slash));
  }
  push_path(decoded);
  std::string out;
  for (const std::string& c : components) {
    if (!out.empty()) out += '/';
    out += c;
  }
  return out;
}

std::optional<std::string> first_srcset_url(std::optional<std::string_view> srcset) {
  if (!srcset) return std::nullopt;
  // The first entry runs up to the first comma, and its first word is the address: "a.jpg 1x,
  // b.jpg 2x" gives "a.jpg". Blank input gives nullopt.
  const std::string_view first = srcset->substr(0, srcset->find(','));
  const auto tokens = text::split_unicode_whitespace(first);
  if (tokens.empty()) return std::nullopt;
  return trimmed(tokens.front());
}

namespace {

Result<archive::ArchiveIndex> open_epub_archive(const std::filesystem::path& path) {
  auto archive = archive::open_archive(path, archive::kDefaultArchiveLimits, /*book_mode=*/true);
  if (!archive) {
    return fail(archive.error().with_code_prefix().context(
        fmt::format("cannot open EPUB zip: {}", text::utf8_lossy(path.string()))));
  }
  return archive;
}

}  // namespace

Result<book_extractor::ExtractedBookMetadata> read_epub_metadata(
    const std::filesystem::path& path) {
  return read_epub_metadata_from(BQ_TRY(open_epub_archive(path)));
}

Result<EpubMetadataAndText> read_epub_metadata_and_text(const std::filesystem::path& path) {
  // Taken before the archive is opened and handed to the text extraction as its starting point.
  const auto started = std::chrono::steady_clock::now();
  // Opened once and used for both reads, so the zip isn't opened a second time for the text.
  const archive::ArchiveIndex archive = BQ_TRY(open_epub_archive(path));
  EpubMetadataAndText out;
  out.metadata = BQ_TRY(read_epub_metadata_from(archive));
  // A failed metadata read fails the call, but a failed text extraction doesn't: text is then left
  // at its default.
  if (auto text = extract_epub_text_from(archive, started)) out.text = std::move(*text);
  return out;
}

Result<book_extractor::ExtractedBookMetadata> read_epub_metadata_from(
    const archive::ArchiveIndex& archive_index) {
  const archive::ArchiveIndex* archive = &archive_index;
  const std::string container = xml::xhtml_entity_to_numeric(
      BQ_TRY(book_extractor::read_zip_xml_text(*archive, kContainerPath)));
  const std::string package_path = BQ_TRY(find_epub_rootfile(container));
  const std::string package_text = xml::xhtml_entity_to_numeric(
      BQ_TRY(book_extractor::read_zip_xml_text(*archive, package_path)));

  // A spine document the archive cannot decode fails the read even when the
  // metadata is fine: the book could be listed but never opened.
  const EpubPackage package = parse_epub_package(package_text, package_path);
  if (!package.spine.empty() && !package.manifest.empty()) {
    for (const std::string& idref : package.spine) {
      auto item = package.manifest.find(idref);
      // A spine reference without a manifest item, or an item without an archive entry, is skipped
      // and doesn't fail the read here.
      if (item == package.manifest.end()) continue;
      const archive::ArchiveEntry* entry = archive::find_entry_by_name(*archive, item->second.href);
      if (entry == nullptr) continue;
      if (auto error = archive::entry_decode_error(*entry)) return fail(error->with_code_prefix());
    }
  }
  // Any other entry in a method the reader cannot decode (a style sheet, an
  // image) would leave the book opening with that part missing.
  for (const archive::ArchiveEntry& entry : archive->entries()) {
    if (entry.decode_error == archive::kUnsupportedCompression) {
      return fail(archive::entry_decode_error(entry)->with_code_prefix());
    }
  }

  book_extractor::RawBookMetadata raw = parse_opf_metadata(package_text);
  const ManifestPass manifest = read_manifest_pass(package_text);
  std::optional<book_extractor::ExtractedCover> cover;
  // Candidates are tried in order until one gives an image. If none does, the book is still
  // returned, without a cover.
  for (const ManifestItem& candidate : cover_candidates(manifest)) {
    cover = try_cover_candidate(*archive, package_path, candidate);
    if (cover) break;
  }
  book_extractor::ExtractedBookMetadata metadata =
      book_extractor::build_book_metadata(std::move(raw), std::move(cover));
  // The page direction and language are read straight from the package text and set on the
  // finished record, since they don't pass through the raw metadata given to the builder.
  metadata.page_progression_direction = spine_page_direction(package_text);
  metadata.language = book_extractor::first_element_text(package_text, "language");
  return metadata;
}

}  // namespace bq::formats::epub
