// Saving an exported file to the path the user chose. The file is first
// produced whole ("prepared") in a fresh hidden workspace beside the
// destination, flushed to disk, and renamed over the destination. Only when
// the rename cannot work (another file system, or permission denied) is the
// prepared file copied into place; a copy that fails part-way puts the
// destination's former bytes back, so a failed save never leaves a
// destination half written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "core/utils/error.h"
#include "core/utils/path_usage.h"

namespace bq::data_export {

inline constexpr std::string_view kSaveWorkspacePrefix = ".brindlequay-save-";

// Leaves the complete file at the path it is given.
using PrepareExport = std::function<Status(const std::filesystem::path& prepared)>;

// Where a save records its workspace while it runs, in the data directory's
// tmp: a workspace that a killed process left beside some destination is
// found there again and removed at the next start.
inline constexpr std::string_view kSaveWorkspaceRecordsDir = "export-workspaces";

// A fresh hidden folder of a save (kSaveWorkspacePrefix and six
// characters) in `folder`. It is recorded in `data_dir` (synced) before it
// is made, so that a kill at any moment leaves no workspace that the next
// start cannot find; the workspace, then its record, go with this object.
// Every save that stages its bytes outside the data directory stages them
// in one. Fails with "record export workspace" when the record cannot be
// written (`data_dir` empty included), else with the system's error.
class SaveWorkspace {
 public:
  static Result<SaveWorkspace> create(const std::filesystem::path& folder,
                                      const std::filesystem::path& data_dir);
  SaveWorkspace(SaveWorkspace&& other) noexcept;
  SaveWorkspace& operator=(SaveWorkspace&&) = delete;
  ~SaveWorkspace();

  const std::filesystem::path& path() const { return path_; }

 private:
  class Record;
  SaveWorkspace(std::filesystem::path path, std::unique_ptr<Record> record);
  std::filesystem::path path_;
  std::unique_ptr<Record> record_;
};

// Failures: "missing export filename"; "create export workspace" (or
// "create private export workspace" when the fallback in the temporary
// directory failed too), "open prepared export for flushing", "flush
// prepared export", "open selected export file", "write selected export
// file", with the system's error as cause; "record export workspace"; the
// failure of `prepare` or of the rename as it is. The file is prepared in a
// SaveWorkspace recorded in `data_dir`; no workspace stays behind.
Status save_prepared_export(const std::filesystem::path& destination, const PrepareExport& prepare,
                            const std::filesystem::path& data_dir);

// A prepared file that consists of `bytes`.
Status save_prepared_export(std::span<const uint8_t> bytes, const std::filesystem::path& output,
                            const std::filesystem::path& data_dir);

// A prepare step that copies the file at `source` in chunks.
Status copy_file_to_prepared(const std::filesystem::path& source,
                             const std::filesystem::path& prepared);

// Removes the workspaces whose saves ended without removing them (the
// process was killed), with their records; the records of saves still
// running are locked and stay. Only a directory named like a workspace is
// removed, whatever a record says. Returns what was removed.
Result<PathUsage> clear_abandoned_save_workspaces(const std::filesystem::path& data_dir);

// The copy into place: creates the destination, or rewrites an existing one
// after keeping its bytes beside the prepared file, and puts them back when
// the copy or the flush fails.
Status open_export_target_file(const std::filesystem::path& prepared,
                               const std::filesystem::path& destination);

}  // namespace bq::data_export
