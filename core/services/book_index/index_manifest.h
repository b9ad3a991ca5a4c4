// The per-book index manifest file: where it lives, its compact JSON form,
// how it is read back and its readable-character count. Manifests are
// written with write_file_atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/services/search/book_manifest.h"
#include "core/utils/error.h"
#include "core/utils/files.h"

namespace bq::book_index {

using services::search::MarkdownManifest;

// app_directory/md/{key}/{key}.derived.manifest.json
std::filesystem::path book_index_manifest_path(const std::filesystem::path& app_directory,
                                               std::string_view book_uuid);

// The seven keys in their fixed order; the sections are not written.
std::string serialize_markdown_manifest(const MarkdownManifest& manifest);
// The seven keys required once each; `sections` optional; other keys ignored.
Result<MarkdownManifest> parse_markdown_manifest(std::string_view text);

}  // namespace bq::book_index
