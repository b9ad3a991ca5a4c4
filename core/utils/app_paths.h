// Path rules of the application data directory: lexical normalisation,
// resolving stored paths so that they never leave their base, and removing
// staged files together with the directories they leave empty.
#pragma once

#include <concepts>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/error.h"
#include "core/utils/text.h"

namespace bq {

// Applies "." and ".." without touching the file system; none when a ".."
// would climb above the start or the root.
std::optional<std::filesystem::path> normalize_path_lexically(const std::filesystem::path& path);

// `stored` (relative to `base`, or absolute) normalised; none unless it lies
// inside `base` or equals it.
std::optional<std::filesystem::path> resolve_app_relative_path(const std::filesystem::path& base,
                                                               std::string_view stored);

// The relative remainder of `path` under `base` (empty when equal); none when
// `path` is not inside `base`.
std::optional<std::filesystem::path> relative_path_within(const std::filesystem::path& base,
                                                          const std::filesystem::path& path);

// resolve_app_relative_path of the trimmed text; the empty path for none.
std::filesystem::path resolve_optional_app_path(const std::filesystem::path& app_directory,
                                                std::string_view stored);

// Resolves the source path of an import job. An absolute path stored under
// `recorded_directory` (an earlier location of the data directory) is moved
// under `app_directory`. An existing path is refused when, symbolic links
// followed, it lies outside `app_directory`. The empty path stands for none.
std::filesystem::path resolve_stored_source_path(const std::filesystem::path& app_directory,
                                                 const std::filesystem::path& recorded_directory,
                                                 std::string_view stored);

// The stored form of a file of the data directory: `file_path` (relative to
// `app_directory`, or absolute) made relative to the directory with "/"
// between components; empty when it does not lie inside it.
std::string app_relative_storage_path(const std::filesystem::path& app_directory,
                                      std::string_view file_path);

// ASCII letters, digits, "_" and "-" kept, any other character becomes "-";
// the empty text gives "item".
std::string sanitize_path_component(std::string_view text);

// root/md/{segment}/{segment}.derived.md
std::filesystem::path derived_markdown_path(const std::filesystem::path& root,
                                            std::string_view book_uuid);

// Deletes the derived Markdown file and the manifest.json beside it.
Status remove_derived_markdown_file(std::string_view markdown_path);

// Deletes a file under app_directory/cloud-cache and the directories it
// leaves empty (never the cache directory itself).
Status remove_cloud_cache_file(const std::filesystem::path& app_directory, std::string_view stored);

// Deletes a staged import source under app_directory/src/incoming and the
// directories it leaves empty.
Status cleanup_incoming_staging(const std::filesystem::path& app_directory,
                                std::string_view stored);

// Any import input record with these two text members.
template <class T>
concept StagedImportInput = requires(const T& input) {
  { input.app_directory } -> std::convertible_to<std::string_view>;
  { input.incoming_source_path } -> std::convertible_to<std::string_view>;
};

// cleanup_incoming_staging for each input in order; stops at the first error.
template <class Inputs>
requires StagedImportInput<typename Inputs::value_type> Status
remove_staged_import_inputs(const Inputs& inputs) {
  for (const auto& input : inputs) {
    const std::string_view app_directory = trim_unicode_whitespace(input.app_directory);
    BQ_CHECK(cleanup_incoming_staging(std::filesystem::path(std::string(app_directory)),
                                      input.incoming_source_path));
  }
  return {};
}

}  // namespace bq
