/*
 * Turns a staged file into a stored source file and a row in `books`, with its cover, text-EPUB
 * revision and sync records. host_import_for_job merges the metadata, finds the revision hint,
 * calls host_import_book and then finishes a cloud restore. Files and rows cannot commit together,
 * so the order matters: the file is placed and synced first, the rows are committed next, and the
 * staged name is removed last. PlacementGuard undoes the placement on an early return.
 * planned_stored_path uses the same path helpers as the import, so a file placed ahead lands at
 * the path expected here.
 */
#include "core/services/books/host_import.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/db/rows/books/book_rows.h"
#include "core/library/books/book_files.h"
#include "core/library/queries/shared_query_routines.h"
#include "core/services/books/cloud_buffer_import.h"
#include "core/sync/local_state/covers/cover_selections.h"
#include "core/sync/local_state/due_intents/book_remote_delete.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/local_only.h"
#include "core/sync/local_state/upload_records.h"
#include "core/utils/app_paths.h"
#include "core/utils/base64.h"
#include "core/utils/env.h"
#include "core/utils/error_codes.h"
#include "core/utils/extensions.h"
#include "core/utils/files.h"
#include "core/utils/log.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::books {

namespace fs = std::filesystem;
using db::TextEpubConverterRevision;

namespace {

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

// The file stem (a leading-dot-only name and ".." count as stems) of a
// name, trimmed; none when blank or not UTF-8.
std::optional<std::string> stem_of(std::string_view text) {
  std::string name = last_component(text);
  if (name.empty()) return std::nullopt;
  size_t dot = name.rfind('.');
  // "My.Book.epub" becomes "My.Book", while ".epub" keeps its name because its dot is at position
  // 0. Without the ".." exception that name would be cut to ".".
  if (name != ".." && dot != std::string::npos && dot != 0) name.resize(dot);
  std::string stem = trimmed(name);
  if (stem.empty() || !is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

// Undoes the placement of a stored file unless disarmed: the placed file
// goes back to its staged path (or is deleted when that is taken), then the
// backup returns to the stored path.
class PlacementGuard {
 public:
  PlacementGuard(fs::path incoming, fs::path stored, std::optional<fs::path> backup)
      : incoming_(std::move(incoming)), stored_(std::move(stored)), backup_(std::move(backup)) {}
  PlacementGuard(const PlacementGuard&) = delete;
  PlacementGuard& operator=(const PlacementGuard&) = delete;
  // When the staged name still exists, the placed file is a second name for it or a replaceable
  // copy, so the stored name is simply removed. The backup is handled last because it needs the
  // stored path to be free.
  ~PlacementGuard() {
    if (!armed_) return;
    std::error_code ec;
    if (placed_) {
      if (!exists_no_follow(incoming_)) {
        if (!move_file_across_dirs(stored_, incoming_)) fs::remove(stored_, ec);
      } else {
        fs::remove(stored_, ec);
      }
    }
    if (backup_ && !exists_no_follow(stored_))
      (void)Env::default_env().rename_file(*backup_, stored_);
  }
  // Call this once the file is at the stored path, not before: the destructor moves or deletes
  // whatever is there when this is set.
  void placed() { placed_ = true; }
  // Belongs after the commit, because it also deletes the backup, and with it the last way back to
  // the previous file. A backup that cannot be deleted is left behind without an error.
  void disarm() {
    armed_ = false;
    if (backup_) {
      std::error_code ec;
      fs::remove(*backup_, ec);
    }
  }

 private:
  fs::path incoming_;
  fs::path stored_;
  std::optional<fs::path> backup_;
  bool placed_ = false;
  bool armed_ = true;
};

// Whether both paths name one file (a hard link of the other).
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  // Inode numbers are unique only within one device, so both are compared. A path that cannot be
  // read counts as a different file.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The extension of the name the file was imported under, else of the
// staged file.
std::optional<std::string> stored_source_extension(const ImportSource& source,
                                                   const fs::path& incoming) {
  std::optional<std::string> extension;
  // An original name without a usable extension does not end the search: "notes" with a staged
  // "x.txt" gives "txt".
  if (source.original_filename) extension = source_extension_from_name(*source.original_filename);
  if (!extension) extension = source_extension_from_name(incoming.filename().string());
  return extension;
}

// The path is relative to the app directory, the digest is that of the decoded bytes, and the MIME
// type is in lower case.
struct StoredCover {
  std::string relative_path;
  std::string sha256;
  std::string mime;
};

// Gives none when the request has no cover or the cover decodes to zero bytes. Data that cannot be
// decoded is an error, and it stops the import before a row is written.
Result<std::optional<StoredCover>> store_cover(const HostImportRequest& request,
                                               const fs::path& app_dir,
                                               const std::string& book_id) {
  if (!request.cover_bytes_base64) return std::optional<StoredCover>();
  auto bytes = base64_decode(trimmed(*request.cover_bytes_base64));
  if (!bytes) return fail("cannot decode cover data: " + bytes.error().display());
  if (bytes->empty()) return std::optional<StoredCover>();
  std::string mime = trimmed_or_none(request.cover_mime).value_or("image/jpeg");
  // The digest becomes part of the file name, so a different picture for the same book gets a
  // different name instead of overwriting the one a row may still point to.
  std::string digest = sha256_hex(*bytes);
  fs::path path = cover_file_name(app_dir, book_id, digest, ascii_lower(mime));
  // The book's row names the file: it is on the disk first, a file found in
  // place as well.
  const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  BQ_CHECK(library::books::write_cover_file_synced(app_dir, path, data, *request.env));
  return std::optional<StoredCover>(
      StoredCover{relative_book_storage_path(app_dir, path), digest, ascii_lower(mime)});
}

Status sync_stored_source(const fs::path& app_dir, const fs::path& stored, Env& env) {
  auto synced = sync_file_and_folders(stored, app_dir, env);
  if (!synced) {
    // The message starts with a fixed text that tells this failure from others. The loop walks
    // from the sync error into its causes and stops at the first nonzero errno, so the outermost
    // one is kept.
    Error failed(error_code::kIoError,
                 fmt::format("{}: {}", kBookFileNotOnDisk, synced.error().display()));
    // The system's error number is kept, so that a full disk is told as one.
    for (const Error* e = &synced.error(); e != nullptr && failed.sys_errno == 0;
         e = e->cause.get())
      failed.sys_errno = e->sys_errno;
    return fail(std::move(failed));
  }
  return {};
}

// Page direction always gets a value: " RTL " gives "rtl", while none, blank or unknown text gives
// "ltr". Compare text_direction_of, which can leave the choice open.
std::string direction_of(const std::optional<std::string>& value) {
  return value && ascii_lower(trimmed(*value)) == "rtl" ? "rtl" : "ltr";
}

// "rtl" or "ltr", or none when the text's own letters decide.
std::optional<std::string> text_direction_of(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string direction = ascii_lower(trimmed(*value));
  if (direction != "rtl" && direction != "ltr") return std::nullopt;
  return direction;
}

Status insert_book(db::Connection& conn, const HostImportRequest& request,
                   const std::string& book_id, const std::string& fallback_title,
                   const std::string& relative_path, uint64_t size,
                   const std::optional<StoredCover>& cover, int64_t now) {
  std::string title = trimmed_or_none(request.title).value_or(fallback_title);
  std::optional<std::string> cover_mime =
      cover ? std::optional<std::string>(cover->mime) : trimmed_or_none(request.cover_mime);
  // Without a type in the request, a cover stored just now counts as "native" and a missing one as
  // "none".
  std::string source_type = trimmed_or_none(request.cover_source_type)
                                .value_or(cover ? std::string("native") : std::string("none"));
  auto stmt = BQ_TRY(conn.prepare_cached(
      "INSERT INTO books (uuid, title, path, author, publisher, description, cover_path, "
      "cover_sha256, cover_mime, cover_source_type, size, source_type, added_at, "
      "page_progression_direction, title_direction, author_direction) VALUES (?1, ?2, ?3, ?4, "
      "?5, ?6, ?7, ?8, ?9, ?10, ?11, 'local', ?12, ?13, ?14, ?15)"));
  // The values follow the order ?1 to ?15. An `added_at` below 2 is stored as 1, so a time of 0 or
  // less does not reach the row. A title direction is stored only with a title from the request:
  // the fallback title comes from a file name, which the given direction does not describe.
  stmt.bind_all(
      book_id, title, relative_path, trimmed_or_none(request.author),
      trimmed_or_none(request.publisher), trimmed_or_none(request.description),
      cover ? std::optional<std::string>(cover->relative_path) : std::nullopt,
      cover ? std::optional<std::string>(cover->sha256) : std::nullopt, cover_mime, source_type,
      static_cast<int64_t>(size), now < 2 ? int64_t{1} : now,
      direction_of(request.page_progression_direction),
      trimmed_or_none(request.title) ? text_direction_of(request.title_direction) : std::nullopt,
      trimmed_or_none(request.author) ? text_direction_of(request.author_direction) : std::nullopt);
  return stmt.run();
}

// Fills gaps in an existing row without overwriting what it has: title, author, publisher,
// description and cover fields keep their old value unless it is blank. Path, size, source type
// and page direction are replaced, as they belong to the new file.
Status attach_book(db::Connection& conn, const db::LibraryBook& existing,
                   const HostImportRequest& request, const std::string& relative_path,
                   uint64_t size, const std::optional<StoredCover>& cover) {
  auto keep = [](const std::optional<std::string>& old,
                 const std::optional<std::string>& fresh) -> std::optional<std::string> {
    if (auto o = trimmed_or_none(old)) return o;
    return trimmed_or_none(fresh);
  };
  // The file-name fallback is not used here: if the row and the request both have blank titles,
  // the row's title stays as it was.
  std::string title = !trimmed(existing.title).empty()
                          ? existing.title
                          : trimmed_or_none(request.title).value_or(existing.title);
  std::optional<std::string> fresh_cover_path, fresh_sha, fresh_mime;
  if (cover) {
    fresh_cover_path = cover->relative_path;
    fresh_sha = cover->sha256;
    fresh_mime = cover->mime;
  } else {
    // Without stored cover bytes there is no path or digest to offer, but the request's MIME type
    // can still fill a blank one.
    fresh_mime = request.cover_mime;
  }
  auto cover_path = keep(existing.cover_path, fresh_cover_path);
  std::string source_type;
  // The source type is chosen anew only when the row had no cover path. Otherwise the kept cover
  // also keeps the type that describes it.
  if (!existing.cover_path) {
    source_type = trimmed_or_none(request.cover_source_type)
                      .value_or(cover_path ? std::string("calibre") : std::string("none"));
  } else {
    source_type = existing.cover_source_type;
  }
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE books SET title = ?2, path = ?3, author = ?4, publisher = ?5, description = ?6, "
      "cover_path = ?7, cover_sha256 = ?8, cover_mime = ?9, cover_source_type = ?10, size = ?11, "
      "source_type = 'local', page_progression_direction = ?12, title_direction = ?13, "
      "author_direction = ?14 WHERE uuid = ?1"));
  // A title or author kept from the row keeps its direction too.
  const bool kept_title = !trimmed(existing.title).empty();
  const bool kept_author = trimmed_or_none(existing.author).has_value();
  stmt.bind_all(
      existing.uuid, title, relative_path, keep(existing.author, request.author),
      keep(existing.publisher, request.publisher), keep(existing.description, request.description),
      cover_path, keep(existing.cover_sha256, fresh_sha), keep(existing.cover_mime, fresh_mime),
      source_type, static_cast<int64_t>(size), direction_of(request.page_progression_direction),
      kept_title ? existing.title_direction : text_direction_of(request.title_direction),
      kept_author                       ? existing.author_direction
      : trimmed_or_none(request.author) ? text_direction_of(request.author_direction)
                                        : std::nullopt);
  return stmt.run();
}

// Reads the row again after a write, so that callers get what the database holds instead of a copy
// patched in memory. A missing row becomes an error with the caller's text, which tells the steps
// apart.
Result<db::LibraryBook> read_back(db::Connection& conn, const std::string& id,
                                  std::string_view missing) {
  auto book = BQ_TRY(db::get_book(conn, id));
  if (!book) return fail(std::string(missing));
  return std::move(*book);
}

// Finds the revision a restored text book was made with. Other sources and formats get no hint. A
// missing catalogue row or revision field means kV3, while a malformed payload is an error rather
// than a guess.
Result<std::optional<TextEpubConverterRevision>> revision_hint_for_job(
    db::Connection& conn, const BookIngestInput& input) {
  if (input.source_kind != kSourceCloudBuffer) return std::optional<TextEpubConverterRevision>();
  bool text_job = false;
  auto name_ext = input.original_filename ? path_extension(*input.original_filename) : std::nullopt;
  // The original name can settle the question with a text extension. If it does not, the staged
  // path can still mark the job as text.
  if (name_ext && is_text_source_extension(*name_ext)) {
    text_job = true;
  } else {
    text_job = is_text_source_path(input.incoming_source_path);
  }
  if (!text_job) return std::optional<TextEpubConverterRevision>();
  if (!input.book_uuid) return std::optional(TextEpubConverterRevision::kV3);
  auto book_json = BQ_TRY(db::query_optional<std::string>(
      conn, "SELECT book_json FROM cloud_book_buffer WHERE book_uuid = ?1", &db::Statement::text,
      *input.book_uuid));
  if (!book_json) return std::optional(TextEpubConverterRevision::kV3);
  // Parsing runs with exceptions off: bad JSON comes back as a discarded value, which is checked
  // next.
  auto entry = nlohmann::json::parse(*book_json, nullptr, false);
  if (entry.is_discarded() || !entry.is_object()) {
    return fail("invalid cloud text book catalog payload: not a JSON object");
  }
  auto it = entry.find("text_epub_revision");
  if (it == entry.end() || it->is_null()) return std::optional(TextEpubConverterRevision::kV3);
  if (!it->is_string()) return fail("invalid cloud text book catalog payload: text_epub_revision");
  // A revision this build does not know (a later converter's) gives no
  // hint: the book is converted with this build's own revision rather than
  // left unreadable.
  auto revision = db::parse_text_epub_converter_revision(it->get<std::string>());
  if (!revision) return std::optional<TextEpubConverterRevision>();
  return std::optional(*revision);
}

}  // namespace

std::optional<std::string> source_extension_from_name(std::string_view text) {
  std::string t = trimmed(text);
  if (t.empty()) return std::nullopt;
  std::string name = last_component(t);
  // A last component that cannot serve as a name gives way to the whole trimmed text.
  if (name.empty() || name == ".." || !is_valid_utf8(name)) name = t;
  // A partial download shows the real extension underneath: "book.epub.partial" is cut to
  // "book.epub" and gives "epub". One suffix is removed, so "a.partial.partial" still ends in
  // "partial" and is refused below.
  if (name.size() >= 8 && name.ends_with(".partial")) name.resize(name.size() - 8);
  const auto raw = file_extension(name);
  if (!raw) return std::nullopt;
  std::string ext = trimmed(*raw);
  if (ext.empty() || normalize_file_extension(ext) == "partial") return std::nullopt;
  return ext;
}

std::string fallback_book_title(const std::optional<std::string>& original_filename,
                                std::string_view incoming_path) {
  if (auto s = original_filename ? stem_of(*original_filename) : std::nullopt) return *s;
  if (auto s = stem_of(trimmed(incoming_path))) return *s;
  return "Untitled Book";
}

fs::path stored_source_path(const fs::path& app_directory, std::string_view book_id,
                            const std::optional<std::string>& extension) {
  const std::string d = sanitize_path_component(book_id);
  const std::string e = extension ? clean_source_extension(*extension) : std::string();
  // For an id "abc" that sanitizing leaves unchanged, extension "epub" gives
  // src/abc/abc.source.epub, and no extension gives src/abc/abc.source.
  return app_directory / "src" / d / (e.empty() ? d + ".source" : d + ".source." + e);
}

std::optional<fs::path> planned_stored_path(const ImportSource& source) {
  const std::string app_text = trimmed(source.app_directory);
  const std::string incoming = trimmed(source.incoming_source_path);
  const auto book_id = trimmed_or_none(source.book_uuid);
  // Without a given id, host_import_book derives one from the digest or at random, so the path
  // cannot be planned here. The trimming must match that function's, or a file placed ahead would
  // not be found at its path.
  if (app_text.empty() || incoming.empty() || !book_id) return std::nullopt;
  return stored_source_path(fs::path(app_text), *book_id,
                            stored_source_extension(source, fs::path(incoming)));
}

fs::path cover_file_name(const fs::path& app_directory, std::string_view book_id,
                         std::string_view sha256, std::string_view mime) {
  const std::string d = sanitize_path_component(book_id);
  // The comparison is exact, so the MIME type has to arrive in lower case. An unlisted type gets
  // "jpg".
  std::string_view x = mime == "image/webp"  ? "webp"
                       : mime == "image/png" ? "png"
                       : mime == "image/gif" ? "gif"
                                             : "jpg";
  return app_directory / "covers" / d /
         fmt::format("{}.cover-{}.{}", d, sanitize_path_component(sha256), x);
}

// A failure before the commit returns through the guard, which puts the files back, so a job can
// try again. After the commit, a failure to remove the staged name is only logged.
Result<db::LibraryBook> host_import_book(db::Connection& conn, HostImportRequest request,
                                         int64_t now) {
  const std::string app_text = trimmed(request.app_directory);
  if (app_text.empty()) return fail("app directory cannot be empty");
  const std::string incoming_text = trimmed(request.incoming_source_path);
  if (incoming_text.empty()) return fail("incoming source path cannot be empty");
  const fs::path app_dir(app_text);
  const fs::path incoming(incoming_text);
  struct stat st {};
  if (::stat(incoming.c_str(), &st) != 0) {
    return fail("cannot read imported file metadata: " + Error::from_errno(errno).display());
  }
  if (!S_ISREG(st.st_mode)) return fail("imported path is not a file");
  const uint64_t size = static_cast<uint64_t>(st.st_size);

  const std::string fallback_title = fallback_book_title(request.original_filename, incoming_text);
  std::optional<std::string> digest;
  // A given digest is used as it stands, in lower case, and spares reading the file. A failed hash
  // does not stop the import; it only means the id cannot come from the content.
  if (auto given = trimmed_or_none(request.source_sha256)) {
    digest = ascii_lower(*given);
  } else if (auto hashed = sha256_file(incoming)) {
    digest = *hashed;
  }
  // The id is the given one, else "sha256-" and the digest, else a random one. With a digest id,
  // importing the same content twice reaches the same row and attaches to it instead of adding a
  // second book.
  std::string book_id;
  if (auto id = trimmed_or_none(request.book_uuid)) {
    book_id = *id;
  } else if (digest) {
    book_id = "sha256-" + *digest;
  } else {
    book_id = new_uuid_string();
  }
  // Checked before files are touched, so an excluded book costs no placement. It is checked again
  // inside the transaction.
  if (request.from_cloud_buffer && BQ_TRY(library::queries::is_book_excluded(conn, book_id))) {
    return fail("local_only_book");
  }
  const fs::path stored =
      stored_source_path(app_dir, book_id, stored_source_extension(request, incoming));
  const std::string relative = relative_book_storage_path(app_dir, stored);
  const std::string stored_extension = normalized_file_extension(stored.native());
  const bool text_source = is_text_source_extension(stored_extension);
  // A hint that does not fit the stored extension is refused here, while there is still nothing to
  // undo.
  if (request.text_epub_revision_hint) {
    const auto hint = *request.text_epub_revision_hint;
    if (!text_source || !domain::text_epub_revision_fits(hint, stored_extension)) {
      return fail("text EPUB revision does not match imported source format");
    }
  }

  // Stays empty when the staged path already is the stored path, as there is then nothing to move
  // or undo. It is declared before the transaction, so on an early return the transaction object
  // is destroyed first and the files go back afterwards.
  std::optional<PlacementGuard> guard;
  // True while the file has two names, the staged and the stored one. The staged name is then
  // removed after the commit.
  bool staged_link = false;
  // Linked into place ahead of its turn, by the drain.
  const bool placed_ahead =
      incoming.lexically_normal() != stored.lexically_normal() && same_file(incoming, stored);
  if (placed_ahead) {
    guard.emplace(incoming, stored, std::nullopt);
    guard->placed();
    staged_link = true;
  } else if (incoming.lexically_normal() != stored.lexically_normal()) {
    std::optional<fs::path> backup;
    if (exists_no_follow(stored)) {
      std::string name = stored.filename().string();
      if (name.empty() || !is_valid_utf8(name)) name = "source";
      // The backup stays in the same folder, so this is a plain rename. The random part keeps it
      // clear of other backups: "abc.source.epub" becomes ".abc.source.epub.", an id and
      // ".replacing".
      fs::path b = stored.parent_path() / fmt::format(".{}.{}.replacing", name, new_uuid_string());
      std::error_code ec;
      fs::create_directories(b.parent_path(), ec);
      if (ec) return fail(Error::from_error_code(ec));
      BQ_CHECK(Env::default_env().rename_file(stored, b));
      backup = b;
    }
    // The old file is under its backup name by now, so the guard has to exist before the next step
    // that can fail. Until placed() is called it restores the backup and nothing else.
    guard.emplace(incoming, stored, backup);
    // Until the book row is committed the staged file stays where its job
    // points: a hard link places it, so a crash in between leaves the job a
    // source to resume from. Where no link can be made, the file moves.
    std::error_code ec;
    // An error here is not returned at once: it rules out the link, and the move below then
    // decides whether the import fails.
    fs::create_directories(stored.parent_path(), ec);
    staged_link = !ec && ::link(incoming.c_str(), stored.c_str()) == 0;
    if (!staged_link) BQ_CHECK(move_file_across_dirs(incoming, stored));
    guard->placed();
  }

  auto cover = BQ_TRY(store_cover(request, app_dir, book_id));
  // The row names the stored file: it is on the disk first, with its name
  // and the folders made for it. A failure puts the staged file back for the
  // job to try again.
  if (!placed_ahead || !request.source_synced) {
    BQ_CHECK(sync_stored_source(app_dir, stored, *request.env));
  }
  // An immediate transaction takes the write lock at the start, so another writer cannot change
  // the exclusion or the book row between the reads and the writes below.
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  // The book may have been excluded while its file was being placed and synced. This answer holds
  // until the commit, and a refusal sends the file back through the guard.
  if (request.from_cloud_buffer && BQ_TRY(library::queries::is_book_excluded(conn, book_id))) {
    return fail("local_only_book");
  }
  auto existing = BQ_TRY(db::get_book(conn, book_id));
  db::LibraryBook book;
  bool previous_text = false;
  if (!existing) {
    if (trimmed(book_id).empty()) return fail("local book uuid cannot be empty");
    BQ_CHECK(insert_book(conn, request, book_id, fallback_title, relative, size, cover, now));
    BQ_CHECK(sync::local_state::drop_unsent_book_remote_delete(conn, book_id));
    book = BQ_TRY(read_back(conn, book_id, "book not found after local insert"));
  } else {
    // Judged by the path the book had before this import. It decides below whether the recorded
    // revision still describes a text source.
    previous_text = is_text_source_path(existing->path);
    BQ_CHECK(attach_book(conn, *existing, request, relative, size, cover));
    // The book has its file again: an upload that found it gone goes now.
    BQ_CHECK(sync::local_state::renew_book_file_uploads(conn, book_id, relative, now));
    book = BQ_TRY(read_back(conn, book_id, "book not found after import attach"));
    // A text revision left from an earlier source would not apply to the new file, so it is
    // removed when the format is not text.
    if (!text_source) {
      BQ_CHECK(db::delete_text_epub_revision(conn, book_id));
      book = BQ_TRY(read_back(conn, book_id, "book not found after text revision removal"));
    }
  }
  if (text_source) {
    // A book that was text before keeps its recorded revision, and a hint is ignored. The revision
    // changes to the current one only when it does not fit the new extension.
    if (existing && previous_text) {
      auto stored_revision = BQ_TRY(db::get_text_epub_revision(conn, book_id));
      if (!domain::text_epub_revision_fits(stored_revision, stored_extension)) {
        BQ_CHECK(db::set_text_epub_revision(
            conn, book_id, domain::current_text_epub_revision(stored_extension), now));
      }
    } else if (!request.text_epub_revision_hint) {
      BQ_CHECK(db::set_text_epub_revision(
          conn, book_id, domain::current_text_epub_revision(stored_extension), now));
    } else if (*request.text_epub_revision_hint == TextEpubConverterRevision::kV3) {
      // kV3 is expressed by having no revision row, so this hint deletes one instead of writing
      // it.
      BQ_CHECK(db::delete_text_epub_revision(conn, book_id));
    } else {
      BQ_CHECK(db::set_text_epub_revision(conn, book_id, *request.text_epub_revision_hint, now));
    }
    book = BQ_TRY(read_back(conn, book_id, "book not found after text revision update"));
  }
  // A restored book takes its cover from the catalogue entry instead. Its
  // generated cover, when it has no picture of its own, is drawn by the
  // cover queue once the book is in the library.
  if (!request.from_cloud_buffer) {
    BQ_CHECK(sync::local_state::save_book_cover_selection(conn, book_id, now));
  } else if (book.cover_source_type == "generated" &&
             trimmed_or_none(book.cover_path) == std::nullopt) {
    BQ_CHECK(db::queue_generated_cover_refresh(conn, book_id));
  }
  // The upload request and the change intent are written in the same transaction as the row, so
  // the book and its announcement are committed together or not at all.
  BQ_CHECK(sync::local_state::enqueue_cloud_book_upsert(conn, book_id, now));
  sync::local_state::LocalChangeIntent intent;
  intent.reason = "local_mutation";
  intent.scopes = {"catalog", "structured"};
  intent.entity_keys = {"book:" + book_id};
  // The key is made from the book id, so repeated imports of one book share a key and different
  // books do not.
  intent.coalesce_key = "book-import:" + book_id;
  intent.requires_scan = true;
  intent.evidence_json = "{}";
  intent.now = now;
  BQ_TRY(sync::local_state::record_local_change_intent(conn, std::move(intent)));
  BQ_CHECK(tx.commit());
  // Not before the commit: if that fails, the guard must still be armed to put the files back.
  if (guard) guard->disarm();
  // The book now owns the stored file; a job resumed after a crash here
  // finds it through the book row.
  if (staged_link && ::unlink(incoming.c_str()) != 0) {
    log::warn("[Brindlequay][Import] staged file left behind path={} error={}", incoming.string(),
              Error::from_errno(errno).display());
  }
  return book;
}

Result<HostImportOutcome> host_import_for_job(db::Connection& conn, BookIngestInput input,
                                              ImportMetadata metadata, int64_t now,
                                              const std::function<void()>& stored, Env& env,
                                              bool source_synced) {
  // Copied now because the metadata is moved away on the next lines, and the request needs these
  // three values again.
  auto direction = metadata.page_progression_direction;
  auto title_direction = metadata.title_direction;
  auto author_direction = metadata.author_direction;
  merge_metadata_into_input(input, std::move(metadata));
  // Wrapping the steps in a lambda called on the spot lets a failed revision lookup and a failed
  // import leave by the same door, so both get the kHostImportFailed context below.
  auto imported = [&]() -> Result<db::LibraryBook> {
    HostImportRequest request;
    request.text_epub_revision_hint = BQ_TRY(revision_hint_for_job(conn, input));
    static_cast<ImportSource&>(request) = input;
    static_cast<ImportDescription&>(request) = input;
    request.page_progression_direction = direction;
    request.title_direction = title_direction;
    request.author_direction = author_direction;
    request.from_cloud_buffer = input.source_kind == kSourceCloudBuffer;
    request.source_synced = source_synced;
    request.env = &env;
    return host_import_book(conn, std::move(request), now);
  }();
  if (!imported) return fail(imported.error().context(std::string(kHostImportFailed)));
  // The book is committed at this point. An error in the steps that follow is returned to the
  // caller but does not take the book back.
  if (stored) stored();
  domain::CoreDomainChangeBatch changes =
      input.source_kind == kSourceCloudBuffer && input.book_uuid
          ? BQ_TRY(complete_cloud_buffer_import(conn, input, *imported, now))
          : domain::new_change_batch();
  changes.library_book_uuids.push_back(imported->uuid);
  domain::normalize_change_batch(changes);
  // Read again after the cloud bookkeeping, so the outcome carries the row as it stands at the end
  // and not the copy returned by the import.
  auto book = BQ_TRY(db::get_book(conn, imported->uuid));
  if (!book) return fail("book not found after host import");
  return HostImportOutcome{std::move(*book), std::move(changes)};
}

}  // namespace bq::books
