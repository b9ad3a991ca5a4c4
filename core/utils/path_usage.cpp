/*
 * Walks a path and adds up its regular files, directories and file lengths. The starting path is
 * classified first; for a directory, a recursive helper then adds the contents to one shared
 * total. At each file system call, "no such file" is told apart from other errors, because entries
 * may vanish during the walk.
 */
#include "core/utils/path_usage.h"

#include <system_error>

#include "core/utils/files.h"

namespace bq {

namespace fs = std::filesystem;

namespace {

bool not_found(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

Error metadata_error(const std::error_code& ec, const fs::path& path) {
  return Error::from_error_code(ec).context("cannot read metadata for " + display_path(path));
}

Error listing_error(const std::error_code& ec, const fs::path& path) {
  return Error::from_error_code(ec).context("cannot read " + display_path(path));
}

// Adds what the directory `dir` holds, depth first.
Status add_directory_contents(const fs::path& dir, PathUsage& usage) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (not_found(ec)) return {};
    return fail(listing_error(ec, dir));
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(listing_error(ec, dir));
    const fs::path entry = it->path();
    std::error_code st_ec;
    // Looks at the entry itself, not at a link's target; this keeps linked files out of the total
    // and stops a link to a parent directory from causing endless recursion.
    const fs::file_status st = fs::symlink_status(entry, st_ec);
    if (st_ec) {
      if (not_found(st_ec)) continue;
      return fail(metadata_error(st_ec, entry));
    }
    if (st.type() == fs::file_type::regular) {
      std::error_code size_ec;
      const uint64_t size = fs::file_size(entry, size_ec);
      if (size_ec) {
        // The size is read before anything is counted, so a file that vanishes here adds neither a
        // file nor bytes.
        if (not_found(size_ec)) continue;
        return fail(metadata_error(size_ec, entry));
      }
      ++usage.files;
      usage.bytes += size;
    } else if (st.type() == fs::file_type::directory) {
      ++usage.directories;
      BQ_CHECK(add_directory_contents(entry, usage));
    }
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop at once;
  // without this check a broken listing would pass as complete.
  if (ec) return fail(listing_error(ec, dir));
  return {};
}

}  // namespace

Result<PathUsage> measure_path_usage(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec) {
    if (not_found(ec)) return PathUsage{};
    return fail(metadata_error(ec, path));
  }
  PathUsage usage;
  if (st.type() == fs::file_type::regular) {
    const uint64_t size = fs::file_size(path, ec);
    if (ec) {
      if (not_found(ec)) return PathUsage{};
      return fail(metadata_error(ec, path));
    }
    return PathUsage{1, 0, size};
  }
  if (st.type() != fs::file_type::directory) return usage;
  // The helper counts only what lies inside, so the starting directory is added here.
  usage.directories = 1;
  BQ_CHECK(add_directory_contents(path, usage));
  return usage;
}

}  // namespace bq
