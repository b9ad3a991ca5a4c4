/*
 * Turns an EPUB's container, package document and table of contents into the structures the text
 * reader works from. The container gives the path of the package document, whose manifest and
 * spine are parsed into an EpubPackage; the nav document, or failing that the NCX, gives the
 * Contents entries. Hrefs from all of these go through resolve_epub_href, each against the
 * document it was written in, so that entries and manifest items can be matched by comparing
 * strings. build_epub_chapter_labels does that matching last and gives each spine position its
 * chapter label.
 */
#include "formats/epub/epub_package.h"

#include <fmt/format.h>

#include <set>

#include "core/utils/hex.h"
#include "formats/book_extractor/extraction_records.h"
#include "formats/text/unicode.h"
#include "formats/xml/tokenizer.h"
#include "formats/xml/xhtml_entities.h"
#include "formats/xml/xml_encoding.h"
#include "formats/xml/xml_text.h"

namespace bq::formats::epub {
namespace {

using xml::EventKind;

// Decodes into plain bytes first and treats them as UTF-8 only at the end, because one character
// may take several escapes: %C3%A9 is a single é. An escape with a bad digit, or one cut off by
// the end of the string, is kept as written.
std::string percent_decode_lossy(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_digit_value(s[i + 1]), lo = hex_digit_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        // Skips the two digits; the loop's own step passes the percent sign.
        i += 2;
        continue;
      }
    }
    bytes += s[i];
  }
  return text::utf8_lossy(bytes);
}

// Copies each piece, since the views point into the caller's string, which may go away before the
// tokens do.
std::vector<std::string> split_tokens(std::string_view s) {
  std::vector<std::string> out;
  for (std::string_view piece : text::split_unicode_whitespace(s)) out.emplace_back(piece);
  return out;
}

bool is_tag(const xml::Event& e) {
  return e.kind == EventKind::kStartTag || e.kind == EventKind::kEmptyTag;
}

// Text reaches the parsers in pieces, as a reference such as &amp; is an event of its own, so
// callers gather it in a buffer. CDATA is appended as it stands, because an ampersand in it is a
// plain character.
void append_character_data(const xml::Event& e, std::string& buffer) {
  if (e.kind == EventKind::kText) {
    buffer += xml::decode_xml_text(e.content);
  } else if (e.kind == EventKind::kCData) {
    buffer.append(e.content);
  } else if (e.kind == EventKind::kReference) {
    buffer += xml::resolve_xml_reference(e.name);
  }
}

}  // namespace

// Fails in three distinct ways: no entry of that name, an entry that cannot be unpacked, and bytes
// whose XML encoding is not supported. Each message names the entry, as callers may pass it on
// without adding a path.
Result<std::string> read_epub_entry_text(const archive::ArchiveIndex& archive,
                                         std::string_view name) {
  const archive::ArchiveEntry* entry = archive::find_entry_by_name(archive, name);
  if (entry == nullptr) return fail(fmt::format("cannot open zip entry {}", name));
  auto bytes = archive::materialize_entry(archive, entry->index);
  if (!bytes)
    return fail(
        bytes.error().with_code_prefix().context(fmt::format("cannot read zip entry {}", name)));
  auto decoded = xml::decode_xml_bytes(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!decoded) {
    return fail(
        fmt::format("unsupported XML encoding {} in zip entry {}", decoded.error().message, name));
  }
  return std::move(*decoded);
}

// XML itself predefines just five entity names, while XHTML pages use many more, such as &nbsp;.
// They are made numeric here, before the tokenizer sees the text, so that the labels keep those
// characters.
Result<std::string> read_epub_markup_entry(const archive::ArchiveIndex& archive,
                                           std::string_view name) {
  std::string text = BQ_TRY(read_epub_entry_text(archive, name));
  return xml::xhtml_entity_to_numeric(std::move(text));
}

// Resolves a reference against the folder of the document it stands in. From OEBPS/content.opf,
// ../Images/c%20v.jpg becomes Images/c v.jpg. The path is decoded but the fragment is returned as
// written, so code that compares fragments with ids has to decode them itself.
std::string resolve_epub_href(std::string_view base_path, std::string_view href) {
  std::string base(base_path), ref(href);
  // Backslashes are taken as separators in both strings, so that a path written with them splits
  // into the same segments.
  for (char& c : base) {
    if (c == '\\') c = '/';
  }
  for (char& c : ref) {
    if (c == '\\') c = '/';
  }
  const std::size_t hash = ref.find('#');
  const std::string path_part = ref.substr(0, hash);
  const std::string fragment = hash == std::string::npos ? std::string() : ref.substr(hash + 1);

  std::string joined;
  if (path_part.starts_with('/')) {
    const std::size_t first = path_part.find_first_not_of('/');
    joined = first == std::string::npos ? std::string() : path_part.substr(first);
  } else {
    // The segments are views into base and path_part, which must stay alive and unchanged until
    // they are joined.
    std::vector<std::string_view> segments;
    std::string_view b(base);
    std::size_t start = 0;
    for (std::size_t slash; (slash = b.find('/', start)) != std::string_view::npos;
         start = slash + 1) {
      segments.push_back(b.substr(start, slash - start));
    }
    // The base's last segment is the document's own name and is dropped.
    std::string_view p(path_part);
    start = 0;
    for (;;) {
      const std::size_t slash = p.find('/', start);
      const std::string_view seg =
          p.substr(start, slash == std::string_view::npos ? p.npos : slash - start);
      if (seg == "..") {
        // A .. with nothing left to remove is ignored, so a path cannot climb above the root of
        // the archive: ../../a.png from OEBPS/content.opf gives a.png.
        if (!segments.empty()) segments.pop_back();
      } else if (!seg.empty() && seg != ".") {
        segments.push_back(seg);
      }
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (i > 0) joined += '/';
      joined.append(segments[i]);
    }
  }
  // Decoding comes after the split, so an escaped slash or an escaped dot pair in the reference
  // does not act as a separator or a step up.
  std::string result = percent_decode_lossy(joined);
  if (!fragment.empty()) {
    result += '#';
    result += fragment;
  }
  return result;
}

// Returns the first rootfile that has a path and whose media type is either absent or that of a
// package document. Unlike the parsers of the Contents, it fails on malformed XML, since nothing
// can be read without this path.
Result<std::string> find_epub_rootfile(std::string_view container_text) {
  xml::Tokenizer tokenizer(container_text);
  for (;;) {
    const xml::Event& e = tokenizer.next();
    if (e.kind == EventKind::kEnd) return fail("EPUB container does not define an OPF rootfile");
    if (e.kind == EventKind::kError) {
      return fail(
          fmt::format("malformed XML in {} at byte {}: {}", kContainerPath, e.offset, e.error));
    }
    if (!is_tag(e) || xml::local_name(e.name) != "rootfile") continue;
    const std::optional<std::string> media_type = xml::find_attribute(e, "media-type");
    if (media_type && *media_type != "application/oebps-package+xml") continue;
    if (auto full_path = xml::find_attribute(e, "full-path")) return std::move(*full_path);
  }
}

// Collects the manifest and spine in one pass and settles the nav and NCX documents afterwards,
// when all items are known. It has no failure result: missing parts simply leave their fields
// empty.
EpubPackage parse_epub_package(std::string_view text, std::string_view package_path) {
  EpubPackage package;
  bool in_manifest = false, in_spine = false;
  std::optional<std::string> toc_id;
  xml::Tokenizer tokenizer(text);
  for (;;) {
    const xml::Event& e = tokenizer.next();
    if (e.kind == EventKind::kEnd) break;
    if (e.kind == EventKind::kEndTag) {
      const std::string name = xml::local_name(e.name);
      if (name == "manifest") in_manifest = false;
      if (name == "spine") in_spine = false;
      continue;
    }
    if (!is_tag(e)) continue;
    const std::string name = xml::local_name(e.name);
    // Only a start tag opens a section. An empty manifest or spine element has no end tag to close
    // it again, and items after it would be taken for its own.
    if (e.kind == EventKind::kStartTag && name == "manifest") {
      in_manifest = true;
    } else if (e.kind == EventKind::kStartTag && name == "spine") {
      toc_id = xml::find_attribute(e, "toc");
      in_spine = true;
    } else if (name == "item" && in_manifest) {
      auto id = xml::find_attribute(e, "id");
      auto href = xml::find_attribute(e, "href");
      // An item without an id cannot be referred to and one without an href has no content, so
      // neither is kept. Of two items with the same id the later replaces the earlier.
      if (!id || !href) continue;
      EpubManifestItem item;
      item.href = resolve_epub_href(package_path, *href);
      item.media_type = xml::find_attribute(e, "media-type").value_or("");
      if (auto props = xml::find_attribute(e, "properties")) item.properties = split_tokens(*props);
      if (auto fallback = xml::find_attribute(e, "fallback")) {
        std::string id_of(text::trim_unicode_whitespace(*fallback));
        // The fallback stays unset when blank, so that testing the optional is enough to know
        // whether a chain goes on. The overlay below is treated alike.
        if (!id_of.empty()) item.fallback = std::move(id_of);
      }
      if (auto overlay = xml::find_attribute(e, "media-overlay")) {
        std::string id_of(text::trim_unicode_whitespace(*overlay));
        if (!id_of.empty()) item.media_overlay = std::move(id_of);
      }
      package.manifest[*id] = std::move(item);
    } else if (name == "itemref" && in_spine) {
      // The idref is stored even if no manifest item has that id, and repeats are kept, so that
      // spine positions match the itemrefs that carry an idref. Readers of the spine must expect
      // ids that lead nowhere.
      if (auto idref = xml::find_attribute(e, "idref")) package.spine.push_back(std::move(*idref));
    }
  }
  for (const auto& [id, item] : package.manifest) {
    for (const std::string& p : item.properties) {
      if (p == "nav" && !package.nav_href) package.nav_href = item.href;
    }
  }
  if (toc_id) {
    if (auto it = package.manifest.find(*toc_id); it != package.manifest.end()) {
      package.ncx_href = it->second.href;
    }
  }
  // Reached when the spine names no NCX or names an id the manifest lacks; the media type then
  // identifies it.
  if (!package.ncx_href) {
    for (const auto& [id, item] : package.manifest) {
      if (text::ascii_lower(text::trim_unicode_whitespace(item.media_type)) ==
          "application/x-dtbncx+xml") {
        package.ncx_href = item.href;
        break;
      }
    }
  }
  return package;
}

// Gathers the links of every nav element marked as a table of contents into one flat list, in
// document order. An error in the markup ends the pass, and the entries found up to there are
// kept.
std::vector<EpubTocEntry> parse_epub_nav(std::string_view text, std::string_view nav_href) {
  std::vector<EpubTocEntry> entries;
  std::size_t toc_depth = 0, link_depth = 0;
  std::optional<std::string> link_href;
  std::string buffer;
  xml::Tokenizer tokenizer(text);
  for (;;) {
    const xml::Event& e = tokenizer.next();
    if (e.kind == EventKind::kEnd || e.kind == EventKind::kError) break;
    // Zero means outside a Contents nav, where only a suitable nav start tag matters. Once inside,
    // each start tag adds one and each end tag takes one off, so the count is back at zero when
    // that nav closes and the search goes on behind it.
    if (toc_depth == 0) {
      if (e.kind != EventKind::kStartTag || xml::local_name(e.name) != "nav") continue;
      std::optional<std::string> kind = xml::find_attribute(e, "type");
      if (!kind) kind = xml::find_attribute(e, "role");
      if (!kind) continue;
      for (std::string_view token : text::split_unicode_whitespace(*kind)) {
        // Comparing the end of the token accepts both toc and doc-toc, the latter being the form
        // used in the role attribute.
        if (token.ends_with("toc")) toc_depth = 1;
      }
      continue;
    }
    switch (e.kind) {
      case EventKind::kStartTag:
        ++toc_depth;
        // Counts the elements open inside the link, so that markup in a label does not end it. For
        // a link holding a span the count goes 1, 2, 1, 0, and the entry is made at 0.
        if (link_depth > 0) {
          ++link_depth;
        } else if (xml::local_name(e.name) == "a") {
          link_href.reset();
          if (auto href = xml::find_attribute(e, "href"))
            link_href = resolve_epub_href(nav_href, *href);
          buffer.clear();
          link_depth = 1;
        }
        break;
      case EventKind::kEndTag:
        if (link_depth > 0 && --link_depth == 0) {
          if (xml::local_name(e.name) == "a" && link_href) {
            // A label without visible text gives no entry.
            if (auto label = xml::squeeze_whitespace(buffer))
              entries.push_back({*link_href, *label});
          }
          link_href.reset();
        }
        if (toc_depth > 0) --toc_depth;
        break;
      // An empty element brings no end tag, so it must not change the depths. A link written this
      // way has no text, and its resolved href serves as the label.
      case EventKind::kEmptyTag:
        if (xml::local_name(e.name) == "a") {
          if (auto href = xml::find_attribute(e, "href")) {
            std::string resolved = resolve_epub_href(nav_href, *href);
            entries.push_back({resolved, resolved});
          }
        }
        break;
      default:
        if (link_depth > 0) append_character_data(e, buffer);
        break;
    }
  }
  return entries;
}

std::vector<EpubTocEntry> parse_epub_ncx(std::string_view text, std::string_view ncx_href) {
  // A navPoint holds its label and content, then the navPoints of its
  // subsections: each is listed before them, in the order of the document,
  // once its own label and content are known (at its first subsection or
  // its end), so that a chapter with sections is an entry as well as they.
  struct Point {
    std::size_t depth = 0;  // the element depth its navPoint opened at
    std::optional<std::string> src;
    std::string label;
    // Set at the first attempt to list the point, even if that gives no entry for want of a target
    // or a label. From then on its label and target are no longer changed.
    bool listed = false;
  };
  std::vector<EpubTocEntry> entries;
  std::vector<Point> points;
  std::size_t depth = 0;
  std::size_t label_depth = 0;  // inside the innermost point's navLabel
  bool in_text = false;
  // Called both at a point's first subsection and at its end; the flag makes the second call do
  // nothing, so a chapter with sections is not entered twice.
  const auto list = [&](Point& point) {
    if (point.listed) return;
    point.listed = true;
    if (!point.src) return;
    if (auto label = xml::squeeze_whitespace(point.label)) entries.push_back({*point.src, *label});
  };
  xml::Tokenizer tokenizer(text);
  for (;;) {
    const xml::Event& e = tokenizer.next();
    if (e.kind == EventKind::kEnd || e.kind == EventKind::kError) break;
    switch (e.kind) {
      case EventKind::kStartTag: {
        ++depth;
        const std::string name = xml::local_name(e.name);
        if (name == "navpoint") {
          // Lists the parent before its child is pushed, which gives document order. The names
          // compared here are in lower case, the form in which local_name is expected to return
          // them.
          if (!points.empty()) list(points.back());
          points.push_back({depth, std::nullopt, {}, false});
          label_depth = 0;
          in_text = false;
        } else if (!points.empty()) {
          if (label_depth > 0) {
            // Tracks the nesting within the navLabel, so that only a text element inside it counts
            // as label text.
            ++label_depth;
            if (name == "text") in_text = true;
          } else if (name == "navlabel" && !points.back().listed) {
            label_depth = 1;
          }
        }
        break;
      }
      case EventKind::kEndTag: {
        if (depth > 0) --depth;
        if (xml::local_name(e.name) == "text") in_text = false;
        if (label_depth > 0) --label_depth;
        // With navMap at depth 1 a navPoint opens at 2. The end tags of its children leave the
        // depth at 2 or more, and its own brings it to 1, below the stored value, which closes the
        // point.
        if (!points.empty() && depth < points.back().depth) {
          list(points.back());
          points.pop_back();
          label_depth = 0;
          in_text = false;
        }
        break;
      }
      case EventKind::kEmptyTag:
        if (!points.empty() && !points.back().listed && xml::local_name(e.name) == "content") {
          Point& point = points.back();
          // A later content element replaces an earlier one, and one without a src clears the
          // target, so the point is then not listed.
          point.src.reset();
          if (auto s = xml::find_attribute(e, "src")) point.src = resolve_epub_href(ncx_href, *s);
        }
        break;
      default:
        if (in_text && !points.empty()) append_character_data(e, points.back().label);
        break;
    }
  }
  return entries;
}

// The nav document is preferred, and the NCX is tried when the nav is absent, unreadable or
// without usable links. A document that cannot be read adds a note instead of failing, so an empty
// result means that the book has no usable Contents, not that it cannot be opened.
std::vector<EpubTocEntry> read_epub_toc(const archive::ArchiveIndex& archive,
                                        const EpubPackage& package,
                                        std::vector<std::string>& notes) {
  std::vector<EpubTocEntry> entries;
  if (package.nav_href) {
    auto text = read_epub_markup_entry(archive, *package.nav_href);
    if (text) {
      entries = parse_epub_nav(*text, *package.nav_href);
    } else {
      notes.push_back(fmt::format("cannot read EPUB nav document {}: {}", *package.nav_href,
                                  text.error().display()));
    }
  }
  if (entries.empty() && package.ncx_href) {
    auto text = read_epub_markup_entry(archive, *package.ncx_href);
    if (text) {
      entries = parse_epub_ncx(*text, *package.ncx_href);
    } else {
      notes.push_back(fmt::format("cannot read EPUB NCX document {}: {}", *package.ncx_href,
                                  text.error().display()));
    }
  }
  return entries;
}

// The href without its fragment, used as a key for the whole document. It is empty when the href
// is a fragment alone, which callers check before using it.
std::string href_base(std::string_view href) {
  return std::string(text::trim_unicode_whitespace(href.substr(0, href.find('#'))));
}

namespace {

// Drops parameters after a semicolon, so that "Image/PNG; q=1" compares as image/png.
std::string media_type_of(std::string_view raw) {
  return text::ascii_lower(text::trim_unicode_whitespace(raw.substr(0, raw.find(';'))));
}

bool is_spine_document_type(std::string_view type) {
  return type == "application/xhtml+xml" || type == "image/svg+xml";
}

bool is_core_image_type(std::string_view type) {
  return type == "image/gif" || type == "image/jpeg" || type == "image/png" ||
         type == "image/svg+xml" || type == "image/webp";
}

}  // namespace

// Finds the item to show for a spine entry, following fallbacks where its own type is not
// readable. Null means that the id is unknown or the chain leads to no document. The result points
// into package.manifest, as do the memo's values, so a memo belongs to one package and is good
// only while its manifest stays unchanged.
const EpubManifestItem* epub_spine_document(const EpubPackage& package, const std::string& idref,
                                            EpubFallbackMemo& memo) {
  auto it = package.manifest.find(idref);
  if (it == package.manifest.end()) return nullptr;
  const EpubManifestItem& start = it->second;
  const std::string type = media_type_of(start.media_type);
  // An image the reader shows is shown as itself; its fallback is for a
  // reader that cannot show pictures.
  if (is_spine_document_type(type) || type == "text/html" || is_core_image_type(type)) {
    return &start;
  }
  // An untyped or plain XML item is taken as a document if it offers no alternative; with a
  // fallback the chain decides.
  if (!start.fallback && (type.empty() || type == "application/xml" || type == "text/xml")) {
    return &start;
  }
  // The chain is walked until a document, its end, a loop or an item whose
  // answer is known; every item walked gets the same answer, so that the
  // spine's items together walk each item of the manifest once: a package
  // of a few hundred kilobytes can chain thousands of items and list each
  // in the spine.
  std::vector<const std::string*> walked;
  std::set<std::string_view> seen;
  const EpubManifestItem* found = nullptr;
  for (auto at = it; at != package.manifest.end();) {
    if (auto known = memo.find(at->first); known != memo.end()) {
      found = known->second;
      break;
    }
    walked.push_back(&at->first);
    // If A falls back to B and B to C, an XHTML page, all three are recorded with C, and a spine
    // that lists B next gets its answer without walking.
    if (is_spine_document_type(media_type_of(at->second.media_type))) {
      found = &at->second;
      break;
    }
    // Ends the walk at an item met before, as when A and B fall back to each other, or at one
    // without a fallback. Both leave the answer null. A fallback id missing from the manifest ends
    // the loop by its condition instead.
    if (!seen.insert(at->first).second || !at->second.fallback) break;
    at = package.manifest.find(*at->second.fallback);
  }
  // In a loop the same id may have been walked twice; emplace ignores the second.
  for (const std::string* id : walked) memo.emplace(*id, found);
  return found;
}

// For a single lookup. Code that goes through a whole spine should share one memo, or long chains
// are walked again for every position.
const EpubManifestItem* epub_spine_document(const EpubPackage& package, const std::string& idref) {
  EpubFallbackMemo memo;
  return epub_spine_document(package, idref, memo);
}

// Produces the labels under two kinds of key: by href and fragment, for places within a document,
// and by spine position, where a label holds until the next one begins.
EpubChapterLabels build_epub_chapter_labels(const std::vector<EpubTocEntry>& entries,
                                            const EpubPackage& package) {
  EpubChapterLabels labels;
  // Each label as the chunks carry it, cut once here: a label is copied to
  // every spine position it carries over to, and a Contents entry of
  // megabytes over thousands of positions would take gigabytes.
  std::vector<std::string> cut;
  cut.reserve(entries.size());
  for (const EpubTocEntry& entry : entries) {
    cut.push_back(book_extractor::chunk_chapter_label(std::string_view(entry.label)));
  }
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const EpubTocEntry& entry = entries[k];
    // The first entry for a key wins, as emplace does not overwrite. With ch1.xhtml#a as One and
    // ch1.xhtml#b as Two, the document ch1.xhtml is labelled One, and its fragments keep One and
    // Two.
    labels.by_href.emplace(entry.href, cut[k]);
    const std::string base = href_base(entry.href);
    if (!base.empty()) labels.by_href.emplace(base, cut[k]);
    if (const std::size_t hash = entry.href.find('#'); !base.empty() && hash != std::string::npos) {
      // Fragments are still percent-encoded in entry hrefs, so this one is decoded to compare
      // equal to the id in the markup.
      std::string id = percent_decode_lossy(std::string_view(entry.href).substr(hash + 1));
      if (!id.empty()) labels.by_fragment[base].emplace(std::move(id), cut[k]);
    }
  }
  std::map<std::string, std::size_t> spine_positions;
  EpubFallbackMemo memo;
  for (std::size_t i = 0; i < package.spine.size(); ++i) {
    const EpubManifestItem* item = epub_spine_document(package, package.spine[i], memo);
    // A position without a document cannot be the target of an entry, but it keeps its index and
    // later receives the carried label.
    if (item == nullptr) continue;
    // The key is the href of the document actually shown, which after a fallback is not the item
    // the spine names. A document listed twice is found at its first position.
    spine_positions.emplace(item->href, i);
    const std::string base = href_base(item->href);
    if (!base.empty()) spine_positions.emplace(base, i);
  }
  std::vector<std::optional<std::string>> own(package.spine.size());
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const EpubTocEntry& entry = entries[k];
    // The full href is tried before the one without its fragment, so an exact match is preferred.
    auto hit = spine_positions.find(entry.href);
    if (hit == spine_positions.end()) {
      const std::string base = href_base(entry.href);
      if (!base.empty() && base != entry.href) hit = spine_positions.find(base);
    }
    // Several entries may point into one document; the first in the Contents names the position.
    if (hit != spine_positions.end() && !own[hit->second]) own[hit->second] = cut[k];
  }
  labels.by_position.resize(package.spine.size());
  labels.listed.resize(package.spine.size());
  // Fills the gaps with the last label seen. If positions 0 and 2 of four have One and Two, the
  // labels are One, One, Two, Two, and listed is true for 0 and 2 only. Positions before the first
  // label stay empty.
  std::optional<std::string> carried;
  for (std::size_t i = 0; i < own.size(); ++i) {
    if (own[i]) carried = own[i];
    labels.by_position[i] = carried;
    labels.listed[i] = own[i].has_value();
  }
  return labels;
}

}  // namespace bq::formats::epub
