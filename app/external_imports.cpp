#include "app/external_imports.h"

#include <filesystem>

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

}  // namespace bq::app
