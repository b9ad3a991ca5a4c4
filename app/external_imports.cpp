#include "app/external_imports.h"

#include <filesystem>
#include <iterator>
#include <utility>

#include "core/utils/extensions.h"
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

std::vector<std::string> queue_forwarded_import_paths(ExternalBookImportState& state,
                                                      std::vector<std::string> paths) {
  auto guard = state.pending_paths.lock();
  if (state.front_end_ready.load()) return paths;
  guard->insert(guard->end(), std::make_move_iterator(paths.begin()),
                std::make_move_iterator(paths.end()));
  return {};
}

}  // namespace bq::app
