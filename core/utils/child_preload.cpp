#include "core/utils/child_preload.h"

#include <cstdlib>

extern char** environ;

namespace bq {

namespace {

constexpr std::string_view kVariable = "LD_PRELOAD";

struct StartedPreload {
  bool recorded = false;
  std::optional<std::string> value;
};

StartedPreload& started() {
  static StartedPreload preload;
  return preload;
}

std::optional<std::string> current_preload() {
  const char* value = std::getenv(kVariable.data());
  if (!value) return std::nullopt;
  return std::string(value);
}

bool lists(std::string_view list, std::string_view library) {
  while (!list.empty()) {
    const size_t end = list.find_first_of(" :");
    if (list.substr(0, end) == library) return true;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::string preload_list_with(std::string_view current, std::span<const std::string> libraries) {
  std::string list(current);
  for (const std::string& library : libraries) {
    if (library.empty() || lists(list, library)) continue;
    if (!list.empty() && list.back() != ':' && list.back() != ' ') list += ':';
    list += library;
  }
  return list;
}

void preload_in_children(std::span<const std::string> libraries) {
  StartedPreload& preload = started();
  if (!preload.recorded) {
    preload.value = current_preload();
    preload.recorded = true;
  }
  const std::string list = preload_list_with(current_preload().value_or(""), libraries);
  if (!list.empty()) setenv(kVariable.data(), list.c_str(), 1);
}

std::optional<std::string> preload_as_started() {
  const StartedPreload& preload = started();
  return preload.recorded ? preload.value : current_preload();
}

std::vector<std::string> environment_for_other_programs() {
  std::vector<std::string> entries;
  const std::string prefix = std::string(kVariable) + '=';
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::string_view(*entry).starts_with(prefix)) continue;
    entries.emplace_back(*entry);
  }
  if (const std::optional<std::string> value = preload_as_started())
    entries.push_back(prefix + *value);
  return entries;
}

}  // namespace bq
