/*
 * Finds, measures and deletes what the web engine leaves on disk for book origins. Two layouts are
 * walked: database folders are recognised by the start of their name, while storage folders have
 * digest names and are recognised by the text of their "origin" file. clear_book_storage_leftovers
 * runs the whole sweep: temporary folder, databases, then storage folders. Filesystem errors go
 * into error codes instead of being thrown, so one unreadable or stubborn folder does not end the
 * cleanup.
 */
#include "app/shell/book_storage.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include "app/app_dir.h"
#include "app/shell/app_scheme.h"
#include "core/utils/child_preload.h"
#include "core/utils/log.h"

namespace bq::app::shell {

namespace fs = std::filesystem;

namespace {

// "bq-surface" of "bq-surface://".
std::string_view scheme_name(std::string_view scheme) { return scheme.substr(0, scheme.find(':')); }
// The schemes of a book's origins: its documents' (kBookStorageScheme) and
// its surface page's, for which the engine keeps a storage folder too once
// the page has touched its storage.
constexpr std::string_view kBookSchemes[] = {kBookStorageScheme, kBookSurfaceScheme};

// The engine names each origin's storage folder by digests; the folder's
// "origin" file records the origins it serves (the page's top origin, then
// the frame's), each scheme and host as text.
bool serves_book_origin(const fs::path& origin_file) {
  std::error_code ec;
  // The bound lets the single 4096-byte read below take in the whole file; a missing or larger one
  // counts as not a book's, so its folder is kept.
  if (fs::file_size(origin_file, ec) > 4096 || ec) return false;
  FILE* file = std::fopen(origin_file.c_str(), "rb");
  if (!file) return false;
  std::string bytes(4096, '\0');
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
  for (std::string_view scheme : kBookSchemes) {
    const std::string_view name = scheme_name(scheme);
    const size_t at = bytes.find(name);
    // The host after the scheme's name ("bq-book-surface" holds "book-" itself).
    if (at != std::string::npos && bytes.find("book-", at + name.size()) != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

void empty_engine_temp_dir(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator entry(dir, ec), end; !ec && entry != end; entry.increment(ec)) {
    // Kept apart from `ec`, which ends the loop: a failed removal is logged and the next entry is
    // still tried.
    std::error_code removed;
    fs::remove_all(entry->path(), removed);
    if (removed)
      log::warn("[Brindlequay][Shell] {} could not be removed: {}", entry->path().string(),
                removed.message());
  }
  // The folder itself stays or is made anew, so a missing one ends up present, empty and open to
  // its owner alone.
  fs::create_directories(dir, ec);
  fs::permissions(dir, fs::perms::owner_all, ec);
}

fs::path engine_temp_dir(const fs::path& app_data_dir) { return app_data_dir / "webview" / "tmp"; }

void route_engine_temp_files(const fs::path& data_dir) {
  fs::path dir = data_dir;
  if (dir.empty()) {
    auto given = default_app_data_dir();
    // With no default directory the environment is left as it was.
    if (!given) return;
    dir = *given;
  }
  temp_dir_in_children(engine_temp_dir(dir));
}

std::vector<fs::path> book_database_dirs(const fs::path& web_dir) {
  // The engine names the folder "{scheme}_{host}_{port}".
  std::vector<std::string> prefixes;
  for (std::string_view scheme : kBookSchemes)
    prefixes.push_back(std::string(scheme_name(scheme)) + "_book-");
  std::vector<fs::path> dirs;
  std::error_code ec;
  for (fs::directory_iterator top(web_dir / "data" / "databases" / "indexeddb" / "v1", ec), end;
       !ec && top != end; top.increment(ec)) {
    // An error under one top origin skips the rest of that folder only.
    std::error_code inner;
    for (fs::directory_iterator origin(top->path(), inner), last; !inner && origin != last;
         origin.increment(inner)) {
      const std::string name = origin->path().filename().string();
      for (const std::string& prefix : prefixes)
        if (name.starts_with(prefix)) dirs.push_back(origin->path());
    }
  }
  return dirs;
}

void remove_book_databases(const fs::path& web_dir) {
  // The list is complete before anything is deleted, so no directory is removed while it is being
  // walked.
  for (const fs::path& dir : book_database_dirs(web_dir)) {
    std::error_code removed;
    fs::remove_all(dir, removed);
    if (removed)
      log::warn("[Brindlequay][Shell] {} could not be removed: {}", dir.string(),
                removed.message());
  }
}

void clear_book_storage_leftovers(const fs::path& web_dir) {
  empty_engine_temp_dir(web_dir / "tmp");
  remove_book_databases(web_dir);
  std::error_code ec;
  for (fs::directory_iterator top(web_dir / "data" / "storage", ec), end; !ec && top != end;
       top.increment(ec)) {
    std::error_code inner;
    for (fs::directory_iterator origin(top->path(), inner), last; !inner && origin != last;
         origin.increment(inner)) {
      if (!serves_book_origin(origin->path() / "origin")) continue;
      std::error_code removed;
      fs::remove_all(origin->path(), removed);
    }
  }
}

std::optional<std::uint64_t> folder_bytes(const fs::path& dir) {
  std::error_code ec;
  std::uint64_t bytes = 0;
  fs::recursive_directory_iterator entry(dir, ec);
  // Only a folder that cannot be opened gives none; an empty one gives 0.
  if (ec) return std::nullopt;
  for (fs::recursive_directory_iterator end; entry != end; entry.increment(ec)) {
    if (ec) break;
    std::error_code size_error;
    if (entry->is_regular_file(size_error)) {
      const auto size = entry->file_size(size_error);
      // A file deleted between listing and measuring is left out of the sum, since the engine may
      // be writing here meanwhile.
      if (!size_error) bytes += size;
    }
  }
  return bytes;
}

}  // namespace bq::app::shell
