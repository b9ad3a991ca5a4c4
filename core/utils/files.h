// Whole-file writes, file replacement, moves, finished downloads and file
// names. Only a synced whole-file write flushes to disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/env.h"
#include "core/utils/error.h"

namespace bq {

// Puts the staged file `replacement` at `destination` by renaming it over
// the destination. Only when that rename fails and the destination is a
// regular file is the old file moved aside to a backup beside it, restored
// if the second rename fails too, and deleted after success.
Status replace_file_atomically(const std::filesystem::path& replacement,
                               const std::filesystem::path& destination,
                               Env& env = Env::default_env());

enum class Durability { kBuffered, kSynced };

// Creates the parent folders, writes `bytes` to ".{name}.{uuid}.tmp" beside
// `path` and puts it over `path` with replace_file_atomically. On failure
// `path` keeps what it had and the staged file never stays behind.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             Env& env = Env::default_env(),
                             Durability durability = Durability::kBuffered);

// True for a name write_file_atomically (and the writers that stage the same
// way) gives a file it stages: ".{name}.{uuid}.tmp" with a non-empty name.
// A process killed before its rename leaves such a file beside the target.
bool is_atomic_write_staging_name(std::string_view file_name);

// True for the name of a file staged by the writers that open ".tmp" and six
// random letters or digits beside their target before renaming or linking it.
bool is_short_staging_name(std::string_view file_name);

// Waits until the file at `file` is on the disk, and with it its name and
// the names of the folders made for it: its folder and each folder above it
// up to and including `root` (only its folder when `root` is not above it).
// A record that names the file, written after this succeeds, never outlives
// the file across a power cut. With `content_synced` (the file was written
// synced under a staged name and renamed into place) only the folders are
// left to sync.
Status sync_file_and_folders(const std::filesystem::path& file, const std::filesystem::path& root,
                             Env& env = Env::default_env(), bool content_synced = false);

// The same for several files at once: each is asked to be written out before
// any is waited for, so that their writes reach the disk together, then each
// file is synced and then each of their folders, once, the deepest first.
// The first failure stops there.
Status sync_files_and_folders(std::span<const std::filesystem::path> files,
                              const std::filesystem::path& root, Env& env = Env::default_env(),
                              bool content_synced = false);

// The first free backup name ".{name}.{pid}.{n}.replacing" (n from 0 to 999)
// beside `destination`.
Result<std::filesystem::path> replacement_backup_path(const std::filesystem::path& destination);

// Creates a new directory "{prefix}" followed by six random letters and
// digits inside `parent`, readable only by the user; a name that exists is
// never reused. Fails with "too many temporary files exist" when no free name
// was found, otherwise with the system error.
Result<std::filesystem::path> create_temp_directory(const std::filesystem::path& parent,
                                                    std::string_view prefix);

// Writes all bytes to `fd`, retrying interrupted writes; returns the errno
// (EIO for a write that accepts nothing) or 0.
int write_all_fd(int fd, std::span<const std::uint8_t> bytes);
// fsync retried while interrupted; returns the errno or 0.
int fsync_fd(int fd);

// Whether anything (a symbolic link included, not followed) is at `path`.
bool exists_no_follow(const std::filesystem::path& path);

// Renames `source` to `target` (creating the target's parents), copying and
// deleting the source when the rename fails (another file system).
Status move_file_across_dirs(const std::filesystem::path& source,
                             const std::filesystem::path& target);

// Gives a finished "{name}.partial" download its final name and returns the
// path to use from now on.
Result<std::string> finalize_partial_download(std::string_view path);

// Control and reserved characters become "_", the result is at most 120
// bytes and trimmed of white space and dots at both ends. May be empty.
std::string sanitize_file_name(std::string_view text);

// A rendered share image "Brindlequay-image-[{title}-]{uuid}.{png|jpg|gif|webp}"
// that exists as a regular file (a symbolic link is never one).
bool is_share_image_file(const std::filesystem::path& path);

// "png", "jpg", "gif" or "webp" for the media type of a theme background.
Result<std::string> theme_background_extension_for_mime(std::string_view media_type);

// The extension of a stored book source: ASCII letters and digits only,
// lower case (" .EPUB" gives "epub", "tar.gz" gives "targz").
std::string clean_source_extension(std::string_view text);

// Why read_file_bounded refused; `sys_errno` is set for kStat and kRead.
struct FileReadError {
  enum class Kind { kStat, kNotRegular, kTooLarge, kRead };
  Kind kind = Kind::kRead;
  int sys_errno = 0;
};

// The whole regular file (symbolic links followed), refused before reading
// when its size is above `limit`, and when more than `limit` bytes arrive.
tl::expected<std::vector<std::uint8_t>, FileReadError> read_file_bounded(
    const std::filesystem::path& path, std::uint64_t limit);

// The whole file, whatever its kind, or the system error.
Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path);

// The path as text, invalid UTF-8 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace bq
