#include "core/services/publication/epub_encryption.h"

#include <openssl/sha.h>

#include "core/services/publication/xml_text_events.h"
#include "core/utils/hex.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"
#include "formats/xml/xhtml_entities.h"
#include "formats/xml/xml_encoding.h"
#include "formats/xml/xml_text.h"

namespace bq::publication {
namespace {

namespace ar = formats::archive;
namespace xml = formats::xml;

constexpr std::string_view kPhase = "descriptor";
constexpr std::string_view kEncryptionXml = "META-INF/encryption.xml";
constexpr std::string_view kContainerXml = "META-INF/container.xml";

// Compares without the namespace prefix and without regard to ASCII case, so "dc:identifier" and
// "Identifier" both match "identifier". Callers pass bare names.
bool local_is(std::string_view qualified, std::string_view name) {
  return ascii_iequals(xml::local_part(qualified), name);
}

Error descriptor_error(std::string message) {
  return pub_error(kInvalidArchive, kPhase, std::move(message));
}

// A DOCTYPE or a tokenizer fault ends the reading of every descriptor;
// `prefix` names the descriptor in the message.
std::optional<Error> descriptor_event_fault(const xml::Event& e, std::string_view prefix) {
  if (e.kind == xml::EventKind::kDocType) {
    return descriptor_error(std::string(prefix) + "DOCTYPE is not supported");
  }
  if (e.kind == xml::EventKind::kError) return descriptor_error(std::string(prefix) + e.error);
  return std::nullopt;
}

}  // namespace

// Returns the first attribute whose local name matches, whatever its prefix, and nothing when
// there is none; an empty value is a found value, so callers that need text must test for it.
std::optional<std::string> find_xml_attribute(const xml::Event& element, std::string_view name) {
  for (const xml::Attribute& attr : element.attributes) {
    if (!local_is(attr.name, name)) continue;
    std::string raw(attr.raw_value);
    // Literal tabs and line breaks become spaces before the escapes are resolved. In the other
    // order, a break written as a character reference would be flattened too.
    for (char& c : raw) {
      if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    }
    return xml::unescape_strict(raw);
  }
  return std::nullopt;
}

// Scans the raw text before any tokenizing, without regard to case. It knows nothing of context,
// so "<!ENTITY" inside a comment or CDATA section is refused as well.
Status refuse_external_declarations(std::string_view text) {
  static constexpr std::string_view kNeedles[] = {"<!doctype", "<!entity"};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '<') continue;
    for (std::string_view needle : kNeedles) {
      // Too few characters are left for this needle; the check keeps the comparison below inside
      // the text.
      if (text.size() - i < needle.size()) continue;
      bool match = true;
      for (std::size_t k = 0; k < needle.size() && match; ++k)
        match = ascii_lower(text[i + k]) == needle[k];
      if (match) return fail(descriptor_error("external declarations are not supported"));
    }
  }
  return {};
}

// Loads one descriptor as text: the index lookup, the size limit, unpacking, decoding, and last
// the rewriting of named XHTML entities as numeric ones, so later parsing needs no entity
// declarations.
Result<std::string> read_descriptor_entry(const ar::ArchiveIndex& archive,
                                          std::uint64_t entry_index) {
  const ar::ArchiveEntry* entry = ar::find_entry_by_index(archive, entry_index);
  if (entry == nullptr) return fail(descriptor_error("descriptor entry index is out of bounds"));
  // Tested on the size in the archive index, before anything is unpacked. An entry of exactly the
  // limit passes, and a larger one gets its own error code, not the invalid-archive one.
  if (entry->uncompressed_size > kEpubDescriptorLimit) {
    return pub_fail(kLimitExceeded, kPhase, "EPUB descriptor is too large: " + entry->name);
  }
  auto bytes = ar::materialize_entry(archive, entry_index);
  if (!bytes) return fail(from_archive_error(bytes.error()));
  auto text = xml::decode_xml_bytes(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!text) {
    return fail(
        descriptor_error(entry->name + ": unsupported XML encoding: " + text.error().message));
  }
  return xml::xhtml_entity_to_numeric(std::move(*text));
}

// Returns the path of the first usable package document in document order. The loop ends only by a
// return: a path, a fault, or the error at the end of the input.
Result<std::string> read_container_rootfile(std::string_view text) {
  BQ_CHECK(refuse_external_declarations(text));
  const std::string prefix = std::string(kContainerXml) + ": ";
  xml::Tokenizer tokenizer(text);
  for (;;) {
    const xml::Event& e = tokenizer.next();
    if (auto fault = descriptor_event_fault(e, prefix)) return fail(std::move(*fault));
    switch (e.kind) {
      case xml::EventKind::kStartTag:
      case xml::EventKind::kEmptyTag: {
        if (!local_is(e.name, "rootfile")) break;
        auto media = find_xml_attribute(e, "media-type");
        // A rootfile without a media type is accepted; one that declares another type is passed
        // over. The `break` leaves the switch, so the search goes on with the next event.
        if (media && *media != "application/oebps-package+xml") break;
        auto full_path = find_xml_attribute(e, "full-path");
        if (full_path && !full_path->empty()) return *full_path;
        break;
      }
      case xml::EventKind::kEnd:
        return fail(descriptor_error(prefix + "container does not define a package document"));
      default:
        break;
    }
  }
}

// Collects the text of the identifier elements in document order and picks the unique one among
// them. The order matters to `derive_font_key`, which takes the first identifier that fits.
Result<PackageIdentifiers> read_package_identifiers(std::string_view text) {
  BQ_CHECK(refuse_external_declarations(text));
  // An identifier element that is still open: its id, the text gathered so far, and the depth at
  // which it started, by which its own end tag is recognised.
  struct Capture {
    std::optional<std::string> id;
    std::string text;
    std::size_t depth = 0;
  };
  std::optional<std::string> unique_id_ref;
  std::optional<Capture> capture;
  std::vector<std::pair<std::optional<std::string>, std::string>> found;
  std::size_t depth = 0;
  xml::Tokenizer tokenizer(text);
  for (bool done = false; !done;) {
    const xml::Event& e = tokenizer.next();
    if (auto fault = descriptor_event_fault(e, "")) return fail(std::move(*fault));
    switch (e.kind) {
      case xml::EventKind::kStartTag:
        ++depth;
        if (local_is(e.name, "package") && !unique_id_ref) {
          unique_id_ref = find_xml_attribute(e, "unique-identifier");
        }
        if (local_is(e.name, "identifier"))
          capture = Capture{find_xml_attribute(e, "id"), {}, depth};
        break;
      case xml::EventKind::kEndTag:
        // The depth is compared before it is lowered, matching the start tag, which raised it
        // first: package 1, metadata 2, identifier 3, and the end tag is seen while the depth is
        // still 3.
        if (capture && local_is(e.name, "identifier") && capture->depth == depth) {
          std::string joined;
          std::string_view rest = capture->text;
          std::size_t i = 0;
          // Trims the text and reduces each run of white space to one space, so an identifier laid
          // out over several indented lines equals the same one written on a single line.
          while (i < rest.size()) {
            while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\n' ||
                                       rest[i] == '\r' || rest[i] == '\f')) {
              ++i;
            }
            const std::size_t start = i;
            while (i < rest.size() && !(rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\n' ||
                                        rest[i] == '\r' || rest[i] == '\f')) {
              ++i;
            }
            if (i > start) {
              if (!joined.empty()) joined += ' ';
              joined.append(rest.substr(start, i - start));
            }
          }
          found.emplace_back(std::move(capture->id), std::move(joined));
          capture.reset();
        }
        if (depth > 0) --depth;
        break;
      case xml::EventKind::kText:
        // One identifier may arrive as several text, CDATA and reference events, so each piece is
        // appended and the value is complete only at the end tag.
        if (capture) capture->text += normalize_line_ends(e.content);
        break;
      case xml::EventKind::kCData:
        if (capture) capture->text += e.content;
        break;
      case xml::EventKind::kReference:
        if (capture) capture->text += resolve_reference_text(e.name);
        break;
      case xml::EventKind::kEnd:
        done = true;
        break;
      default:
        break;
    }
  }
  PackageIdentifiers result;
  const std::string* chosen = nullptr;
  if (unique_id_ref) {
    for (const auto& [id, value] : found) {
      if (id && *id == *unique_id_ref) {
        chosen = &value;
        break;
      }
    }
  }
  // Without a `unique-identifier` attribute, or when no element carries the id it names, the first
  // identifier found takes its place.
  if (chosen == nullptr && !found.empty()) chosen = &found.front().second;
  // This copy must be made before the loop below, which moves the strings out of `found`, the list
  // that `chosen` points into.
  if (chosen != nullptr) result.unique_identifier = *chosen;
  for (auto& [id, value] : found) result.identifiers.push_back(std::move(value));
  return result;
}

// Finds the entry a reference means, or null when it is malformed, climbs above the root or names
// nothing. Paths count from the archive root: "/OEBPS/../fonts/a%20b.otf#x" leads to "fonts/a
// b.otf".
const ar::ArchiveEntry* resolve_archive_reference(const ar::ArchiveIndex& archive,
                                                  std::string_view reference) {
  // The literal name is tried first, so an entry whose real name contains '%', '#' or '?' can be
  // found before those characters are read as URL syntax.
  if (const ar::ArchiveEntry* e = ar::find_entry_by_name(archive, reference)) return e;
  std::string_view ref = reference.substr(0, reference.find_first_of("?#"));
  if (ref.empty()) return nullptr;
  if (ref.front() == '/') {
    ref.remove_prefix(1);
    if (ref.empty()) return nullptr;
  }
  std::vector<std::string> taken;
  std::size_t start = 0;
  // `<=` lets the loop handle the last segment, where `slash` is the length of the text; `start`
  // then becomes one more than that and the loop ends.
  while (start <= ref.size()) {
    std::size_t slash = ref.find('/', start);
    if (slash == std::string_view::npos) slash = ref.size();
    const std::string_view segment = ref.substr(start, slash - start);
    std::string decoded;
    for (std::size_t i = 0; i < segment.size(); ++i) {
      if (segment[i] != '%') {
        decoded += segment[i];
        continue;
      }
      // An escape needs two characters after the '%': in "a%4" the sign is at 1 and 1 + 2 reaches
      // the length 3, so the reference is refused.
      if (i + 2 >= segment.size()) return nullptr;
      const int hi = hex_digit_value(segment[i + 1]);
      const int lo = hex_digit_value(segment[i + 2]);
      if (hi < 0 || lo < 0) return nullptr;
      const char c = static_cast<char>(hi * 16 + lo);
      // Escapes of reserved characters stay as written. Decoding "%2F" would put a slash inside a
      // segment, and the joined path would then name a different entry.
      if (std::string_view("#$&+,/:;=?@").find(c) != std::string_view::npos) {
        decoded.append(segment.substr(i, 3));
      } else {
        decoded += c;
      }
      i += 2;
    }
    if (!is_valid_utf8(decoded)) return nullptr;
    // Dot segments are judged after decoding, so "%2e%2e" climbs just as ".." does. Empty
    // segments, as from "a//b" or a trailing slash, are dropped.
    if (decoded.empty() || decoded == ".") {
      // skipped
    } else if (decoded == "..") {
      if (taken.empty()) return nullptr;
      taken.pop_back();
    } else {
      taken.push_back(std::move(decoded));
    }
    start = slash + 1;
  }
  std::string joined;
  for (const std::string& s : taken) {
    if (!joined.empty()) joined += '/';
    joined += s;
  }
  return ar::find_entry_by_name(archive, joined);
}

// Computes the key for one algorithm and remembers it. The cache looks at the algorithm alone, not
// at the identifiers, so one cache must serve a single book. Anything other than the IDPF
// algorithm takes the second branch, so callers filter the names first.
std::vector<std::uint8_t> derive_font_key(std::string_view algorithm,
                                          const PackageIdentifiers& identifiers,
                                          FontKeyCache& cache) {
  if (auto it = cache.find(algorithm); it != cache.end()) return it->second;
  std::vector<std::uint8_t> key;
  if (algorithm == kIdpfFontAlgorithm) {
    std::string text;
    // White space inside the identifier does not count towards the key: "ab cd" and "abcd" give
    // the same SHA-1 digest of 20 bytes.
    for (char c : identifiers.unique_identifier) {
      if (c != '\t' && c != '\n' && c != '\r' && c != ' ') text += c;
    }
    key.resize(SHA_DIGEST_LENGTH);
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), key.data());
  } else {
    key.assign(16, 0);
    for (const std::string& id : identifiers.identifiers) {
      // Only the part after the last colon is tested, so "urn:uuid:" followed by a UUID qualifies,
      // and so does a bare UUID.
      const std::size_t colon = id.rfind(':');
      const std::string_view last = colon == std::string::npos
                                        ? std::string_view(id)
                                        : std::string_view(id).substr(colon + 1);
      if (!is_lower_uuid(last)) continue;
      std::string digits;
      for (char c : last) {
        if (c != '-') digits += c;
      }
      // Without its dashes a UUID has 32 hex digits, and two of them make one key byte: "1f" gives
      // 1 × 16 + 15 = 31.
      for (std::size_t k = 0; k < 16; ++k) {
        key[k] = static_cast<std::uint8_t>(hex_digit_value(digits[2 * k]) * 16 +
                                           hex_digit_value(digits[2 * k + 1]));
      }
      // The first identifier that is a UUID decides the key; later ones are not looked at.
      break;
    }
  }
  cache.emplace(std::string(algorithm), key);
  return key;
}

// Returns an empty map when there is nothing to undo: no encryption descriptor, no known font
// algorithm in it, or no container. A descriptor that is present but cannot be read is an error.
Result<ObfuscatedFontMap> read_epub_encryption(const ar::ArchiveIndex& archive) {
  ObfuscatedFontMap map;
  const ar::ArchiveEntry* encryption = ar::find_entry_by_name(archive, kEncryptionXml);
  if (encryption == nullptr) return map;
  const std::string text = BQ_TRY(read_descriptor_entry(archive, encryption->index));
  BQ_CHECK(refuse_external_declarations(text));

  // One encrypted item while it is being read. Both optionals must be filled by its end tag for it
  // to be kept, which is why they are dereferenced without a test further down.
  struct Reference {
    std::optional<std::string> algorithm;
    std::optional<std::string> uri;
    std::size_t depth = 0;
  };
  std::vector<Reference> retained;
  std::optional<Reference> open;
  std::size_t depth = 0;
  const std::string prefix = std::string(kEncryptionXml) + ": ";
  xml::Tokenizer tokenizer(text);
  for (bool done = false; !done;) {
    const xml::Event& e = tokenizer.next();
    if (auto fault = descriptor_event_fault(e, prefix)) return fail(std::move(*fault));
    switch (e.kind) {
      case xml::EventKind::kStartTag:
      case xml::EventKind::kEmptyTag:
        // An empty tag has no end tag that would lower the depth again, so it must not raise it.
        // It is still looked at below, as cipher references and methods are often written that
        // way.
        if (e.kind == xml::EventKind::kStartTag) ++depth;
        if (e.kind == xml::EventKind::kStartTag && local_is(e.name, "encrypteddata")) {
          open = Reference{std::nullopt, std::nullopt, depth};
        } else if (open && local_is(e.name, "cipherreference")) {
          open->uri = find_xml_attribute(e, "URI");
        } else if (open && local_is(e.name, "encryptionmethod")) {
          open->algorithm = find_xml_attribute(e, "Algorithm");
        }
        break;
      case xml::EventKind::kEndTag:
        if (open && local_is(e.name, "encrypteddata") && open->depth == depth) {
          if (open->algorithm && open->uri) retained.push_back(std::move(*open));
          open.reset();
        }
        if (depth > 0) --depth;
        break;
      case xml::EventKind::kEnd:
        done = true;
        break;
      default:
        break;
    }
  }
  bool any_font = false;
  for (const Reference& r : retained) {
    any_font =
        any_font || *r.algorithm == kIdpfFontAlgorithm || *r.algorithm == kAdobeFontAlgorithm;
  }
  // Leaves before the container and package are opened, so a book whose encryption concerns no
  // font does not fail here over a fault in those documents.
  if (!any_font) return map;

  const ar::ArchiveEntry* container = ar::find_entry_by_name(archive, kContainerXml);
  if (container == nullptr) return map;
  const std::string container_text = BQ_TRY(read_descriptor_entry(archive, container->index));
  const std::string package_path = BQ_TRY(read_container_rootfile(container_text));
  const ar::ArchiveEntry* package = resolve_archive_reference(archive, package_path);
  if (package == nullptr) {
    return fail(descriptor_error(package_path + ": package document is missing"));
  }
  const std::string package_text = BQ_TRY(read_descriptor_entry(archive, package->index));
  const PackageIdentifiers identifiers = BQ_TRY(read_package_identifiers(package_text));

  FontKeyCache cache;
  for (const Reference& r : retained) {
    std::string_view name;
    std::uint64_t length = 0;
    if (*r.algorithm == kIdpfFontAlgorithm) {
      name = "idpf";
      length = 1040;
    } else if (*r.algorithm == kAdobeFontAlgorithm) {
      name = "adobe";
      length = 1024;
    } else {
      // Items under other algorithms are left out of the map; this pass handles the two font
      // schemes alone.
      continue;
    }
    const ar::ArchiveEntry* font = resolve_archive_reference(archive, *r.uri);
    // A reference to a missing entry or a directory costs just that one font; the others still get
    // their keys.
    if (font == nullptr || font->is_directory) continue;
    std::vector<std::uint8_t> key = derive_font_key(*r.algorithm, identifiers, cache);
    // The id is built from the revision, the scheme and a hash of the key, so it changes when any
    // of them does. It must be made before the key is moved into the map on the next statement.
    std::string transform_id =
        std::string(kEpubTransformRevision) + "-" + std::string(name) + "-" + sha256_hex(key);
    map[font->index] = ObfuscatedFont{std::move(key), std::move(transform_id), length};
  }
  return map;
}

}  // namespace bq::publication
