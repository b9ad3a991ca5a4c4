/*
 * Picks out the stored values that name our own storage objects and gathers them without repeats,
 * keeping first-seen order.
 */
#include "core/domain/cloud_object_refs.h"

#include <algorithm>

#include "core/utils/text.h"

namespace bq::domain {

std::optional<std::string> cloud_object_reference(std::string_view value) {
  std::string_view text = trim_unicode_whitespace(value);
  text = trim_unicode_whitespace(text.substr(0, text.find_first_of("?#")));
  if (text.size() <= 7) return std::nullopt;
  for (std::string_view prefix :
       {"cloud://", "Brindlequay/books/", "Documents/Brindlequay/books/"}) {
    if (text.starts_with(prefix)) return std::string(text);
  }
  return std::nullopt;
}

std::vector<std::string> collect_cloud_object_ids(std::span<const std::string> values) {
  std::vector<std::string> ids;
  for (const std::string& value : values) {
    auto id = cloud_object_reference(value);
    if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(std::move(*id));
  }
  return ids;
}

}  // namespace bq::domain
