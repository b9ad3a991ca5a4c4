/*
 * Ties each stored translation to the hash of the source text it was made from. A block is built
 * into an input and upserted, which gives the row's uuid; that uuid and the hash go back into the
 * store call, which writes only while the row still has that hash. Storing and failing each use
 * their own transaction and return a change batch naming the book, or an empty one when no row
 * matched. Only storing queues the row for synchronisation.
 */
#include "core/services/reader_translation/translation_block_store.h"

#include <fmt/format.h>

#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/local_only.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::services::reader_translation {
namespace {

// Added to the WHERE of both updates, so a deleted row, or one whose book is gone, counts as no
// match. The subquery names the table in full, so the UPDATE must not give it an alias.
constexpr std::string_view kLiveOfExistingBook =
    "deleted_at IS NULL AND EXISTS (SELECT 1 FROM books WHERE books.uuid = "
    "book_translation_blocks.book_uuid)";

// Expects a bound statement and steps it to the end. An error in a step or a row ends the read,
// and the rows collected so far are dropped.
Result<std::vector<db::BookTranslationBlock>> read_blocks(db::Statement& stmt) {
  std::vector<db::BookTranslationBlock> out;
  while (BQ_TRY(stmt.step())) out.push_back(BQ_TRY(db::translation_block_from_row(stmt)));
  return out;
}

Result<std::optional<std::string>> block_book_uuid(db::Connection& conn, std::string_view uuid) {
  return db::query_optional<std::string>(
      conn, "SELECT book_uuid FROM book_translation_blocks WHERE uuid = ?1", &db::Statement::text,
      uuid);
}

// Without a book uuid the batch stays empty, which tells the caller that nothing changed.
domain::CoreDomainChangeBatch notice_for(std::optional<std::string> book_uuid) {
  auto batch = domain::new_change_batch();
  if (book_uuid) batch.translation_book_uuids.push_back(std::move(*book_uuid));
  return batch;
}

}  // namespace

// COUNT(*) gives a row even when nothing matches, so an absent book shows as 0 and not as a
// missing value.
Result<bool> translation_book_exists(db::Connection& conn, std::string_view book_uuid) {
  const auto count = BQ_TRY(db::query_optional<int64_t>(
      conn, "SELECT COUNT(*) FROM books WHERE uuid = ?1", &db::Statement::integer, book_uuid));
  return count.value_or(0) > 0;
}

Result<TranslationBlockInput> build_translation_block_input(
    std::string_view book_uuid, std::string_view source_revision, std::string_view target_locale,
    uint32_t section_index, uint32_t chunk_index, uint32_t block_index,
    std::optional<std::string> href, std::optional<std::string> locator_json,
    std::string_view source_text, std::optional<std::string_view> prefix_text,
    std::optional<std::string_view> suffix_text) {
  // Text is normalised before it is stored and hashed, so a change of spacing alone keeps the
  // hash: "  Call me\n\tIshmael. " and "Call me Ishmael." are the same block text. Text made only
  // of whitespace ends up empty and is refused.
  std::string normalized = collapse_unicode_whitespace(source_text);
  if (normalized.empty()) return fail("missing translation source text");
  TranslationBlockInput input;
  input.book_uuid = std::string(book_uuid);
  input.source_revision = std::string(source_revision);
  input.target_locale = std::string(target_locale);
  input.section_index = section_index;
  input.chunk_index = chunk_index;
  input.block_index = block_index;
  input.href = std::move(href);
  input.locator_json = std::move(locator_json);
  // The hash must be taken before the next line moves the string away.
  input.source_text_hash = normalized_text_hash(normalized);
  input.source_text = std::move(normalized);
  // Both neighbours are hashed from their start and only up to kNeighbourHashChars, so a change
  // further on does not alter the hash.
  if (prefix_text) input.source_prefix_hash = normalized_prefix_hash(*prefix_text, kNeighbourHashChars);
  if (suffix_text) input.source_suffix_hash = normalized_prefix_hash(*suffix_text, kNeighbourHashChars);
  return input;
}

// Registers a block under its six-part key (book, revision, locale, section, chunk, block) and
// returns the uuid of the row that holds it. Calling it again with the same input changes no
// status, so a section can be registered on every run.
Result<std::string> upsert_translation_block(db::Connection& conn,
                                             const TranslationBlockInput& input, int64_t now) {
  if (!BQ_TRY(translation_book_exists(conn, input.book_uuid)))
    return fail("translation book not found");
  // Computed from the key alone, not from the text, so an edited block keeps its uuid. The key
  // strings are trimmed for this, while the columns below get them as passed.
  const std::string uuid = translation_block_uuid(
      trim_unicode_whitespace(input.book_uuid), trim_unicode_whitespace(input.source_revision),
      trim_unicode_whitespace(input.target_locale), input.section_index, input.chunk_index,
      input.block_index);
  // On a conflict the CASE compares the old hash with the new one. SET expressions all read the
  // row as it was before the update, so assigning source_text_hash after status does no harm. An
  // equal hash keeps the status, such as "done"; another hash gives "stale", whatever the status
  // was. The uuid, translated_text and created_at are not in the SET list and survive, so the old
  // translation stays until a new one replaces it.
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO book_translation_blocks (uuid, book_uuid, source_revision, target_locale, "
      "section_index, chunk_index, block_index, href, locator_json, source_text_hash, "
      "source_prefix_hash, source_suffix_hash, source_text, status, prompt_version, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 'pending', 1, "
      "?14, ?14) "
      "ON CONFLICT (book_uuid, source_revision, target_locale, section_index, chunk_index, "
      "block_index) DO UPDATE SET href = excluded.href, locator_json = excluded.locator_json, "
      "status = CASE WHEN book_translation_blocks.source_text_hash = excluded.source_text_hash "
      "THEN book_translation_blocks.status ELSE 'stale' END, "
      "source_text_hash = excluded.source_text_hash, "
      "source_prefix_hash = excluded.source_prefix_hash, "
      "source_suffix_hash = excluded.source_suffix_hash, source_text = excluded.source_text, "
      "updated_at = excluded.updated_at"));
  // The order must match ?1 to ?14. The last value, now, fills both times on insert, but only
  // updated_at on a conflict.
  stmt.bind_all(uuid, input.book_uuid, input.source_revision, input.target_locale,
                static_cast<int64_t>(input.section_index), static_cast<int64_t>(input.chunk_index),
                static_cast<int64_t>(input.block_index), input.href, input.locator_json,
                input.source_text_hash, input.source_prefix_hash, input.source_suffix_hash,
                input.source_text, now);
  BQ_CHECK(stmt.run());
  // A row that was already there keeps its own uuid, so the uuid is read back by key; the computed
  // one is only the fallback when the lookup finds nothing.
  const auto stored = BQ_TRY(db::query_optional<std::string>(
      conn,
      "SELECT uuid FROM book_translation_blocks WHERE book_uuid = ?1 AND source_revision = ?2 "
      "AND target_locale = ?3 AND section_index = ?4 AND chunk_index = ?5 AND block_index = ?6",
      &db::Statement::text, input.book_uuid, input.source_revision, input.target_locale,
      static_cast<int64_t>(input.section_index), static_cast<int64_t>(input.chunk_index),
      static_cast<int64_t>(input.block_index)));
  return stored.value_or(uuid);
}

Result<std::vector<db::BookTranslationBlock>> list_section_translation_blocks(
    db::Connection& conn, std::string_view book_uuid, std::string_view source_revision,
    std::string_view target_locale, uint32_t section_index) {
  // The column list comes from the row code's own constant, which keeps it in step with
  // translation_block_from_row.
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "SELECT {} FROM book_translation_blocks WHERE book_uuid = ?1 AND source_revision = ?2 AND "
      "target_locale = ?3 AND section_index = ?4 AND deleted_at IS NULL "
      "ORDER BY chunk_index, block_index",
      db::kTranslationBlockColumns)));
  stmt.bind_all(book_uuid, source_revision, target_locale, static_cast<int64_t>(section_index));
  return read_blocks(stmt);
}

// Has no deleted_at condition, unlike the section listing, so a deleted row is returned as well.
// An unknown uuid gives an empty optional, not an error.
Result<std::optional<db::BookTranslationBlock>> load_translation_block(db::Connection& conn,
                                                                      std::string_view uuid) {
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "SELECT {} FROM book_translation_blocks WHERE uuid = ?1", db::kTranslationBlockColumns)));
  stmt.bind(1, uuid);
  auto rows = BQ_TRY(read_blocks(stmt));
  if (rows.empty()) return std::optional<db::BookTranslationBlock>();
  return std::optional<db::BookTranslationBlock>(std::move(rows.front()));
}

Result<domain::CoreDomainChangeBatch> store_translated_block(
    db::Connection& conn, std::string_view block_uuid, std::string_view source_text_hash,
    std::string_view translated_text, std::optional<std::string_view> model, int64_t now) {
  // Trimmed and checked before the transaction begins, so blank text is refused without touching
  // the row.
  const std::string_view text = trim_unicode_whitespace(translated_text);
  if (text.empty()) return fail("missing translated text");
  // The row, its queue entry and the intent share this transaction, so none of them is committed
  // without the others.
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  // The hash in the WHERE guards against late answers. If the text went from "Hello" to "Hello
  // there" while the model worked, the hash of "Hello" no longer matches and no row is written. A
  // match also clears the error of an earlier failed attempt.
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "UPDATE book_translation_blocks SET translated_text = ?1, status = 'done', model = ?2, "
      "error = NULL, sync_status = 'pending', last_sync_error = NULL, updated_at = ?3, "
      "completed_at = ?3 WHERE uuid = ?4 AND source_text_hash = ?5 AND {}",
      kLiveOfExistingBook)));
  stmt.bind_all(text, model, now, block_uuid, source_text_hash);
  BQ_CHECK(stmt.run());
  // Has to be read straight after the update, before another statement changes the count. No match
  // is a normal result: the empty transaction is committed and the caller gets an empty batch.
  if (conn.changes() == 0) {
    BQ_CHECK(tx.commit());
    return domain::new_change_batch();
  }
  const auto book_uuid = BQ_TRY(block_book_uuid(conn, block_uuid));
  if (book_uuid && BQ_TRY(translation_book_exists(conn, *book_uuid))) {
    BQ_CHECK(sync::local_state::enqueue_translation_block_upsert(conn, *book_uuid, block_uuid, now));
    sync::local_state::LocalChangeIntent intent;
    intent.reason = "structured_push";
    intent.scopes = {"structured"};
    intent.entity_keys = {fmt::format("translation_block:{}", block_uuid)};
    // The entity key names the block but this key names the book, so intents for several blocks of
    // one book share it.
    intent.coalesce_key = fmt::format("structured:{}", *book_uuid);
    intent.requires_scan = false;
    intent.evidence_json = "{}";
    intent.now = now;
    BQ_CHECK(sync::local_state::record_local_change_intent(conn, std::move(intent)));
  }
  BQ_CHECK(tx.commit());
  return notice_for(book_uuid);
}

// Finds the row by uuid alone, without a source hash. It leaves translated_text and sync_status as
// they are and queues nothing, so a failure is seen only in this database.
Result<domain::CoreDomainChangeBatch> mark_translation_block_failed(db::Connection& conn,
                                                                   std::string_view block_uuid,
                                                                   std::string_view error,
                                                                   int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  // The count is raised in SQL from the stored value, so two failures in a row give 2, and the
  // later error text replaces the earlier one.
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "UPDATE book_translation_blocks SET status = 'failed', error = ?1, "
      "attempt_count = attempt_count + 1, updated_at = ?2 WHERE uuid = ?3 AND {}",
      kLiveOfExistingBook)));
  stmt.bind_all(trim_unicode_whitespace(error), now, block_uuid);
  BQ_CHECK(stmt.run());
  if (conn.changes() == 0) {
    BQ_CHECK(tx.commit());
    return domain::new_change_batch();
  }
  // Looked up only once a row has matched, so an unknown uuid names no book.
  auto book_uuid = BQ_TRY(block_book_uuid(conn, block_uuid));
  BQ_CHECK(tx.commit());
  return notice_for(std::move(book_uuid));
}

}  // namespace bq::services::reader_translation
