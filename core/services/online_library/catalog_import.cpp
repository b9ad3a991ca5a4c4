/*
 * Turns a file downloaded from a catalogue into a book import job and remembers which catalogue
 * entry it came from. Recording checks that the source is unchanged, hands the staged download on
 * to be queued, then links the entry's key to the resulting book. Responsibility for the file
 * moves on the way: once it is detached, either a queued job uses it or this code removes it. A
 * separate clean-up clears the directories and links that failed jobs left behind.
 */
#include "core/services/online_library/catalog_import.h"

#include "core/services/books/ingest_input.h"
#include "core/services/online_library/opds/entry_keys.h"
#include "core/utils/app_paths.h"
#include "core/utils/base64.h"
#include "core/utils/text.h"

namespace bq::online_library {

namespace {

Result<bool> book_exists(db::Connection& conn, std::string_view uuid) {
  auto stmt = BQ_TRY(conn.prepare("SELECT 1 FROM books WHERE uuid = ?1"));
  stmt.bind(1, uuid);
  return stmt.step();
}

// The staging directory ("src/incoming/online-library-XXXXXX") that holds
// `path` as its "book.{ext}"; none for any other path.
std::optional<std::filesystem::path> catalog_staging_dir(const std::filesystem::path& app_dir,
                                                         const std::string& path) {
  const std::string relative = books::relative_book_storage_path(app_dir, path);
  if (!relative.starts_with(books::kIncomingPrefix)) return std::nullopt;
  const std::string_view rest = std::string_view(relative).substr(books::kIncomingPrefix.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view dir = rest.substr(0, slash);
  const std::string_view file = rest.substr(slash + 1);
  // The caller deletes the returned directory with all its contents, so the match is strict.
  // "src/incoming/online-library-a1/book.epub" yields the directory "online-library-a1"; a bare
  // prefix without a suffix, another file name or a deeper path yields none.
  if (!dir.starts_with(kStagingDirPrefix) || dir.size() == kStagingDirPrefix.size() ||
      !file.starts_with("book.") || file.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  return app_dir / std::string(books::kIncomingPrefix) / std::string(dir);
}

}  // namespace

Result<uint64_t> discard_failed_catalog_downloads(db::Connection& conn,
                                                  const std::filesystem::path& app_dir) {
  const auto jobs = BQ_TRY(db::list_book_import_jobs(conn, false));
  uint64_t discarded = 0;
  for (const db::BookImportJob& job : jobs) {
    // Other local imports carry the same source kind, so this is only a first filter; the staging
    // path decides below.
    if (job.status != "failed" || job.source_kind != books::kSourceLocal) continue;
    auto input = books::deserialize_book_ingest_input(job.input_json);
    if (!input) continue;
    // Stored paths are moved onto the current app directory first, because the staging check
    // recognises only paths beneath it.
    books::rebase_ingest_input(*input, app_dir);
    auto dir = catalog_staging_dir(
        app_dir, std::string(trim_unicode_whitespace(input->incoming_source_path)));
    if (!dir) continue;
    std::error_code ec;
    // Asked before the removal, as afterwards there is nothing left to see. A directory that is
    // already gone is no error for remove_all.
    const bool staged = std::filesystem::exists(*dir, ec);
    std::filesystem::remove_all(*dir, ec);
    if (ec) {
      return fail(Error::from_error_code(ec).context("remove directory " + dir->string()));
    }
    // The link is kept if the book does exist, for instance because a later import of the same
    // file succeeded.
    auto drop =
        BQ_TRY(conn.prepare("DELETE FROM online_library_imports WHERE book_uuid = ?1 "
                            "AND NOT EXISTS (SELECT 1 FROM books WHERE uuid = ?1)"));
    drop.bind(1, job.book_uuid);
    BQ_CHECK(drop.run());
    // The job itself stays in the list, so a second run meets it again; with neither directory nor
    // link left, it is not counted twice.
    if (staged || conn.changes() > 0) ++discarded;
  }
  return discarded;
}

books::BookIngestInput catalog_ingest_input(const StagedCatalogImport& staged) {
  books::BookIngestInput input;
  input.source_kind = std::string(books::kSourceLocal);
  input.app_directory = utf8_lossy(staged.app_dir.string());
  input.incoming_source_path = utf8_lossy(staged.download.file().string());
  input.source_sha256 = staged.sha256;
  // A neutral name built from the extension: "epub" gives "download.epub".
  input.original_filename = "download." + staged.extension;
  input.title = staged.entry.title;
  // Two authors "A" and "B" become "A, B". With none, the author stays unset instead of becoming
  // an empty string.
  if (!staged.entry.authors.empty()) {
    std::string joined;
    for (const std::string& author : staged.entry.authors) {
      if (!joined.empty()) joined += ", ";
      joined += author;
    }
    input.author = std::move(joined);
  }
  input.publisher = staged.entry.publisher;
  input.description = staged.entry.description;
  if (staged.cover) {
    input.cover_bytes_base64 = base64_encode(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(staged.cover->bytes.data()), staged.cover->bytes.size()));
    input.cover_mime = staged.cover->media_type;
    input.cover_source_type = "opds";
  }
  return input;
}

Result<books::BookImportEnqueueResult> enqueue_catalog_import(
    db::Connection& conn, books::BookImportRuntimeState& runtime, StagedCatalogImport staged,
    int64_t now, const CancelFlag& cancel, books::ImportSyncChoice choice) {
  if (cancel && cancel->load()) return fail(std::string(kImportCancelled));
  const std::string existing = books::import_book_uuid(staged.sha256);
  // The uuid is derived from the file's hash, so the same bytes lead to the same book and a
  // duplicate is found before anything is queued. It also comes before the sync question, which a
  // duplicate does not need answered.
  if (BQ_TRY(book_exists(conn, existing))) {
    books::BookImportEnqueueResult result;
    result.already_imported = {existing};
    return result;
  }
  if (choice == books::ImportSyncChoice::kUnset &&
      BQ_TRY(books::local_books_import_sync_mode(conn)) == books::ImportSyncMode::kAsk) {
    return fail(
        Error(std::string(books::kSyncChoiceRequired), std::string(books::kSyncChoiceRequired)));
  }
  // Both paths and the input are taken while the download still holds its file, since detach gives
  // that up.
  const std::filesystem::path file = staged.download.file();
  const std::filesystem::path staging_dir = staged.download.staging_dir();
  books::BookIngestInput input = catalog_ingest_input(staged);
  // From here on the staged object no longer looks after the file, so each path below that leaves
  // no job has to remove it.
  staged.download.detach();
  auto result = books::enqueue_book_import(runtime, conn, {std::move(input)}, books::kSourceLocal,
                                           now, {choice});
  if (!result) {
    // The file would otherwise wait in the staging area for the next start.
    std::error_code ignored;
    std::filesystem::remove_all(staging_dir, ignored);
    return fail(result.error());
  }
  // Success without a job means that nothing will pick the file up, so its staging area is cleaned
  // now.
  if (result->jobs.empty()) {
    BQ_CHECK(cleanup_incoming_staging(
        std::filesystem::path(std::string(trim_unicode_whitespace(staged.app_dir.string()))),
        file.string()));
  }
  return std::move(*result);
}

Result<RecordedCatalogImport> record_catalog_import(
    db::Connection& conn, books::BookImportRuntimeState& runtime,
    const db::OnlineLibrarySource& source, const CatalogEntry& entry, StagedCatalogImport staged,
    int64_t now, const CancelFlag& cancel, books::ImportSyncChoice choice) {
  // The source is read again because it may have been removed or pointed elsewhere during the
  // download; the book would then be recorded under the wrong catalogue.
  auto row = BQ_TRY(db::get_online_library_source(conn, source.id));
  if (!row || row->catalog_url != source.catalog_url) {
    return fail(std::string(kChangedWhileDownloading));
  }
  auto enqueued =
      BQ_TRY(enqueue_catalog_import(conn, runtime, std::move(staged), now, cancel, choice));
  std::string book_uuid;
  // A queued job takes precedence over an existing book. Having neither is an error, because there
  // would be no uuid to record.
  if (!enqueued.jobs.empty()) {
    book_uuid = enqueued.jobs.front().book_uuid;
  } else if (!enqueued.already_imported.empty()) {
    book_uuid = enqueued.already_imported.front();
  } else {
    return fail(std::string(kImportReturnedNoBook));
  }
  // An entry without a key is still imported, but no link is stored for it.
  if (auto key = catalog_entry_key(entry)) {
    // If the source has gone in the meantime, the SELECT yields no row and nothing is inserted,
    // without an error. Importing an entry again points its existing link at the new book.
    auto insert = BQ_TRY(conn.prepare(
        "INSERT INTO online_library_imports(source_id,entry_key,book_uuid)\n"
        "        SELECT ?1,?2,?3 WHERE EXISTS (SELECT 1 FROM online_library_sources WHERE id = "
        "?1)\n"
        "        ON CONFLICT(source_id,entry_key) DO UPDATE SET book_uuid = excluded.book_uuid"));
    insert.bind_all(source.id, *key, book_uuid);
    BQ_TRY(insert.step());
  }
  return RecordedCatalogImport{std::move(book_uuid), std::move(enqueued)};
}

}  // namespace bq::online_library
