#include <fmt/format.h>
#include <sys/stat.h>

#include "app/commands/import_commands.h"
#include "app/commands/index_commands.h"
#include "app/commands/library_command.h"
#include "core/services/books/drain.h"
#include "core/services/books/enqueue.h"
#include "core/services/books/ingest_input.h"
#include "core/services/books/retry_clear.h"
#include "core/utils/app_paths.h"
#include "core/utils/extensions.h"
#include "core/utils/files.h"
#include "core/utils/text.h"
#include "core/utils/value_helpers.h"
#include "formats/book_extractor/import_archive.h"

namespace bq::app::commands {

namespace fs = std::filesystem;
using books::BookIngestInput;

namespace {

constexpr std::string_view kUnsupportedFormat =
    "不支持的书籍格式。请选择 EPUB、MOBI、AZW、AZW3、KF8、FB2、FBZ、CBZ、TXT、MD、PDF 或 ZIP "
    "文件。";
constexpr std::string_view kSourceMissing = "书籍源文件不存在。";
constexpr std::string_view kNothingImportable = "未找到可导入的书籍文件。";

struct BookUuidReply {
  std::string book_uuid;
};
BQ_JSON_RECORD(BookUuidReply, "BookUuidReply", field("book_uuid", &BookUuidReply::book_uuid))

Status check_importable_book_path(const std::string& path) {
  auto ext = books::path_extension(path);
  if (!ext || !is_importable_extension(normalize_file_extension(*ext))) {
    return fail(std::string(kUnsupportedFormat));
  }
  return {};
}

std::string sanitized_suffix(const std::string& path) {
  auto ext = books::path_extension(path);
  if (!ext) return {};
  std::string clean = clean_source_extension(*ext);
  return clean.empty() ? std::string() : "." + clean;
}

Result<std::string> copy_into_incoming(const fs::path& app_dir, const std::string& path,
                                       const std::string& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(std::string(kSourceMissing));
  const fs::path incoming = app_dir / "src" / "incoming";
  std::error_code ec;
  fs::create_directories(incoming, ec);
  if (ec) return fail(Error::from_error_code(ec));
  fs::path target = BQ_TRY(unique_destination_path(incoming, id, sanitized_suffix(path)));
  fs::copy_file(path, target, fs::copy_options::none, ec);
  if (ec) return fail(Error::from_error_code(ec));
  return target.string();
}

std::string original_name(const std::string& path) {
  std::string last = books::last_component(path);
  if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) return path;
  return last;
}

bool is_zip_path(const std::string& path) {
  auto ext = books::path_extension(path);
  return ext && normalize_file_extension(*ext) == "zip";
}

Result<std::vector<std::string>> list_import_choice_names(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const auto& path : paths) {
    if (is_zip_path(path)) {
      auto index = BQ_TRY(formats::book_extractor::read_import_archive(path));
      for (const auto& entry : index.entries()) {
        auto name = formats::book_extractor::importable_entry_file_name(
            trim_unicode_whitespace(entry.name), entry.is_directory);
        if (name) names.push_back(*name);
      }
      continue;
    }
    std::string last = books::last_component(path);
    if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) {
      return fail("invalid import filename");
    }
    names.push_back(last);
  }
  return names;
}

int64_t system_now() { return books::drain_clock_now(); }

}  // namespace

Result<fs::path> unique_destination_path(const fs::path& folder, const std::string& id,
                                         const std::string& suffix) {
  fs::path plain = folder / (id + suffix);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(plain, ec))) return plain;
  for (int n = 1; n <= 999; ++n) {
    fs::path candidate = folder / fmt::format("{}-{}{}", id, n, suffix);
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
  return fail(fmt::format("no free file name for {} in {}", id + suffix, display_path(folder)));
}

void import_and_process_books(AppHandle& app, InvokeRequest request) {
  auto paths = take_arg<std::vector<std::string>>(request, "filePaths");
  if (!paths) return reply_error(request, paths.error());
  auto batch_id = take_optional_arg<std::string>(request, "importBatchId");
  if (!batch_id) return reply_error(request, batch_id.error());
  auto selection = take_optional_arg<std::vector<std::string>>(request, "selection");
  if (!selection) return reply_error(request, selection.error());
  for (const auto& path : *paths) {
    if (auto st = check_importable_book_path(path); !st) return reply_error(request, st.error());
  }
  const fs::path& app_dir = app.app_data_dir();
  if (app_dir.empty()) return reply_error(request, "cannot resolve the application data directory");
  std::vector<BookIngestInput> inputs;
  for (const auto& path : *paths) {
    if (auto st = check_importable_book_path(path); !st) return reply_error(request, st.error());
    auto staged = copy_into_incoming(app_dir, path, new_uuid_string());
    if (!staged) return reply_error(request, staged.error());
    BookIngestInput input;
    input.source_kind = std::string(books::kSourceLocal);
    input.app_directory = app_dir.string();
    input.incoming_source_path = *staged;
    input.original_filename = original_name(path);
    inputs.push_back(std::move(input));
  }
  const std::vector<BookIngestInput> staged_copies = inputs;
  auto unpacked = formats::book_extractor::unpack_import_archive(std::move(inputs));
  if (!unpacked) {
    (void)remove_staged_import_inputs(staged_copies);
    return reply_error(request, unpacked.error());
  }
  if (unpacked->empty()) return reply_error(request, std::string(kNothingImportable));
  const std::vector<BookIngestInput> kept = *unpacked;
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto runtime = book_import_runtime(app);
  const int64_t now = command_now();
  std::optional<Result<std::pair<books::BookImportEnqueueResult, std::vector<ActivityJob>>>> result;
  {
    auto guard = lock_connection((*state)->main_db);
    if (!guard) return reply_error(request, guard.error());
    result.emplace(
        [&]() -> Result<std::pair<books::BookImportEnqueueResult, std::vector<ActivityJob>>> {
          auto enqueued = BQ_TRY(books::enqueue_book_import_with_selection(
              *runtime, **guard, std::move(*unpacked), books::kSourceLocal, now, *selection));
          auto snapshots = BQ_TRY(snapshot_book_import_jobs(**guard, enqueued.jobs));
          return std::pair{std::move(enqueued), std::move(snapshots)};
        }());
    if (!*result) {
      (void)remove_staged_import_inputs(kept);
      return reply_error(request, result->error());
    }
  }
  auto& [enqueued, snapshots] = **result;
  emit_book_import_queue_changed(app, snapshots, {}, {}, domain::new_change_batch());
  schedule_book_import_drain(app, enqueued.wake);
  detail::send_sync_intent(app);
  std::vector<BookUuidReply> reply;
  for (const auto& job : enqueued.jobs) reply.push_back({job.book_uuid});
  for (const auto& uuid : enqueued.already_imported) reply.push_back({uuid});
  reply_value(request, reply);
}

void local_import_choice_names(AppHandle& app, InvokeRequest request) {
  auto paths = take_arg<std::vector<std::string>>(request, "paths");
  if (!paths) return reply_error(request, paths.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  Result<books::ImportSyncMode> mode = books::ImportSyncMode::kSync;
  {
    auto guard = lock_connection((*state)->main_db);
    if (!guard) return reply_error(request, guard.error());
    mode = books::local_books_import_sync_mode(**guard);
  }
  if (!mode) return reply_error(request, mode.error());
  if (*mode != books::ImportSyncMode::kAsk) return reply_null(request);
  auto names = list_import_choice_names(*paths);
  if (!names) return reply_error(request, names.error());
  reply_value(request, *names);
}

void retry_book_import_job(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  auto kind = take_optional_arg<std::string>(request, "kind");
  if (!kind) return reply_error(request, kind.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto runtime = book_import_runtime(app);
  const bool index = *kind && (**kind == "book_index" || **kind == "book_index_rebuild" ||
                               **kind == "text_epub_upgrade");
  if (index) {
    const int64_t now = command_now();
    Result<books::QueueWake> wake = books::QueueWake::None;
    {
      auto guard = lock_connection((*state)->main_db);
      if (!guard) return reply_error(request, guard.error());
      wake = books::retry_book_index_job(*runtime, **guard, *book_uuid, now);
    }
    if (!wake) return reply_error(request, wake.error());
    start_book_index_worker(app, *wake);
    return reply_null(request);
  }
  const int64_t now = system_now();
  std::optional<Result<std::pair<books::QueueWake, std::vector<ActivityJob>>>> result;
  {
    auto guard = lock_connection((*state)->main_db);
    if (!guard) return reply_error(request, guard.error());
    result.emplace([&]() -> Result<std::pair<books::QueueWake, std::vector<ActivityJob>>> {
      auto retried = BQ_TRY(books::retry_book_job(*runtime, **guard, *book_uuid, now));
      // A job that cannot be retried changes nothing: the event carries the
      // current activity list instead.
      if (retried.jobs.empty()) {
        return std::pair{retried.wake, BQ_TRY(build_activity_job_list(**guard))};
      }
      auto snapshots = BQ_TRY(snapshot_book_import_jobs(**guard, retried.jobs));
      return std::pair{retried.wake, std::move(snapshots)};
    }());
  }
  if (!*result) return reply_error(request, result->error());
  emit_book_import_queue_changed(app, (*result)->second, {}, {}, domain::new_change_batch());
  schedule_book_import_drain(app, (*result)->first);
  reply_null(request);
}

void clear_failed_activity_jobs(AppHandle& app, InvokeRequest request) {
  const fs::path dir = app.app_data_dir();
  const int64_t now = system_now();
  run_read(app, request, [&](db::Connection& conn) -> Result<std::monostate> {
    BQ_CHECK(books::clear_failed_book_jobs(conn, dir, now));
    return std::monostate{};
  });
}

void list_activity_jobs(AppHandle& app, InvokeRequest request) {
  run_read(app, request, [&](db::Connection& conn) -> Result<std::vector<ActivityJob>> {
    auto list = BQ_TRY(build_activity_job_list(conn));
    for (auto& job : list) job = activity_job_display_status(std::move(job));
    return list;
  });
}

}  // namespace bq::app::commands
