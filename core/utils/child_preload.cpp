/*
 * Edits LD_PRELOAD and TMPDIR in this process's own environment, which the processes it starts
 * inherit, and keeps what each held before the first edit. The kept values live in two
 * function-local statics for the life of the process. Each setter records before it calls setenv,
 * since the other order would keep the new value as the old one. Readers answer from the record,
 * or from the live environment while nothing is recorded.
 */
#include "core/utils/child_preload.h"

#include <cstdlib>

extern char** environ;

namespace bq {

namespace {

constexpr std::string_view kPreload = "LD_PRELOAD";
constexpr std::string_view kTempDir = "TMPDIR";

// The view is copied into a string because getenv needs a terminating null. The result is copied
// too, since a later setenv may invalidate the pointer.
std::optional<std::string> current_value(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// A variable's value before this process first changed it for its children.
struct Started {
  std::string_view name;
  bool recorded = false;
  std::optional<std::string> value;

  void record() {
    // A second call would otherwise record the value this process set itself.
    if (recorded) return;
    value = current_value(name);
    recorded = true;
  }
  std::optional<std::string> as_started() const { return recorded ? value : current_value(name); }
};

Started& started_preload() {
  static Started preload{kPreload};
  return preload;
}

Started& started_temp_dir() {
  static Started temp_dir{kTempDir};
  return temp_dir;
}

// Compares whole names between separators, so "libaa.so.1" does not count as "liba.so.1".
bool lists(std::string_view list, std::string_view library) {
  while (!list.empty()) {
    const size_t end = list.find_first_of(" :");
    if (list.substr(0, end) == library) return true;
    // Without this break, npos + 1 would wrap to 0 and the loop would never end.
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::string preload_list_with(std::string_view current, std::span<const std::string> libraries) {
  std::string list(current);
  for (const std::string& library : libraries) {
    // The check runs against the growing list, so a name given twice in `libraries` is added once.
    if (library.empty() || lists(list, library)) continue;
    if (!list.empty() && list.back() != ':' && list.back() != ' ') list += ':';
    list += library;
  }
  return list;
}

void preload_in_children(std::span<const std::string> libraries) {
  started_preload().record();
  const std::string list = preload_list_with(current_value(kPreload).value_or(""), libraries);
  if (!list.empty()) setenv(kPreload.data(), list.c_str(), 1);
}

std::optional<std::string> preload_as_started() { return started_preload().as_started(); }

void temp_dir_in_children(const std::filesystem::path& dir) {
  started_temp_dir().record();
  setenv(kTempDir.data(), dir.c_str(), 1);
}

std::filesystem::path system_temp_dir() {
  const std::optional<std::string> dir = started_temp_dir().as_started();
  return dir && !dir->empty() ? std::filesystem::path(*dir) : std::filesystem::path("/tmp");
}

std::vector<std::string> environment_for_other_programs() {
  std::vector<std::string> entries;
  const Started* kept[] = {&started_preload(), &started_temp_dir()};
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    bool restored = false;
    for (const Started* variable : kept)
      restored =
          restored || (variable->recorded && text.starts_with(std::string(variable->name) + '='));
    // The '=' in the prefix keeps longer names, such as TMPDIR_X, from being dropped as TMPDIR.
    if (!restored) entries.emplace_back(text);
  }
  for (const Started* variable : kept) {
    if (!variable->recorded) continue;
    // A variable that was unset at first gets no entry at all, not an empty one.
    if (variable->value) entries.push_back(std::string(variable->name) + '=' + *variable->value);
  }
  return entries;
}

}  // namespace bq
