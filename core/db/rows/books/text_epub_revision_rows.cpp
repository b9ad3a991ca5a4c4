/*
 * Keeps two per-book facts, the converter revision and the mark of a stale generated cover, each
 * as at most one row per book. A revision is stored under its domain name and parsed back on
 * reading, while the default is expressed by having no row. The cover functions compare a book's
 * earlier state with its present row and then add, keep or remove the mark.
 */
#include "core/db/rows/books/text_epub_revision_rows.h"

#include <array>
#include <string>

#include "core/db/rows/books/book_rows.h"

namespace bq::db {

namespace {

// Parsing searches this list alone, so a revision that can be stored must also stand here, or its
// own row fails to read back.
constexpr std::array<TextEpubConverterRevision, 5> kRevisions = {
    TextEpubConverterRevision::kV3, TextEpubConverterRevision::kTxtV4,
    TextEpubConverterRevision::kTxtV5, TextEpubConverterRevision::kMarkdownV4,
    TextEpubConverterRevision::kMarkdownV5};

}  // namespace

std::string_view text_epub_converter_revision_text(TextEpubConverterRevision revision) {
  return domain::text_epub_revision_name(revision);
}

Result<TextEpubConverterRevision> parse_text_epub_converter_revision(std::string_view text) {
  for (const TextEpubConverterRevision revision : kRevisions) {
    if (domain::text_epub_revision_name(revision) == text) return revision;
  }
  return fail("unsupported text EPUB converter revision: " + std::string(text));
}

Result<TextEpubConverterRevision> get_text_epub_revision(Connection& conn,
                                                         std::string_view book_uuid) {
  const auto stored = BQ_TRY(query_optional<std::string>(
      conn, "SELECT revision FROM text_epub_revisions WHERE book_uuid = ?1", &Statement::text,
      book_uuid));
  // A missing row is a normal answer, while a row with an unknown name is an error and does not
  // fall back to the default.
  if (!stored) return TextEpubConverterRevision::kV3;
  return parse_text_epub_converter_revision(*stored);
}

Status set_text_epub_revision(Connection& conn, std::string_view book_uuid,
                              TextEpubConverterRevision revision, int64_t updated_at) {
  // Returns before the upsert, so `updated_at` is not kept for the default revision.
  if (revision == TextEpubConverterRevision::kV3) return delete_text_epub_revision(conn, book_uuid);
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO text_epub_revisions (book_uuid, revision, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(book_uuid) DO UPDATE SET revision = excluded.revision, "
      "updated_at = excluded.updated_at"));
  stmt.bind_all(book_uuid, text_epub_converter_revision_text(revision), updated_at);
  return stmt.run();
}

Status delete_text_epub_revision(Connection& conn, std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare("DELETE FROM text_epub_revisions WHERE book_uuid = ?1"));
  stmt.bind(1, book_uuid);
  return stmt.run();
}

// The mark depends on the cover first and the text second. With cover c.png/d1 unchanged, Old to
// New queues a refresh; if the hash became d2, the mark is removed whatever the title is.
Status set_generated_cover_refresh(Connection& conn, const LibraryBook& previous) {
  const auto current = BQ_TRY(get_book(conn, previous.uuid));
  if (!current) return {};
  const bool same_generated_cover = current->cover_source_type == "generated" &&
                                    current->cover_path == previous.cover_path &&
                                    current->cover_sha256 == previous.cover_sha256;
  if (same_generated_cover) {
    // An earlier mark stays in place here, because unchanged text does not show that the cover was
    // redrawn.
    if (current->title == previous.title && current->author == previous.author) return {};
    return queue_generated_cover_refresh(conn, previous.uuid);
  }
  auto clear = BQ_TRY(conn.prepare("DELETE FROM generated_cover_refreshes WHERE book_uuid = ?1"));
  clear.bind(1, previous.uuid);
  return clear.run();
}

Status queue_generated_cover_refresh(Connection& conn, std::string_view book_uuid) {
  // Marking a book twice leaves one row and still succeeds.
  auto mark = BQ_TRY(
      conn.prepare("INSERT OR IGNORE INTO generated_cover_refreshes (book_uuid) VALUES (?1)"));
  mark.bind(1, book_uuid);
  return mark.run();
}

}  // namespace bq::db
