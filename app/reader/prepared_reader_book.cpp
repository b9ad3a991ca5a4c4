/*
 * Builds the parts of the reader's reply from a stored book and from a new session's descriptor.
 * Both functions only convert values and touch neither the database nor the file, so the caller
 * adds the source size and attaches the archive source.
 */
#include "app/reader/prepared_reader_book.h"

#include <cmath>

#include "app/reader/reader_book_format.h"
#include "core/utils/extensions.h"
#include "core/utils/text.h"

namespace bq::app::reader {

ReaderArchiveSource reader_archive_source(const reader_resource::ReaderSessionDescriptor& session,
                                          std::string_view base_url) {
  ReaderArchiveSource source;
  source.protocol_version = session.protocol_version;
  source.session_id = session.session_id;
  source.format = std::string(reader_resource::reader_format_name(session.format));
  // Joined as base URL, route, session id and "/resources/". The manifest URL is this plus the
  // manifest's id, so the final slash is needed.
  source.resource_base_url = std::string(base_url);
  source.resource_base_url += reader_resource::kResourceRoute;
  source.resource_base_url += session.session_id;
  source.resource_base_url += "/resources/";
  source.manifest_url = source.resource_base_url + session.manifest_resource_id;
  source.manifest_size = session.manifest_size;
  return source;
}

PreparedReaderBook prepared_reader_book(const db::LibraryBook& book,
                                        const std::filesystem::path& source,
                                        bool split_large_sections) {
  PreparedReaderBook prepared;
  prepared.split_large_sections = split_large_sections;
  prepared.book_uuid = book.uuid;
  prepared.title = book.title;
  prepared.title_direction = book.title_direction;
  prepared.author = book.author;
  prepared.cover_path = book.cover_path;
  // A path is raw bytes and need not be UTF-8, which JSON text has to be.
  prepared.source_path = utf8_lossy(source.native());
  prepared.source_format = reader_source_format(source);
  prepared.last_read_at = book.stats.last_read_at;
  prepared.last_cfi = book.stats.last_cfi;
  prepared.last_href = book.stats.last_href;
  // JSON has no form for NaN or infinity, so such a value stays absent and is sent as null.
  if (book.stats.last_percentage && std::isfinite(*book.stats.last_percentage))
    prepared.last_percentage = book.stats.last_percentage;
  prepared.user_rating = book.stats.user_rating;
  prepared.user_comment = book.stats.user_comment;
  // Tests the book's own path, not the source, which for a text book is the converted EPUB. A path
  // ending in ".txt" gives "txt", any other text path "md".
  if (is_text_source_path(book.path))
    prepared.text_source_format = normalized_file_extension(book.path) == "txt" ? "txt" : "md";
  return prepared;
}

}  // namespace bq::app::reader
