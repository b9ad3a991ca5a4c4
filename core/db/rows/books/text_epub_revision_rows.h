// The converter revision of books whose readable publication is converted
// from plain text or Markdown (`text_epub_revisions`; no row means "v3"),
// and the marks of generated covers that went stale
// (`generated_cover_refreshes`). Every operation runs inside the caller's
// transaction, if any.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/domain/text_epub_revision.h"

namespace bq::db {

using TextEpubConverterRevision = domain::TextEpubConverterRevision;

std::string_view text_epub_converter_revision_text(TextEpubConverterRevision revision);
// Exact, case-sensitive; fails with "unsupported text EPUB converter
// revision: " followed by the text.
Result<TextEpubConverterRevision> parse_text_epub_converter_revision(std::string_view text);

Result<TextEpubConverterRevision> get_text_epub_revision(Connection& conn,
                                                         std::string_view book_uuid);
// "v3" deletes the row.
Status set_text_epub_revision(Connection& conn, std::string_view book_uuid,
                              TextEpubConverterRevision revision, int64_t updated_at);
Status delete_text_epub_revision(Connection& conn, std::string_view book_uuid);

// Compares the book as it was before a metadata change (`previous`) with its
// current row: a generated cover that stayed the same while the title or
// author changed is marked for redrawing; a cover that is no longer that
// generated cover loses its mark. A book that is gone is left alone.
Status set_generated_cover_refresh(Connection& conn, const LibraryBook& previous);

// Marks a book whose generated cover is still to be drawn.
Status queue_generated_cover_refresh(Connection& conn, std::string_view book_uuid);

}  // namespace bq::db
