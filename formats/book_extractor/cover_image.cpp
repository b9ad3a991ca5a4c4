/*
 * Decides which paths and media types count as images, reads a cover together with its MIME type,
 * and finds the page a comic marks as its front cover. A cover's type comes from the declared
 * media type when that names an image, else from the path's extension, else from the first bytes,
 * with JPEG as the last resort. Media types and extensions are compared without regard to case,
 * while the Page element's name must match exactly.
 */
#include "formats/book_extractor/cover_image.h"

#include <charconv>

#include "formats/book_extractor/zip_entries.h"
#include "formats/text/unicode.h"
#include "formats/xml/tokenizer.h"
#include "formats/xml/xml_text.h"

namespace bq::formats::book_extractor {
namespace {

std::string path_extension(std::string_view path) {
  // Without a dot the whole path is taken as the extension, so "images/cover" matches nothing and
  // a file named just "png" counts as PNG.
  const std::size_t dot = path.rfind('.');
  return text::ascii_lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
}

std::optional<std::string_view> mime_for_extension(std::string_view ext) {
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "avif") return "image/avif";
  if (ext == "bmp") return "image/bmp";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "jxl") return "image/jxl";
  return std::nullopt;
}

bool bytes_start(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view sig) {
  if (bytes.size() < offset + sig.size()) return false;
  for (std::size_t i = 0; i < sig.size(); ++i) {
    // The cast matters where char is signed: 0x89 would otherwise be compared as a negative number
    // and never match.
    if (bytes[offset + i] != static_cast<std::uint8_t>(sig[i])) return false;
  }
  return true;
}

}  // namespace

bool is_image_media_type(std::string_view media_type) {
  std::string_view t = text::trim_unicode_whitespace(media_type);
  // Parameters are cut off before the comparison; with no ';' find gives npos and substr keeps
  // everything.
  t = t.substr(0, t.find(';'));
  return text::ascii_lower(text::trim_unicode_whitespace(t)).starts_with("image/");
}

bool is_image_path(std::string_view path) {
  const std::string ext = path_extension(path);
  return mime_for_extension(ext).has_value();
}

std::string image_mime_type(std::string_view path, std::span<const std::uint8_t> bytes) {
  if (auto mime = mime_for_extension(path_extension(path))) return std::string(*mime);
  if (bytes_start(bytes, 0, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (bytes.size() < 3) return "image/jpeg";
  if (bytes_start(bytes, 0, "\xFF\xD8\xFF") || bytes.size() == 3) return "image/jpeg";
  if (bytes_start(bytes, 0, "GIF8")) return "image/gif";
  // "WEBP" sits at offset 8, after "RIFF" and four more bytes, so 12 bytes are needed.
  if (bytes.size() >= 12 && bytes_start(bytes, 0, "RIFF") && bytes_start(bytes, 8, "WEBP")) {
    return "image/webp";
  }
  return "image/jpeg";
}

std::optional<ExtractedCover> read_cover_image(
    const archive::ArchiveIndex& archive, std::string_view path,
    std::optional<std::string_view> declared_media_type) {
  auto bytes = read_zip_entry_bytes(archive, path);
  if (!bytes || bytes->empty()) return std::nullopt;
  std::string mime;
  if (declared_media_type && !text::trim_unicode_whitespace(*declared_media_type).empty() &&
      is_image_media_type(*declared_media_type)) {
    // Only the ends are trimmed; case and parameters stay, so " IMAGE/PNG " gives "IMAGE/PNG".
    mime = std::string(text::trim_unicode_whitespace(*declared_media_type));
  } else {
    mime = image_mime_type(path, *bytes);
  }
  if (!is_image_media_type(mime)) return std::nullopt;
  return ExtractedCover{std::move(*bytes), std::move(mime)};
}

std::optional<std::uint64_t> comic_front_cover_index(std::string_view comic_info_xml) {
  xml::Tokenizer tokenizer(comic_info_xml);
  for (;;) {
    const xml::Event& e = tokenizer.next();
    if (e.kind == xml::EventKind::kEnd || e.kind == xml::EventKind::kError) return std::nullopt;
    if (e.kind != xml::EventKind::kStartTag && e.kind != xml::EventKind::kEmptyTag) continue;
    if (xml::local_part(e.name) != "Page") continue;
    const std::optional<std::string> type = xml::attribute_value(e, "Type");
    if (!type) continue;
    bool front = false;
    for (std::string_view token : text::split_unicode_whitespace(*type)) {
      if (text::ascii_iequals(token, "frontcover")) front = true;
    }
    if (!front) continue;
    const std::optional<std::string> image = xml::attribute_value(e, "Image");
    // The first front cover settles the answer: a missing or malformed index gives nothing instead
    // of a search through later pages.
    if (!image) return std::nullopt;
    std::string_view digits = *image;
    // std::from_chars does not accept a leading '+', so it is removed first.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Only digits are left by now, so what can still fail is the range: 99999999999999999999 does
    // not fit in 64 bits.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
  }
}

}  // namespace bq::formats::book_extractor
