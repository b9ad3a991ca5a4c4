// The upgrade of a plain-text or Markdown book's converted EPUB to the
// current converter revision, in three steps: the plan is read under the
// library lock, the new EPUB is built into a staging directory with no lock
// held, and the result is committed only when the book and every input of
// the conversion are still as the plan saw them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/db/connection.h"
#include "core/domain/text_epub_revision.h"
#include "core/utils/error.h"
#include "core/utils/file_fingerprint.h"

namespace bq::reader_source {

inline constexpr std::string_view kTextEpubUpgradeUnavailable = "text EPUB upgrade is unavailable";
inline constexpr std::string_view kTextEpubStagingPrefix = ".text-epub-upgrade-";

struct TextEpubUpgradePlan {
  std::filesystem::path app_dir;
  std::string book_uuid;
  std::filesystem::path source_path;
  std::string title;
  std::optional<std::string> author;
  // The source's file name when it is valid UTF-8.
  std::optional<std::string> source_file_name;
  // The stored text heading pattern setting; none when it was never set.
  std::optional<std::string> heading_pattern;
  // The stored revision text; none when the book has no revision row.
  std::optional<std::string> stored_revision;
  SourceFileFingerprint source_fingerprint;
  int64_t added_at = 0;
};

// None when the book's EPUB is already of the current revision for its
// source. Fails with "book not found", kTextEpubUpgradeUnavailable, the
// unsupported-revision message or a database error.
Result<std::optional<TextEpubUpgradePlan>> prepare_text_epub_upgrade(
    db::Connection& conn, const std::filesystem::path& app_dir, std::string_view book_uuid);

// A directory that is removed with everything in it when dropped.
class StagingDirectory {
 public:
  explicit StagingDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  StagingDirectory(StagingDirectory&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagingDirectory& operator=(StagingDirectory&&) = delete;
  ~StagingDirectory();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct StagedTextEpub {
  StagingDirectory staging;
  std::filesystem::path staged_file;
  // The key of the legacy ("v3") file the book may still have.
  std::string previous_key;
  domain::TextEpubConverterRevision revision = domain::TextEpubConverterRevision::kV3;
  // Where the staged file goes below the application data directory.
  std::filesystem::path target_path;
};

struct TextEpubUpgradeBuild {
  TextEpubUpgradePlan plan;
  Result<StagedTextEpub> staged;
};

// Converts the plan's source with the current revision into a new staging
// directory below "reader-cache" of the data directory. A failed build has
// removed its staging directory already; its error travels to the commit.
// Blocking.
TextEpubUpgradeBuild build_text_epub_upgrade(TextEpubUpgradePlan plan);

// In one immediate transaction: none, writing nothing, when the book or an
// input of the conversion changed since the plan; else the build's error,
// or the new revision, the forced index rebuild, the catalogue upload and
// the change intent recorded and the staged EPUB moved to its target. The
// legacy file of the previous key goes after the commit. Returns the target
// path. The staging directory is removed in every case.
Result<std::optional<std::string>> apply_text_epub_upgrade(db::Connection& conn,
                                                           TextEpubUpgradeBuild build, int64_t now);

}  // namespace bq::reader_source
