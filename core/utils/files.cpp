/*
 * Writes, replaces, moves and reads files, and builds or checks the names they use. An atomic
 * write stages its bytes beside the target and passes them to replace_file_atomically, which moves
 * the old file aside when a direct rename fails. Finished downloads go through
 * move_file_across_dirs, which copies when a rename fails. Staging names follow a fixed pattern,
 * so write_file_atomically and is_atomic_write_staging_name must change together. Some functions
 * work through the Env they are given, others call the system directly.
 */
#include "core/utils/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <set>
#include <system_error>

#include "core/utils/env.h"
#include "core/utils/path_parts.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxBackupCandidates = 1000;
constexpr size_t kMaxFileNameBytes = 120;
constexpr std::string_view kPartialSuffix = ".partial";
constexpr std::string_view kShareImagePrefix = "Brindlequay-image-";

// False for a dangling link as well, and whenever stat fails for another reason.
bool exists_following_links(const std::string& path, struct stat* st = nullptr) {
  struct stat local;
  return ::stat(path.c_str(), st ? st : &local) == 0;
}

// Control characters (C0, DEL and C1), and the separators and marks that Windows does not allow in
// file names.
bool is_reserved_or_control(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return false;
  }
}

std::string_view trim_dots(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

}  // namespace

// Looks for a free hidden name in the destination's own folder, so moving the old file there stays
// within one folder. For book.epub, process 42 tries .book.epub.42.0.replacing, then counts up to
// 999 before giving up. A name that is not valid UTF-8 is replaced by "file".
Result<fs::path> replacement_backup_path(const fs::path& destination) {
  const auto name = path_final_name(destination.native());
  const std::string file_name =
      name && is_valid_utf8(*name) ? std::string(*name) : std::string("file");
  const std::string directory = path_parent(destination.native()).value_or("");
  const int pid = static_cast<int>(::getpid());
  for (int counter = 0; counter < kMaxBackupCandidates; ++counter) {
    const std::string candidate =
        path_join(directory, fmt::format(".{}.{}.{}.replacing", file_name, pid, counter));
    if (!exists_following_links(candidate)) return fs::path(candidate);
  }
  return fail("cannot allocate replacement backup path");
}

// Tries a direct rename first. If that fails and a regular file is in the way, the old file goes
// to a backup name, the rename is tried again, and a second failure moves the backup back. After a
// failure `replacement` is still the caller's to remove, as write_file_atomically does.
Status replace_file_atomically(const fs::path& replacement, const fs::path& destination, Env& env) {
  auto renamed = env.rename_file(replacement, destination);
  if (renamed) return {};
  const Error rename_error = std::move(renamed).error();
  struct stat st;
  // With nothing at the destination there is nothing to move aside, so the first error is the
  // answer.
  if (!exists_following_links(destination.native(), &st)) {
    return fail(rename_error.context(fmt::format(
        "replace file {} with {}", display_path(destination), display_path(replacement))));
  }
  // Only a regular file is moved aside; a folder, for example, stays where it is.
  if (!S_ISREG(st.st_mode)) {
    return fail(rename_error.context(
        fmt::format("replacement destination is not a file: {}", display_path(destination))));
  }
  const fs::path backup = BQ_TRY(replacement_backup_path(destination));
  if (auto moved = env.rename_file(destination, backup); !moved) {
    return fail(std::move(moved).error().context(
        fmt::format("move existing file {} to replacement backup {}", display_path(destination),
                    display_path(backup))));
  }
  auto replaced = env.rename_file(replacement, destination);
  // The new file is in place by now, so a backup that cannot be removed does not turn success into
  // failure.
  if (replaced) {
    (void)env.remove_file(backup);
    return {};
  }
  const Error replace_error = std::move(replaced).error();
  // When the old file is back, only the failed replacement is reported.
  auto restored = env.rename_file(backup, destination);
  if (restored) {
    return fail(replace_error.context(fmt::format(
        "replace file {} with {}", display_path(destination), display_path(replacement))));
  }
  // The old content is now under the backup name, so the message gives that path and both errors.
  const Error restore_error = std::move(restored).error();
  return fail(fmt::format("replace file {} with {} failed: {}; restoring backup {} also failed: {}",
                          display_path(destination), display_path(replacement),
                          replace_error.display(), display_path(backup), restore_error.display()));
}

// mkdtemp creates the folder, open to its owner only, and overwrites the six X's in the buffer, so
// name_template then holds the real path. `parent` must already exist.
Result<fs::path> create_temp_directory(const fs::path& parent, std::string_view prefix) {
  std::string name_template = (parent / prefix).native();
  name_template += "XXXXXX";
  if (::mkdtemp(name_template.data()) == nullptr) {
    const int err = errno;
    Error cause = Error::from_errno(err);
    if (err == EEXIST) return fail(std::move(cause).context("too many temporary files exist"));
    return fail(std::move(cause));
  }
  return fs::path(std::move(name_template));
}

// The staged file lies in the target's folder, which is created when missing, so the final step is
// a rename within one folder. The UUID keeps writers of the same path from sharing a staged file.
Status write_file_atomically(const fs::path& path, std::string_view bytes, Env& env,
                             Durability durability) {
  if (path.has_parent_path()) BQ_CHECK(env.create_directories(path.parent_path()));
  const std::string name = path.filename().string();
  const fs::path staged =
      path.parent_path() / fmt::format(".{}.{}.tmp",
                                       !name.empty() && is_valid_utf8(name) ? name : "file",
                                       new_uuid_string());
  Status written = env.write_new_file(staged, bytes, durability == Durability::kSynced);
  if (written) written = replace_file_atomically(staged, path, env);
  // Reached after a failed write or a failed replacement. The staged file may not exist, so the
  // result of removing it is ignored.
  if (!written) (void)env.remove_file(staged);
  return written;
}

// Measures from the end, because the name in the middle may contain dots itself.
bool is_atomic_write_staging_name(std::string_view file_name) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr size_t kUuidSize = 36;
  // "." + name + "." + uuid + ".tmp", the name at least one character.
  if (file_name.size() < 1 + 1 + 1 + kUuidSize + kSuffix.size()) return false;
  if (!file_name.starts_with('.') || !file_name.ends_with(kSuffix)) return false;
  const std::string_view rest = file_name.substr(0, file_name.size() - kSuffix.size());
  // The length check above keeps these positions in range: the shortest name has 43 bytes, `rest`
  // then has 39, and the dot before the UUID is at index 2.
  const std::string_view uuid = rest.substr(rest.size() - kUuidSize);
  return rest[rest.size() - kUuidSize - 1] == '.' && is_lower_uuid(uuid);
}

// Exactly ten bytes, the last six being ASCII letters or digits, as in ".tmpA1b2C3".
bool is_short_staging_name(std::string_view file_name) {
  constexpr std::string_view kPrefix = ".tmp";
  constexpr size_t kRandomSize = 6;
  if (file_name.size() != kPrefix.size() + kRandomSize || !file_name.starts_with(kPrefix)) {
    return false;
  }
  for (const char c : file_name.substr(kPrefix.size())) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

Status sync_file_and_folders(const fs::path& file, const fs::path& root, Env& env,
                             bool content_synced) {
  return sync_files_and_folders({&file, 1}, root, env, content_synced);
}

// Syncs contents first, then folders from the deepest upwards, and stops at the first failure.
// With root /lib, the files /lib/a/b/x and /lib/a/y lead to syncs of /lib/a/b, /lib/a and /lib,
// once each. Pass content_synced only when the bytes are already on disk, since the files are then
// skipped.
Status sync_files_and_folders(std::span<const fs::path> files, const fs::path& root, Env& env,
                              bool content_synced) {
  if (!content_synced) {
    if (files.size() > 1) {
      // Each file gets this call before the first sync_to_disk; a single file has no others to
      // overlap with.
      for (const fs::path& file : files) env.start_writing_out(file);
    }
    for (const fs::path& file : files) BQ_CHECK(env.sync_to_disk(file));
  }
  // Each file's folder, and the folders above it up to the root, each once.
  const fs::path top = root.lexically_normal();
  std::vector<std::pair<size_t, fs::path>> folders;  // with their depth
  std::set<fs::path> seen;
  for (const fs::path& file : files) {
    const fs::path within = file.lexically_normal().lexically_relative(top);
    // A file outside the root has a relative path that is empty or starts with "..", and only its
    // own folder is synced.
    const bool below_root = !within.empty() && *within.begin() != "..";
    fs::path dir = file.parent_path();
    // A bare file name has an empty parent, which stands for the current folder.
    if (dir.empty()) dir = ".";
    // The number of folders to climb: a/b/x below the root has three parts, so two steps lead from
    // a/b to the root.
    auto steps = below_root ? std::distance(within.begin(), within.end()) - 1 : 0;
    for (;; dir = dir.parent_path(), --steps) {
      const size_t depth = static_cast<size_t>(std::distance(dir.begin(), dir.end()));
      if (seen.insert(dir).second) folders.emplace_back(depth, dir);
      if (steps <= 0) break;
    }
  }
  std::stable_sort(folders.begin(), folders.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [depth, dir] : folders) BQ_CHECK(env.sync_to_disk(dir));
  return {};
}

// write may take fewer bytes than it was given, so the loop continues with the rest. Returns 0 or
// an errno value, not -1.
int write_all_fd(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // No progress counts as an error; otherwise the loop could run forever.
    if (n == 0) return EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

int fsync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// A dangling link counts as existing here, unlike in exists_following_links. When the entry cannot
// be examined the answer is false.
bool exists_no_follow(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() !=
             std::filesystem::file_type::not_found &&
         !ec;
}

// Creates the target's folder, then renames. A rename cannot cross file systems, so on failure the
// file is copied and the source removed.
Status move_file_across_dirs(const fs::path& source, const fs::path& target) {
  const auto parent = path_parent(target.native());
  if (parent && !parent->empty()) {
    std::error_code ec;
    fs::create_directories(fs::path(*parent), ec);
    if (ec) return fail(Error::from_error_code(ec));
  }
  // The rename's own error is dropped: what the caller sees comes from the copy or the removal
  // that follows.
  if (Env::default_env().rename_file(source, target)) return {};

  std::error_code ec;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(Error::from_error_code(ec));
  if (::unlink(source.c_str()) == 0) return {};
  // Taken before the next unlink, which may overwrite errno.
  const Error source_error = Error::from_errno(errno);
  // Never leave two copies behind: take the copy away again.
  if (::unlink(target.c_str()) == 0) return fail(source_error);
  const Error target_error = Error::from_errno(errno);
  return fail(fmt::format(
      "copied {} to {} but could not remove source: {}; cleanup of copied target also failed: {}",
      display_path(source), display_path(target), source_error.display(), target_error.display()));
}

// Moves book.epub.partial to book.epub and returns the new path. Blank input gives an empty path,
// and a name without the suffix comes back trimmed but otherwise unchanged.
Result<std::string> finalize_partial_download(std::string_view path) {
  const std::string trimmed(trim_unicode_whitespace(path));
  if (trimmed.empty()) return std::string();
  const auto name = path_final_name(trimmed);
  // The size test refuses a file called just ".partial", which would be left with an empty name.
  if (!name || !is_valid_utf8(*name) || name->size() <= kPartialSuffix.size() ||
      !name->ends_with(kPartialSuffix)) {
    return trimmed;
  }
  const std::string final_path =
      path_with_final_name(trimmed, name->substr(0, name->size() - kPartialSuffix.size()));
  if (exists_following_links(trimmed)) {
    // Renamed over an earlier file in one step: a failed move leaves the
    // earlier file in place, never a missing one.
    BQ_CHECK(move_file_across_dirs(trimmed, final_path));
    return utf8_lossy(final_path);
  }
  // With the partial file gone, a file under the final name is taken as the result, so a repeated
  // call gives the same answer.
  return exists_following_links(final_path) ? utf8_lossy(final_path) : trimmed;
}

// May return an empty text, for "..." for example, so callers need a name to fall back on.
std::string sanitize_file_name(std::string_view text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Unit unit = decode_utf8_at(text, pos);
    // An ill-formed byte sequence is no character a file name may hold.
    const bool replace = !unit.valid || is_reserved_or_control(unit.code_point);
    const size_t bytes = replace ? 1 : unit.length;
    // The limit is in bytes and a character is never split: with 119 bytes written, a two-byte
    // character ends the loop.
    if (out.size() + bytes > kMaxFileNameBytes) break;
    if (replace) {
      out.push_back('_');
    } else {
      out.append(text.substr(pos, unit.length));
    }
    pos += unit.length;
  }
  // The second white space trim removes what the dots were hiding: " . a " becomes ". a", then "
  // a", then "a".
  return std::string(trim_unicode_whitespace(trim_dots(trim_unicode_whitespace(out))));
}

// Accepts the prefix, optional text ending in "-", a lower-case UUID and one of four image
// extensions. The name is judged first, so the file system is asked only about names that fit.
bool is_share_image_file(const fs::path& path) {
  const auto found = path_final_name(path.native());
  if (!found) return false;
  const std::string_view name = *found;
  // Validity comes before the loop below, which does not look at unit.valid.
  if (name.empty() || name.size() > 255 || !is_valid_utf8(name)) return false;
  for (size_t pos = 0; pos < name.size();) {
    const Utf8Unit unit = decode_utf8_at(name, pos);
    if (is_reserved_or_control(unit.code_point)) return false;
    pos += unit.length;
  }
  if (!name.starts_with(kShareImagePrefix) || name.size() == kShareImagePrefix.size()) return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < kShareImagePrefix.size()) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (extension != "png" && extension != "jpg" && extension != "gif" && extension != "webp")
    return false;
  const std::string_view stem =
      name.substr(kShareImagePrefix.size(), dot - kShareImagePrefix.size());
  if (stem.size() < 36 || !is_lower_uuid(stem.substr(stem.size() - 36))) return false;
  // Text before the UUID must be set off by "-": for "sunset-" and a UUID the stem has 43 bytes,
  // and index 43 - 37 = 6 is the dash.
  if (stem.size() > 36 && stem[stem.size() - 37] != '-') return false;
  struct stat st;
  // lstat does not follow links, so a link to an image is refused.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The whole text must match apart from ASCII case, so a type with parameters or surrounding spaces
// fails. JPEG gives "jpg", the spelling is_share_image_file accepts.
Result<std::string> theme_background_extension_for_mime(std::string_view media_type) {
  const std::string lowered = ascii_lower(media_type);
  if (lowered == "image/png") return std::string("png");
  if (lowered == "image/jpeg") return std::string("jpg");
  if (lowered == "image/gif") return std::string("gif");
  if (lowered == "image/webp") return std::string("webp");
  return fail(fmt::format("unsupported theme background MIME type: {}", media_type));
}

// Drops whatever is not an ASCII letter or digit instead of refusing it: " .Tar.GZ" gives "targz",
// and the result may be empty.
std::string clean_source_extension(std::string_view text) {
  std::string_view rest = trim_unicode_whitespace(text);
  while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  std::string out;
  for (char c : rest) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  return out;
}

// `limit` is inclusive: a file of exactly that size is read. The errno in the error is 0 for the
// kinds that are not system failures.
tl::expected<std::vector<std::uint8_t>, FileReadError> read_file_bounded(const fs::path& path,
                                                                         std::uint64_t limit) {
  using Kind = FileReadError::Kind;
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0) return tl::unexpected(FileReadError{Kind::kStat, errno});
  // Checked before open, because opening a FIFO for reading would wait for a writer.
  if (!S_ISREG(st.st_mode)) return tl::unexpected(FileReadError{Kind::kNotRegular, 0});
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    return tl::unexpected(FileReadError{Kind::kTooLarge, 0});
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(FileReadError{Kind::kRead, errno});
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may change errno.
      const int err = errno;
      ::close(fd);
      return tl::unexpected(FileReadError{Kind::kRead, err});
    }
    if (n == 0) break;
    // The file can grow after stat, so the limit is checked again before each block is added.
    if (bytes.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return tl::unexpected(FileReadError{Kind::kTooLarge, 0});
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

// Has no size limit and does not check the file type. On Linux a folder opens but fails at the
// first read, so it ends as an error too.
Result<std::vector<std::uint8_t>> read_file_bytes(const fs::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return fail(Error::from_errno(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.insert(bytes.end(), buffer, buffer + got);
    // A short count means either the end of the file or a failure, and ferror tells which.
    if (got < sizeof buffer) {
      // EIO stands in when errno is 0, so the failure does not carry a code that means success.
      if (std::ferror(file.get())) return fail(Error::from_errno(errno ? errno : EIO));
      break;
    }
  }
  return bytes;
}

// Text for messages, not for opening files: a path that is not valid UTF-8 does not come back byte
// for byte.
std::string display_path(const fs::path& path) { return utf8_lossy(path.native()); }

}  // namespace bq
