// Files the user picked for import: the check of their formats, their
// staged copies under src/incoming (ZIP archives unpacked into the books
// they hold), and the names offered when the user chooses what to sync.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/books/ingest_input.h"
#include "core/utils/error.h"
#include "core/utils/file_copy.h"

namespace bq::books {

inline constexpr std::string_view kUnsupportedFormat =
    "Unsupported book format. Choose an EPUB, MOBI, AZW, AZW3, KF8, FB2, FBZ, CBZ, TXT, MD, PDF "
    "or ZIP file.";
inline constexpr std::string_view kSourceMissing = "The book's source file does not exist.";
inline constexpr std::string_view kNothingImportable = "No importable book files were found.";
// An import whose archives hold nothing but ZIP archives.
inline constexpr std::string_view kNestedArchivesOnly =
    "a ZIP archive inside a ZIP archive is not unpacked";
// A .txt or .md file whose first bytes hold NUL bytes (and are not UTF-16).
inline constexpr std::string_view kTextSourceNotText = "text source is not text";

// A free name for `wanted` in its folder: the name itself, else stem-1 …
// stem-999 with the wanted name's extension ("book" as the stem when the
// name has none or it is not valid text). When every one of them exists the
// result is an error, never a taken name. A name whose state cannot be read
// counts as free; a writer still has to create it exclusively.
Result<std::filesystem::path> unique_destination_path(const std::filesystem::path& wanted);

// Checks every path's format, and refuses text books above the size limit
// of the text conversion ("{name}: text source exceeds the size limit",
// code "limit_exceeded") or that are not text ("{name}: text source is not
// text"); then copies each file into src/incoming under
// a fresh id and replaces the ZIP archives by the books they hold. When the
// archives cannot be unpacked the staged copies are removed again; nothing
// importable at all fails with "No importable book files were found."
// (code "no_importable_files").
// Copies a picked file to its new staged path (copy_new_file; a test puts a
// full disk in its place).
using StagedCopy =
    std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)>;

// A copy that fails (a full disk, say: "No space left on device") fails the
// call with the system's error, and no staged copy stays. The ZIP archives
// found inside the picked archives are left out and named in
// `nested_archives` when given; when nothing else is importable the call
// fails with "{names}: a ZIP archive inside a ZIP archive is not unpacked"
// (code "nested_archives_only", field "names").
Result<std::vector<BookIngestInput>> stage_local_import(
    const std::filesystem::path& app_dir, const std::vector<std::string>& paths,
    const StagedCopy& copy = copy_new_file, std::vector<std::string>* nested_archives = nullptr);

// The file name of each path, a ZIP archive giving the names of its
// importable entries instead.
Result<std::vector<std::string>> list_import_choice_names(const std::vector<std::string>& paths);

}  // namespace bq::books
