// Libraries on disk and archives made from them, for the restore's tests: a
// data directory with an initialised data.db, rows added by SQL, files
// written under it, and an archive of the export's layout built from it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/services/data_export/export_records.h"

namespace bq::services::data_export::restore::testing {

class TestLibrary {
 public:
  explicit TestLibrary(std::filesystem::path dir);

  const std::filesystem::path& dir() const { return dir_; }
  db::Connection& conn() { return conn_; }
  void exec(const std::string& sql);
  // The first column of the first row as text ("NULL" for null, "" for no row).
  std::string one(const std::string& sql);
  void write(const std::string& relative, const std::string& bytes);
  std::string read(const std::string& relative) const;
  bool has(const std::string& relative) const;
  // Every regular file below the directory, relative, with its bytes; data.db,
  // its side files and the theme lock directory left out.
  std::map<std::string, std::string> files() const;

  // A book whose source and cover are written under src/ and covers/.
  void add_book(const std::string& uuid, const std::string& title, int64_t updated_at,
                const std::string& source_bytes, const std::string& cover_bytes = "");

 private:
  std::filesystem::path dir_;
  db::Connection conn_;
};

struct ArchiveOptions {
  // Replaces the file map the builder would write.
  std::optional<std::vector<::bq::data_export::DataExportFileMapEntry>> file_map;
  // Entries added after the files, as they are.
  std::vector<std::pair<std::string, std::string>> extra_entries;
  // Applied to the snapshot before it is archived.
  std::string snapshot_sql;
  // Cuts the snapshot's bytes to this size, or replaces them, before it is archived.
  std::optional<uint64_t> snapshot_size;
  std::optional<std::string> snapshot_bytes;
};

// The library as an archive: data/data.db, every book source and cover, user
// font, theme asset and default cover image, the file map and the manifest.
std::filesystem::path write_library_archive(TestLibrary& library,
                                            const std::filesystem::path& archive,
                                            const ArchiveOptions& options = {});

}  // namespace bq::services::data_export::restore::testing
