/*
 * Serves cover files as data URLs, runs the default-cover command, and reads and edits a book's
 * metadata. Each handler checks its arguments first and replies with an error at once if one is
 * bad, then moves the database and file work to a blocking task. An edit goes through
 * `apply_update`, which stores a new cover file before it saves the row; the completion in
 * `update_metadata` then drops old thumbnails, queues a cloud sync, starts the generated-cover
 * refresh, publishes the change and replies.
 */
#include "app/covers/cover_commands.h"

#include <memory>
#include <system_error>

#include "app/app_dir.h"
#include "app/commands/blocking_command.h"
#include "app/covers/cover_services.h"
#include "app/ipc/command_frame.h"
#include "app/jobs/job_queue.h"
#include "app/runtime/runtime.h"
#include "app/state/app_state.h"
#include "app/state/change_events.h"
#include "core/db/rows/books/book_rows.h"
#include "core/library/books/book_deletion.h"
#include "core/library/books/book_files.h"
#include "core/library/books/book_metadata.h"
#include "core/services/covers/cover_data_url.h"
#include "core/services/covers/cover_image.h"
#include "core/services/covers/default_cover.h"
#include "core/services/covers/default_cover_command.h"
#include "core/services/covers/source_cover.h"
#include "core/services/covers/thumbnail_maintenance.h"
#include "core/utils/base64.h"
#include "core/utils/error_codes.h"
#include "core/utils/files.h"
#include "core/utils/text.h"

namespace bq::app::covers {

namespace fs = std::filesystem;

// The reply of `get_metadata`: the stored fields and whether the cover can
// be restored from the book's file.
struct BookMetadataReply : db::BookMetadata {
  bool can_restore_cover = false;
};
BQ_JSON_RECORD(BookMetadataReply, "BookMetadataReply", fields_of<db::BookMetadata>(),
               field("can_restore_cover", &BookMetadataReply::can_restore_cover))

namespace {

constexpr std::string_view kSaved = "Saved.";
constexpr std::string_view kCoverFileMissing = "The cover file does not exist.";

using commands::reply_from_blocking;

// The connection's lock is held just for this read and is free again when the book is returned, so
// callers can do slow file work or lock the connection anew. A uuid without a row becomes the
// book-not-found error.
Result<db::LibraryBook> read_book(AppState& state, std::string_view uuid) {
  auto guard = BQ_TRY(lock_connection(state.main_db));
  auto book = BQ_TRY(db::get_book(*guard, uuid));
  if (!book) return fail(db::book_not_found_error());
  return std::move(*book);
}

bool is_regular_file(const fs::path& path) {
  // The error code overload keeps a path that cannot be examined from throwing; it counts as no
  // regular file.
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

// The text after the last "." of the file name, unchanged.
std::optional<std::string> file_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  // A leading dot is part of the name, so ".epub" has no extension, while "a.tar.gz" gives "gz"
  // and "book." gives an empty one. ".." needs its own test because its last dot is at index 1.
  if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

// The file system the cover commands write through.
Env& cover_env(AppHandle& app) {
  // `env` may be null or the services may not be registered; both fall back to the default file
  // system. Tests point `env` at one that refuses chosen syncs.
  auto services = cover_services(app);
  return services && services->env ? *services->env : Env::default_env();
}

// Stores a chosen or restored cover for a row that names it at once: the
// file is on the disk when this returns.
Result<library::books::StoredCover> store_cover_for_row(AppHandle& app, const fs::path& app_dir,
                                                        std::string_view book_uuid,
                                                        std::string_view bytes,
                                                        const std::optional<std::string>& mime) {
  // `apply_update` saves the row after this returns. A failed sync comes back as an error and ends
  // the update there, with the row still naming the old cover.
  return library::books::store_book_cover_file(app_dir, book_uuid, bytes, mime, cover_env(app),
                                               Durability::kSynced);
}

Result<library::books::StoredCover> store_manual_cover_from_path(AppHandle& app,
                                                                 const fs::path& app_dir,
                                                                 std::string_view book_uuid,
                                                                 const std::string& path) {
  // The path is used as given, not resolved against `app_dir`. A missing file and a folder get the
  // same error.
  if (!is_regular_file(path))
    return fail(Error(error_code::kCoverFileMissing, std::string(kCoverFileMissing)));
  const auto bytes = BQ_TRY(read_file_bytes(path));
  return store_cover_for_row(
      app, app_dir, book_uuid,
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      ::bq::covers::cover_mime_from_path(path));
}

struct MetadataUpdate {
  std::string book_uuid;
  db::BookMetadata edited;
  bool restore_cover = false;
};

// The update; returns the change notice and whether the cover changed.
Result<std::pair<domain::CoreDomainChangeBatch, bool>> apply_update(AppHandle& app, AppState& state,
                                                                    const MetadataUpdate& update) {
  const fs::path app_dir = app.app_data_dir();
  if (app_dir.empty()) return fail(app_data_dir_missing());
  const db::LibraryBook book = BQ_TRY(read_book(state, update.book_uuid));
  // The text fields are taken from the edit as they are, so one left out is not filled in from the
  // row. The cover fields start from the row: a hash, MIME type or source type sent by the client
  // is ignored, and its `cover_path` serves just to pick a picture below.
  db::BookMetadata metadata{
      update.edited.title, update.edited.author, update.edited.publisher, update.edited.description,
      book.cover_path,     book.cover_sha256,    book.cover_mime,         book.cover_source_type};
  std::optional<std::string> written;
  const std::string new_path(trim_unicode_whitespace(update.edited.cover_path.value_or("")));
  // Restoring wins over a path sent in the same edit. Otherwise a blank path, or the one the row
  // already has, keeps the cover; so a client may send back what `get_metadata` gave it. Any other
  // path names a picture to copy in.
  if (update.restore_cover) {
    // The lambda ends the lock's scope once the settings are loaded, so the connection is not held
    // while the cover is resolved and written.
    const auto settings = BQ_TRY([&]() -> Result<domain::DefaultCoverSettings> {
      auto guard = BQ_TRY(lock_connection(state.main_db));
      return ::bq::covers::load_default_cover_settings(*guard);
    }());
    const fs::path source = library::books::resolve_library_file_path(app_dir, book.path);
    // The stored title stands in for a blank one on the drawn cover only; the row still gets the
    // title as edited.
    std::string title = update.edited.title.value_or("");
    if (is_blank(title)) title = book.title;
    const ::bq::covers::DefaultCoverSubject subject{update.book_uuid, title, update.edited.author,
                                                    file_extension(source)};
    const auto cover = BQ_TRY(::bq::covers::resolve_book_source_cover(
        app_dir, settings, subject, source, update.edited.publisher, cover_renderer(app)));
    const auto bytes = BQ_TRY(base64_decode(cover.bytes_base64));
    const auto stored = BQ_TRY(store_cover_for_row(
        app, app_dir, update.book_uuid,
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), cover.mime));
    metadata.cover_path = stored.relative_path;
    metadata.cover_sha256 = stored.sha256;
    metadata.cover_mime = stored.mime_type;
    // The resolver decides the type: a plain text book, for instance, ends up with a "generated"
    // cover.
    metadata.cover_source_type = cover.source_type;
    written = stored.relative_path;
  } else if (!new_path.empty() && std::optional<std::string>(new_path) != book.cover_path) {
    const auto stored = BQ_TRY(store_manual_cover_from_path(app, app_dir, update.book_uuid, new_path));
    metadata.cover_path = stored.relative_path;
    metadata.cover_sha256 = stored.sha256;
    metadata.cover_mime = stored.mime_type;
    metadata.cover_source_type = "manual";
    written = stored.relative_path;
  }
  // Run as a lambda so that a failure lands in `saved` and the new cover file can be removed
  // before the error is returned.
  auto saved = [&]() -> Result<db::LibraryBook> {
    auto guard = BQ_TRY(lock_connection(state.main_db));
    return library::books::update_book_metadata(*guard, update.book_uuid, metadata);
  }();
  if (!saved) {
    // The row was not saved, so nothing in it names the new file. If storing gave the path the row
    // already had, the file is still the book's cover and must stay.
    if (written && written != book.cover_path) {
      // A failed removal is ignored, so the reply carries the error of the save.
      std::error_code ec;
      fs::remove(library::books::resolve_library_file_path(app_dir, *written), ec);
    }
    return fail(saved.error());
  }
  domain::CoreDomainChangeBatch batch = domain::new_change_batch();
  batch.library_book_uuids.push_back(update.book_uuid);
  // Compared with the row as read at the start. An edit of the title alone gives false and keeps
  // the thumbnails; so does a change of the source type alone.
  const bool cover_changed = metadata.cover_path != book.cover_path ||
                             metadata.cover_sha256 != book.cover_sha256 ||
                             metadata.cover_mime != book.cover_mime;
  return std::pair{std::move(batch), cover_changed};
}

}  // namespace

void read_cover_data_url(AppHandle& app, InvokeRequest request) {
  auto path = take_path_arg<std::string>(request, "path");
  if (!path) return reply_error(request, path.error());
  const fs::path app_dir = app.app_data_dir();
  if (app_dir.empty())
    return reply_error(
        request, Error(error_code::kIoError, "cannot resolve the application data directory"));
  auto services = cover_services(app);
  // Without registered services the cache folder is passed on as an empty path.
  const fs::path cache_dir = services ? services->cache_dir : fs::path();
  reply_from_blocking<std::string>(std::move(request), [app_dir, cache_dir, path = *path] {
    return ::bq::covers::cover_data_url(app_dir, cache_dir, path);
  });
}

void default_cover(AppHandle& app, InvokeRequest request) {
  auto command = take_arg<std::string>(request, "commandJson");
  if (!command) return reply_error(request, command.error());
  const fs::path app_dir = app.app_data_dir();
  if (app_dir.empty())
    return reply_error(
        request, Error(error_code::kIoError, "cannot resolve the application data directory"));
  // The task holds `app` by reference, so the handle must outlive it; the other values are copied
  // in.
  reply_from_blocking<std::string>(std::move(request), [&app, app_dir, command = *command] {
    return ::bq::covers::run_default_cover_command(app_dir, command, cover_renderer(app));
  });
}

void get_metadata(AppHandle& app, InvokeRequest request) {
  auto uuid = take_arg<std::string>(request, "bookUuid");
  if (!uuid) return reply_error(request, uuid.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  reply_from_blocking<BookMetadataReply>(
      std::move(request), [&app, state = *state, uuid = *uuid]() -> Result<BookMetadataReply> {
        const db::LibraryBook book = BQ_TRY(read_book(*state, uuid));
        const fs::path app_dir = app.app_data_dir();
        if (app_dir.empty()) return fail(app_data_dir_missing());
        BookMetadataReply reply;
        // Assigns the base part alone and leaves `can_restore_cover` to be set below. The values
        // go in by position, so their order must match the fields of `db::BookMetadata`.
        static_cast<db::BookMetadata&>(reply) = {
            book.title,      book.author,       book.publisher,  book.description,
            book.cover_path, book.cover_sha256, book.cover_mime, book.cover_source_type};
        // Only a picked cover can be undone, and only while the book's file is there to take the
        // original from. A "native" or "generated" cover gives false even if the file exists.
        reply.can_restore_cover =
            book.cover_source_type == "manual" && !book.path.empty() &&
            is_regular_file(library::books::resolve_library_file_path(app_dir, book.path));
        return reply;
      });
}

void update_metadata(AppHandle& app, InvokeRequest request) {
  auto uuid = take_arg<std::string>(request, "bookUuid");
  if (!uuid) return reply_error(request, uuid.error());
  auto edited = take_arg<db::BookMetadata>(request, "newMeta");
  if (!edited) return reply_error(request, edited.error());
  auto restore = take_optional_arg<bool>(request, "restoreCover");
  if (!restore) return reply_error(request, restore.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  // A missing `restoreCover` counts as false.
  MetadataUpdate update{*uuid, std::move(*edited), restore->value_or(false)};
  // The request is shared with the completion, which replies through it after this function has
  // returned.
  auto shared = std::make_shared<InvokeRequest>(std::move(request));
  runtime::Runtime::shared().spawn_blocking<Result<std::pair<domain::CoreDomainChangeBatch, bool>>>(
      [&app, state = *state, update = std::move(update)] {
        return apply_update(app, *state, update);
      },
      [&app, shared,
       uuid = *uuid](Result<Result<std::pair<domain::CoreDomainChangeBatch, bool>>> done) {
        // The outer result is that of the task itself, the inner one that of `apply_update`;
        // either error ends here, before any thumbnail, sync or notice is touched.
        if (!done) return reply_error(*shared, done.error());
        if (!*done) return reply_error(*shared, done->error());
        auto& [batch, cover_changed] = **done;
        if (cover_changed) {
          // Done before the change is published, so a listener that asks for the thumbnail again
          // does not find the old one. The edit is already saved, so a failed removal does not
          // turn the reply into an error.
          if (auto services = cover_services(app); services && !services->cache_dir.empty()) {
            (void)::bq::covers::remove_book_cover_thumbnails(services->cache_dir, uuid);
          }
        }
        // The queue is optional, and a failure to enqueue does not fail the edit.
        if (auto queue = app.try_state<jobs::JobQueue>()) (void)queue->enqueue_cloud_sync_intent();
        // Started even if the cover did not change: a new title on a book with a generated cover
        // means that cover has to be redrawn, which happens in the background.
        spawn_generated_cover_refresh(app);
        publish_core_domain_changes(app, std::move(batch));
        reply_value(*shared, std::string(kSaved));
      });
}

}  // namespace bq::app::covers
