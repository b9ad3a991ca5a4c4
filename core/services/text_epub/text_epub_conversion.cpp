/*
 * Turns a text or Markdown file into an EPUB kept in a per-book cache folder, and returns the
 * cached file when one already matches. The source is hashed first, then the revision, sectioning
 * profile, title and author are settled, and from these the output name is built. Later revisions
 * trust that name alone, while kV3 names lack the key and lean on a marker file beside the EPUB.
 * On a miss the work is handed to the writer with a staging path and the final path.
 */
#include "core/services/text_epub/text_epub_conversion.h"

#include <fmt/format.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "core/utils/extensions.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"
#include "formats/text/text_source.h"

namespace bq::text_epub {
namespace {

namespace fs = std::filesystem;

// Compared with the marker file's content after trimming. The same text is a field of the revision
// key, so the two must be changed together.
constexpr std::string_view kDecoderMarker = "text-decoding-v1";

// The errno is copied out before the cause is moved into the shared pointer, so callers can read
// it on the outer error without walking the chain.
Error with_cause(std::string message, Error cause) {
  Error error(std::move(message));
  error.sys_errno = cause.sys_errno;
  error.cause = std::make_shared<const Error>(std::move(cause));
  return error;
}

std::string file_name_text(const fs::path& path, std::string_view fallback) {
  const std::string name = path.filename().string();
  return name.empty() || !is_valid_utf8(name) ? std::string(fallback) : name;
}

}  // namespace

// The trimmed view points into the argument, so it is copied into a string before returning.
std::string effective_title(std::string_view title) {
  const std::string_view trimmed = trim_unicode_whitespace(title);
  return trimmed.empty() ? "Untitled Book" : std::string(trimmed);
}

// A blank author becomes nullopt, so it gives the same key and the same metadata as no author.
std::optional<std::string> effective_author(const std::optional<std::string>& author) {
  if (!author) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(*author);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Each field but the last ends in a NUL, so "ab" then "c" and "a" then "bc" hash differently. A
// missing author still takes up its empty field. Any change to the order or the literals renames
// every keyed cache file and forces new conversions.
std::string text_epub_revision_key(TextEpubConverterRevision revision, std::string_view title,
                                   const std::optional<std::string>& author,
                                   const domain::TextSectioningProfile& profile,
                                   std::string_view extension) {
  std::string bytes;
  auto field = [&](std::string_view text) {
    bytes += text;
    bytes.push_back('\0');
  };
  field(text_epub_revision_name(revision));
  field("text-sectioning-score-v1");
  field("text-decoding-v1");
  field(title);
  field(author ? std::string_view(*author) : std::string_view());
  field(domain::text_sectioning_profile_digest(profile));
  bytes += extension;
  return sha256_hex(std::string_view(bytes));
}

// Replaces each decoded unit outside ASCII letters, digits, '-' and '_' with one dash, so "a/b c"
// becomes "a-b-c" and ".." becomes "--", which cannot climb out of the folder. Empty input gives
// "item", since an empty component would make the book's folder the whole reader-cache.
std::string sanitize_cache_component(std::string_view text) {
  if (text.empty()) return "item";
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Unit u = decode_utf8_at(text, pos);
    const char32_t c = u.code_point;
    const bool kept = u.valid && c < 0x80 &&
                      ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_');
    out.push_back(kept ? static_cast<char>(c) : '-');
    pos += u.length;
  }
  return out;
}

fs::path text_epub_cache_dir(const fs::path& data_dir, std::string_view book_uuid) {
  return data_dir / "reader-cache" / sanitize_cache_component(book_uuid);
}

fs::path text_epub_output_path(const fs::path& data_dir, std::string_view book_uuid,
                               std::string_view source_sha256, TextEpubConverterRevision revision,
                               std::string_view revision_key) {
  const std::string book = sanitize_cache_component(book_uuid);
  const std::string hash = sanitize_cache_component(source_sha256);
  std::string name;
  // The kV3 name holds no key, so a new title, author or profile still finds the same file.
  if (revision == TextEpubConverterRevision::kV3) {
    name = fmt::format("{}.{}.v3.epub", book, hash);
  } else {
    const std::string key = sanitize_cache_component(revision_key);
    // The first 16 hex digits carry 64 bits of the key and keep the name short.
    name = fmt::format("{}.{}.{}.{}.epub", book, hash, text_epub_revision_name(revision),
                       std::string_view(key).substr(0, 16));
  }
  return text_epub_cache_dir(data_dir, book_uuid) / name;
}

fs::path text_decoder_marker_path(const fs::path& epub_path) {
  return epub_path.parent_path() / ("." + epub_path.filename().string() + ".decoder");
}

Status remove_text_epub_cache(const fs::path& data_dir, std::string_view book_uuid) {
  const fs::path dir = text_epub_cache_dir(data_dir, book_uuid);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link in the folder's place is not followed. A
  // missing folder is success, which lets callers repeat the removal.
  const fs::file_status status = fs::symlink_status(dir, ec);
  if (ec || status.type() == fs::file_type::not_found) return {};
  fs::remove_all(dir, ec);
  if (ec) return fail(Error::from_error_code(ec));
  return {};
}

void remove_text_decoder_marker(const fs::path& epub_path) {
  if (!epub_path.has_filename()) return;
  std::error_code ec;
  // The error code is ignored: a marker that stays or was never there does not fail the caller.
  fs::remove(text_decoder_marker_path(epub_path), ec);
}

Result<TextEpubConversion> convert_text_to_epub(TextEpubConversionRequest request) {
  auto digest = sha256_file(request.source_path);
  if (!digest) {
    return fail(with_cause(fmt::format("cannot hash text source for EPUB conversion: {}",
                                       display_path(request.source_path)),
                           std::move(digest).error()));
  }
  const std::string source_sha256 = std::move(*digest);
  const std::string extension = normalized_file_extension(request.source_path.native());
  const TextEpubConverterRevision revision =
      request.revision.value_or(domain::current_text_epub_revision(extension));
  if (!domain::text_epub_revision_fits(revision, extension)) {
    return fail(fmt::format("text converter revision {} does not match source extension",
                            text_epub_revision_name(revision)));
  }
  const domain::TextSectioningProfile profile =
      request.profile ? std::move(*request.profile) : domain::default_text_sectioning_profile();
  // Runs before the key and the cache lookup, so a profile with a broken pattern is refused even
  // if a matching EPUB exists.
  BQ_CHECK(domain::parse_text_sectioning_profile(profile));
  const std::string title = effective_title(request.title);
  const std::optional<std::string> author = effective_author(request.author);
  const std::string key = text_epub_revision_key(revision, title, author, profile, extension);
  const fs::path output =
      text_epub_output_path(request.data_dir, request.book_uuid, source_sha256, revision, key);
  TextEpubConversion result{output, source_sha256, revision};

  std::error_code ec;
  const fs::file_status status = fs::status(output, ec);
  if (!ec && fs::is_regular_file(status)) {
    // Other revisions have the decoding version in their key, so an existing file is already the
    // right one.
    if (revision != TextEpubConverterRevision::kV3) return result;
    std::ifstream marker(text_decoder_marker_path(output), std::ios::binary);
    if (marker) {
      std::stringstream content;
      content << marker.rdbuf();
      if (trim_unicode_whitespace(content.str()) == kDecoderMarker) return result;
    }
    auto bytes = read_file_bytes(request.source_path);
    if (!bytes) {
      return fail(with_cause(fmt::format("cannot read text source for legacy cache validation: {}",
                                         display_path(request.source_path)),
                             std::move(bytes).error()));
    }
    const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // A source that needs no decoding reads the same either way, so the old EPUB is kept and
    // marked to spare the next call this read. Otherwise control falls through and rebuilds at the
    // same path.
    if (!formats::text::text_source_needs_decoding(view)) {
      (void)write_text_decoder_marker(output);
      return result;
    }
  }

  fs::create_directories(output.parent_path(), ec);
  if (ec) return fail(Error::from_error_code(ec));
  // The fresh UUID keeps two conversions of one book from sharing a staging file.
  const fs::path staging = output.parent_path() / ("." + file_name_text(output, "text.epub") + "." +
                                                   new_uuid_string() + ".tmp");
  TextEpubWriteInput input;
  input.staging_path = staging;
  input.output_path = output;
  input.revision = revision;
  input.source_kind = extension == "txt" ? TextSourceKind::kPlainText : TextSourceKind::kMarkdown;
  input.source_path = request.source_path;
  input.title = title;
  input.author = author;
  input.identifier = fmt::format("urn:brindlequay:{}:{}", request.book_uuid, source_sha256);
  input.profile = profile;
  if (auto written = write_text_epub(input); !written) {
    // The outcome of this cleanup is dropped so that the caller gets the writer's error.
    fs::remove(staging, ec);
    return fail(std::move(written).error());
  }
  return result;
}

}  // namespace bq::text_epub
