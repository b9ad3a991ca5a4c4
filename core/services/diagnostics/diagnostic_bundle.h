// The diagnostics bundle: a ZIP of `summary.json` (the environment, the
// sync settings, the device identity) and `cloud-sync.json` (a bounded,
// filtered sample of twelve sync bookkeeping tables). Only those tables are
// read, and their rows pass the rules of diagnostic_json.h, so the bundle
// holds no book content, notes, paths, secrets or account identifiers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::diagnostics {

// The front end's description of the running program.
struct DiagnosticEnvironment {
  std::string app_version;
  std::string core_version;
  std::string platform;
  std::string os_version;
  std::string webview_version;
  std::string abi;
  std::string device_model;
  std::string locale;
};
BQ_JSON_RECORD(DiagnosticEnvironment, "DiagnosticEnvironment",
               field("app_version", &DiagnosticEnvironment::app_version),
               field("core_version", &DiagnosticEnvironment::core_version),
               field("platform", &DiagnosticEnvironment::platform),
               field("os_version", &DiagnosticEnvironment::os_version),
               field("webview_version", &DiagnosticEnvironment::webview_version),
               field("abi", &DiagnosticEnvironment::abi),
               field("device_model", &DiagnosticEnvironment::device_model),
               field("locale", &DiagnosticEnvironment::locale))

inline constexpr int64_t kDiagnosticSampleLimit = 500;

struct DiagnosticSection {
  std::string_view key;
  std::string_view table;
  std::string_view columns;
  std::string_view order;
};

struct DiagnosticDocuments {
  nlohmann::ordered_json summary;
  nlohmann::ordered_json cloud_sync;
};

// Reads the sections and the settings in one deferred transaction on a
// connection the caller holds exclusively. `core_version` is replaced by
// the program's own version.
Result<DiagnosticDocuments> sample_cloud_sync_diagnostics(db::Connection& conn,
                                                          DiagnosticEnvironment environment,
                                                          uint64_t now);

struct WrittenBundle {
  std::string path;
  uint64_t archive_bytes = 0;
};

// Writes the ZIP at `target`, which must not exist ("diagnostic export
// target already exists"): staged beside it, flushed and renamed, so the
// target never holds half an archive.
Result<WrittenBundle> write_diagnostic_bundle(const DiagnosticDocuments& documents,
                                              const std::filesystem::path& target);

// The bundle saved to the path the user chose, through the saving of
// prepared exports (its workspace recorded in `data_dir`); an existing file
// there is replaced. Returns the size.
Result<uint64_t> save_diagnostic_bundle(const DiagnosticDocuments& documents,
                                        const std::filesystem::path& output,
                                        const std::filesystem::path& data_dir);

// The start-up clean-up of the legacy `diagnostics` directory: its
// "session-" directories go, then the directory itself when empty.
Status remove_legacy_diagnostics_directory(const std::filesystem::path& path);

}  // namespace bq::diagnostics
