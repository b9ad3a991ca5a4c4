/*
 * Compares upload bytes with an expected size and hash, and writes files through a randomly named
 * sibling that is renamed over the destination. In StagedFileWriter, open makes the folder and the
 * staging file, write appends, hashes and counts, and commit syncs, closes and renames in that
 * order. An open fd_ and a non-empty staging_ mark what the writer still has to release; discard
 * clears both, and the destructor and the failed steps rely on it. write_local_file runs the same
 * sequence with its own error texts.
 */
#include "core/sync/storage/storage_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "core/utils/files.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::sync::storage {
namespace {

namespace fs = std::filesystem;

// The path in normal form without a trailing separator, so that "d", "d/"
// and "d/." compare equal.
fs::path comparable(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  // Normalising "d/." gives "d/", which has no filename, and parent_path then drops the slash. The
  // root has no filename either and is kept as it is. Only the text is compared; links are not
  // resolved.
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

Error io_error(int err, const std::string& text) { return Error::from_errno(err).context(text); }

}  // namespace

// The bytes returned are the very ones that were compared, so a caller sending them does not
// depend on the file staying unchanged.
Result<std::string> check_upload_source(const fs::path& path, int64_t expected_size,
                                        std::string_view expected_sha256) {
  auto read = read_file_bytes(path);
  if (!read)
    return fail(
        std::move(read).error().context("read file-backed upload source " + display_path(path)));
  std::string bytes(read->begin(), read->end());
  BQ_CHECK(compare_upload_source(path, bytes, expected_size, expected_sha256));
  return bytes;
}

Status compare_upload_source(const fs::path& path, std::string_view bytes, int64_t expected_size,
                             std::string_view expected_sha256) {
  // The sign is tested before the cast, because -1 as an unsigned number would match no real size.
  if (expected_size >= 0 && static_cast<uint64_t>(expected_size) != bytes.size()) {
    return fail("file-backed upload source size mismatch for " + display_path(path) +
                ": expected " + std::to_string(expected_size) + ", got " +
                std::to_string(bytes.size()));
  }
  const std::string_view expected = trim_unicode_whitespace(expected_sha256);
  if (expected.empty()) return {};
  const std::string actual = sha256_hex(bytes);
  // Only the expected hash is lowered, so this relies on sha256_hex giving lower-case digits.
  if (actual != ascii_lower(expected)) {
    return fail("file-backed upload source sha256 mismatch for " + display_path(path) +
                ": expected " + std::string(expected) + ", got " + actual);
  }
  return {};
}

Result<StagedFile> write_local_file(const fs::path& path, std::string_view bytes) {
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  StagedFileWriter writer = BQ_TRY(StagedFileWriter::open(
      path, {"create directory " + display_path(folder), "create file " + display_path(path),
             "write file " + display_path(path), "write file " + display_path(path)}));
  // A failure here returns early and destroys the writer, which removes the staging file.
  BQ_CHECK(writer.write(bytes));
  return writer.commit();
}

void remove_file_and_empty_parents(const fs::path& file, const fs::path& stop) {
  std::error_code ec;
  fs::remove(file, ec);
  const fs::path stop_dir = comparable(stop);
  // A parent that does not exist also ends the walk, as remove returns false for it. `stop` has to
  // be one of the parents to act as the limit.
  for (fs::path dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (comparable(dir) == stop_dir) return;
    // remove() refuses a folder that is not empty, which ends the walk.
    if (!fs::remove(dir, ec) || ec) return;
    // The root is its own parent, so on an absolute path `dir` would never become empty.
    if (dir == dir.parent_path()) return;
  }
}

Result<StagedFileWriter> StagedFileWriter::create(const fs::path& destination) {
  return open(destination, {"create download directory", "create download staging file",
                            "write download staging file", "publish download staging file"});
}

Result<StagedFileWriter> StagedFileWriter::open(const fs::path& destination, const Texts& texts) {
  // A bare name such as "plain" has an empty parent and is staged in ".". Staging in the
  // destination's own folder keeps the later rename within one directory.
  const fs::path folder =
      destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(Error::from_error_code(ec).context(texts.create_directory));
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path staging = folder / (".tmp" + random_alphanumerics(6));
    // O_EXCL makes a name that is already taken fail with EEXIST instead of opening someone else's
    // file. Only that error is worth another random name; any other ends the attempts at once.
    const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return StagedFileWriter(destination, std::move(staging), fd, texts);
    if (errno != EEXIST) return fail(io_error(errno, texts.create_staging));
  }
  return fail(io_error(EEXIST, texts.create_staging));
}

StagedFileWriter::StagedFileWriter(fs::path destination, fs::path staging, int fd, Texts texts)
    : destination_(std::move(destination)),
      staging_(std::move(staging)),
      fd_(fd),
      texts_(std::move(texts)),
      digest_(std::make_unique<Sha256>()) {}

// The source gives up its descriptor and staging path, so its destructor neither closes nor
// removes anything. Its digest_ is now null, but write and commit stop at the fd_ check before
// they use it.
StagedFileWriter::StagedFileWriter(StagedFileWriter&& other) noexcept
    : destination_(std::move(other.destination_)),
      staging_(std::move(other.staging_)),
      fd_(std::exchange(other.fd_, -1)),
      texts_(std::move(other.texts_)),
      size_(other.size_),
      digest_(std::move(other.digest_)) {
  other.staging_.clear();
}

StagedFileWriter::~StagedFileWriter() { discard(); }

// Can be called repeatedly, since each resource is marked as gone once it is released.
void StagedFileWriter::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!staging_.empty()) {
    std::error_code ec;
    fs::remove(staging_, ec);
    staging_.clear();
  }
}

Status StagedFileWriter::write(std::span<const char> chunk) {
  if (fd_ < 0) return fail(io_error(EBADF, texts_.write_staging));
  // Compares with the room left, because adding first could itself overflow size_.
  if (chunk.size() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - size_)) {
    discard();
    return fail("download size overflow");
  }
  const int err =
      write_all_fd(fd_, std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
  // Part of the chunk may already be in the file, which then no longer agrees with the hash and
  // the count, so the whole staging file is dropped.
  if (err != 0) {
    discard();
    return fail(io_error(err, texts_.write_staging));
  }
  digest_->update(std::string_view(chunk.data(), chunk.size()));
  size_ += static_cast<int64_t>(chunk.size());
  return {};
}

Result<StagedFile> StagedFileWriter::commit() {
  if (fd_ < 0) return fail(io_error(EBADF, texts_.publish));
  // The bytes reach the disk before the name does, so a crash never leaves
  // the destination holding a file that was not written out.
  if (const int err = fsync_fd(fd_); err != 0) {
    discard();
    return fail(io_error(err, texts_.write_staging));
  }
  // fd_ is set to -1 before the result is known, so discard does not close the same number twice.
  if (::close(std::exchange(fd_, -1)) != 0) {
    // Saved first, because the clean-up in discard can change errno.
    const int err = errno;
    discard();
    return fail(io_error(err, texts_.write_staging));
  }
  if (auto placed = replace_file_atomically(staging_, destination_); !placed) {
    const int err = placed.error().sys_errno;
    discard();
    return fail(io_error(err, texts_.publish));
  }
  // The staging name is gone after the rename; clearing it leaves the destructor nothing to
  // remove.
  staging_.clear();
  return StagedFile{size_, digest_->finish_hex()};
}

}  // namespace bq::sync::storage
