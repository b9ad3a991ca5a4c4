#include "app/external_imports.h"

#include <filesystem>
#include <iterator>
#include <utility>

#include "core/services/books/enqueue.h"
#include "core/utils/extensions.h"
#include "core/utils/log.h"
#include "core/utils/path_parts.h"

namespace bq::app {

bool is_pending_import_argument(const std::string& arg) {
  // std::filesystem gives an empty name after a trailing "/", so the last
  // real component is taken lexically. The book formats and "zip": core/utils
  // names that set is_importable_extension.
  const auto name = path_final_name(arg);
  return name && is_importable_extension(normalized_file_extension(*name));
}

std::vector<std::string> select_pending_import_paths(const std::vector<std::string>& args) {
  std::vector<std::string> selected;
  for (const std::string& arg : args) {
    if (is_pending_import_argument(arg)) selected.push_back(arg);
  }
  return selected;
}

std::vector<std::string> select_forwarded_import_paths(const std::vector<std::string>& args,
                                                       const std::filesystem::path& cwd) {
  std::vector<std::string> selected = select_pending_import_paths(args);
  if (cwd.empty()) return selected;
  for (std::string& path : selected) {
    if (std::filesystem::path(path).is_relative()) path = (cwd / path).string();
  }
  return selected;
}

std::vector<std::string> take_pending_import_paths(ExternalBookImportState& state) {
  auto guard = state.pending_paths.lock();
  state.front_end_ready.store(true);
  return std::exchange(*guard, {});
}

std::vector<std::string> take_command_line_import_paths(ExternalBookImportState& state) {
  auto guard = state.pending_paths.lock();
  return std::exchange(*guard, {});
}

std::vector<std::string> queue_forwarded_import_paths(ExternalBookImportState& state,
                                                      std::vector<std::string> paths) {
  auto guard = state.pending_paths.lock();
  if (state.front_end_ready.load()) return paths;
  guard->insert(guard->end(), std::make_move_iterator(paths.begin()),
                std::make_move_iterator(paths.end()));
  return {};
}

void ImportPublicationWatch::add(Observer observer) {
  std::lock_guard lock(mutex_);
  observers_.push_back(std::move(observer));
}

void ImportPublicationWatch::publish(db::Connection& conn,
                                     const std::vector<std::string>& completed) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [&](const Observer& observer) { return observer(conn, completed); });
}

std::optional<bool> CommandLineBookWait::final_state(db::Connection& conn) {
  if (completed_.count(*book_)) return true;
  auto job = books::get_book_import_job_by_book(conn, *book_);
  if (!job) {
    // The queue's next publication asks again.
    log::warn("[Brindlequay][Import] state of book {} unknown: {}", *book_, job.error().display());
    return std::nullopt;
  }
  if (!*job || (*job)->status == "done") return true;
  if ((*job)->status != "failed") return std::nullopt;
  failure_code_ = (*job)->failure_code.value_or("generic");
  return false;
}

bool CommandLineBookWait::on_publication(db::Connection& conn,
                                         const std::vector<std::string>& completed) {
  std::optional<bool> imported;
  {
    std::lock_guard lock(mutex_);
    if (settled_) return true;
    completed_.insert(completed.begin(), completed.end());
    if (!book_) return false;
    imported = final_state(conn);
    if (!imported) return false;
    settled_ = true;
  }
  settle_(*book_, *imported, failure_code_);
  return true;
}

void CommandLineBookWait::await(db::Connection& conn, const std::string& book_uuid) {
  std::optional<bool> imported;
  {
    std::lock_guard lock(mutex_);
    if (settled_ || book_) return;
    book_ = book_uuid;
    imported = final_state(conn);
    if (!imported) return;
    settled_ = true;
  }
  settle_(book_uuid, *imported, failure_code_);
}

void CommandLineBookWait::cancel() {
  std::lock_guard lock(mutex_);
  settled_ = true;
}

}  // namespace bq::app
