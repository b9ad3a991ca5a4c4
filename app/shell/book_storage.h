// What the web engine keeps for the books' own storage (their pages'
// scripts), and where. A book whose scripts run is shown from an origin of
// its own, framed by the reader page, and the engine keeps such an origin's
// storage for the run only: in memory, but for the Blob values of its
// IndexedDB databases, which go to files of their own in the engine's
// temporary folder. That folder is the program's own, under its web data;
// it is emptied as the program starts and as it ends, so nothing a book
// stored outlives the run or lies outside the program's folders. Each book
// origin gets a small quota, kept in its web process
// (book_storage_guard.h); the shell bounds the folder besides, for what a
// book's workers store there (script_watchdog.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace bq::app::shell {

// The origins whose storage is a book's: the book surface's.
inline constexpr const char* kBookStorageScheme = "bq-surface://";

// What one book origin may keep in its databases, as browsers give an
// origin a quota: room for a book's notes, answers and pictures, never for
// filling the disk.
inline constexpr std::uint64_t kBookStorageQuota = 64ull << 20;
// What the engine's temporary folder may hold while a book's scripts run:
// four books at their quota.
inline constexpr std::uint64_t kEngineTempBound = 4 * kBookStorageQuota;

// The engine's temporary folder for the program whose web data lies under
// `app_data_dir`.
std::filesystem::path engine_temp_dir(const std::filesystem::path& app_data_dir);

// Points the temporary folder of the engine's processes at engine_temp_dir
// of the data directory `data_dir` (the default one when empty). Changes
// the environment: call it before any other thread starts.
void route_engine_temp_files(const std::filesystem::path& data_dir);

// Empties the engine's temporary folder of the web data under `web_dir`
// (what an earlier run left there), and removes the storage folders the
// engine made for book origins, which hold only the record of the origin.
void clear_book_storage_leftovers(const std::filesystem::path& web_dir);

// Empties the engine's temporary folder `dir`, as the program ends, or
// when a book's scripts filled it past its bound.
void empty_engine_temp_dir(const std::filesystem::path& dir);

// The folders under the web data `web_dir` where the engine keeps on disk
// the databases that a book origin opens in a worker (one by origin, under
// each top origin's), which it does not keep for the run only: they
// outlive the run unless they are removed.
std::vector<std::filesystem::path> book_database_dirs(const std::filesystem::path& web_dir);

// Removes the book_database_dirs of `web_dir`: as the program starts and
// ends, and when a book's scripts filled them past the bound.
void remove_book_databases(const std::filesystem::path& web_dir);

// The bytes of the files in `dir`; none when it cannot be read.
std::optional<std::uint64_t> folder_bytes(const std::filesystem::path& dir);

}  // namespace bq::app::shell
