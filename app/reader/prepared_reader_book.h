// The reply of opening a book for the reader: the book's identity and stored
// reading state, its source file, and where the resource server serves the
// publication of the new reading session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/db/rows/books/library_book.h"
#include "core/json/record.h"
#include "core/services/reader_resource/reader_resource_service.h"

namespace bq::app::reader {

inline constexpr std::string_view kLoopbackTransport = "loopback-http";

struct ReaderArchiveSource {
  std::uint16_t protocol_version = 0;
  std::string session_id;
  std::string format;
  std::string manifest_url;
  std::uint64_t manifest_size = 0;
  std::string resource_base_url;
  std::string resource_transport{kLoopbackTransport};
  bool supports_large_direct_resource_urls = true;
};
BQ_JSON_RECORD(ReaderArchiveSource, "ReaderArchiveSource",
               field("protocol_version", &ReaderArchiveSource::protocol_version),
               field("session_id", &ReaderArchiveSource::session_id),
               field("format", &ReaderArchiveSource::format),
               field("manifest_url", &ReaderArchiveSource::manifest_url),
               field("manifest_size", &ReaderArchiveSource::manifest_size),
               field("resource_base_url", &ReaderArchiveSource::resource_base_url),
               field("resource_transport", &ReaderArchiveSource::resource_transport),
               field("supports_large_direct_resource_urls",
                     &ReaderArchiveSource::supports_large_direct_resource_urls))

struct PreparedReaderBook {
  bool split_large_sections = false;
  std::string book_uuid;
  std::string title;
  std::optional<std::string> title_direction;  // "rtl", "ltr", none: its letters decide
  std::optional<std::string> author;
  std::optional<std::string> cover_path;
  std::string source_path;
  std::optional<std::string> source_format;
  std::uint64_t source_size = 0;
  std::optional<int64_t> last_read_at;
  std::optional<std::string> last_cfi;
  std::optional<std::string> last_href;
  std::optional<double> last_percentage;
  std::optional<std::string> user_rating;
  std::optional<std::string> user_comment;
  std::optional<ReaderArchiveSource> archive_source;
  // "txt" or "md" for a book read through the EPUB converted from its text,
  // whose conversion the reader may offer to make again.
  std::optional<std::string> text_source_format;
};
BQ_JSON_RECORD(PreparedReaderBook, "PreparedReaderBook",
               field("split_large_sections", &PreparedReaderBook::split_large_sections),
               field("book_uuid", &PreparedReaderBook::book_uuid),
               field("title", &PreparedReaderBook::title),
               field("title_direction", &PreparedReaderBook::title_direction, null_when_absent),
               field("author", &PreparedReaderBook::author, null_when_absent),
               field("cover_path", &PreparedReaderBook::cover_path, null_when_absent),
               field("source_path", &PreparedReaderBook::source_path),
               field("source_format", &PreparedReaderBook::source_format, null_when_absent),
               field("source_size", &PreparedReaderBook::source_size),
               field("last_read_at", &PreparedReaderBook::last_read_at, null_when_absent),
               field("last_cfi", &PreparedReaderBook::last_cfi, null_when_absent),
               field("last_href", &PreparedReaderBook::last_href, null_when_absent),
               field("last_percentage", &PreparedReaderBook::last_percentage, null_when_absent),
               field("user_rating", &PreparedReaderBook::user_rating, null_when_absent),
               field("user_comment", &PreparedReaderBook::user_comment, null_when_absent),
               field("archive_source", &PreparedReaderBook::archive_source, null_when_absent),
               field("text_source_format", &PreparedReaderBook::text_source_format,
                     null_when_absent))

// The URLs of a new session below the transport's base URL.
ReaderArchiveSource reader_archive_source(const reader_resource::ReaderSessionDescriptor& session,
                                          std::string_view base_url);

// Everything but the session and the source size; a stored percentage that
// is not a finite number is left out.
PreparedReaderBook prepared_reader_book(const db::LibraryBook& book,
                                        const std::filesystem::path& source,
                                        bool split_large_sections);

}  // namespace bq::app::reader
