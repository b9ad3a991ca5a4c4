#include "app/external_imports.h"

#include <filesystem>

#include "core/utils/extensions.h"

namespace bq::app {

bool is_pending_import_argument(const std::string& arg) {
  // std::filesystem keeps "." and ".." components and gives an empty name
  // after a trailing "/", so the last real component is found by hand.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= arg.size()) {
    size_t slash = arg.find('/', start);
    if (slash == std::string::npos) slash = arg.size();
    std::string part = arg.substr(start, slash - start);
    if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(std::move(part));
    start = slash + 1;
  }
  if (parts.empty()) return false;
  const std::string& name = parts.back();
  if (name == "." || name == "..") return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string extension = normalize_file_extension(name.substr(dot + 1));
  // The book formats and "zip": core/utils names that set
  // is_importable_extension.
  return !extension.empty() && is_importable_extension(extension);
}

std::vector<std::string> select_pending_import_paths(const std::vector<std::string>& args) {
  std::vector<std::string> selected;
  for (const std::string& arg : args) {
    if (is_pending_import_argument(arg)) selected.push_back(arg);
  }
  return selected;
}

}  // namespace bq::app
