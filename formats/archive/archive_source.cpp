/*
 * Serves byte reads from an open descriptor or a shared buffer, cut off at a settable length and
 * with at most one overlay laid on top. ArchiveSource::read_at is the single place where length,
 * overlay and backing file meet; read, read_exact_at and read_source_range all go through it and
 * so see the same bytes. A single read may come back short at an overlay edge, so code that needs
 * a full range has to use the exact variants. Fingerprints come from statx, either on a path or on
 * the descriptor just opened.
 */
#include "formats/archive/archive_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace bq::formats::archive {

namespace {

constexpr std::string_view kTruncatedMessage = "archive structure is truncated";

class FdFile final : public SourceFile {
 public:
  // Takes ownership of fd, which the destructor closes; copying is deleted so that it is closed
  // once. The size is the one seen at open and does not follow later growth of the file.
  FdFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FdFile() override { ::close(fd_); }
  FdFile(const FdFile&) = delete;
  FdFile& operator=(const FdFile&) = delete;

  bq::Result<std::size_t> read_at(std::uint64_t offset,
                                  std::span<std::uint8_t> out) const override {
    if (out.empty()) return 0;
    // Such an offset would turn negative as off_t, so it is answered as the end of the data.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    for (;;) {
      ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      // A signal that interrupts the call before any data arrives is not a failure; the same read
      // is tried again.
      if (errno == EINTR) continue;
      return fail(io_error(kPhaseIndex, errno));
    }
  }
  std::uint64_t size() const override { return size_; }

 private:
  int fd_;
  std::uint64_t size_;
};

class MemoryFile final : public SourceFile {
 public:
  explicit MemoryFile(std::shared_ptr<const std::vector<std::uint8_t>> bytes)
      : bytes_(std::move(bytes)) {}
  bq::Result<std::size_t> read_at(std::uint64_t offset,
                                  std::span<std::uint8_t> out) const override {
    if (offset >= bytes_->size()) return 0;
    // The check above keeps this subtraction from wrapping.
    std::size_t n = std::min<std::uint64_t>(out.size(), bytes_->size() - offset);
    std::memcpy(out.data(), bytes_->data() + offset, n);
    return n;
  }
  std::uint64_t size() const override { return bytes_->size(); }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

std::optional<Nanos> to_nanos(const struct statx_timestamp& ts) {
  // Nanos is unsigned, so a time before 1970 has no representation and becomes "unknown" rather
  // than a huge number.
  if (ts.tv_sec < 0 || ts.tv_nsec >= 1'000'000'000u) return std::nullopt;
  // The cast comes first so that the product is computed in 128 bits; a large 64-bit second count
  // times 10^9 would overflow 64 bits.
  return static_cast<Nanos>(ts.tv_sec) * 1'000'000'000u + ts.tv_nsec;
}

}  // namespace

SourceFingerprint file_fingerprint(const struct ::statx& st) {
  SourceFingerprint fp;
  fp.size = st.stx_size;
  // The mask tells which fields the file system really filled in; an unreported time stays empty
  // instead of reading as zero.
  if (st.stx_mask & STATX_MTIME) fp.modified_ns = to_nanos(st.stx_mtime);
  if (st.stx_mask & STATX_BTIME) fp.created_ns = to_nanos(st.stx_btime);
  // Major number in the upper half, minor in the lower: 8 and 1 give 0x800000001.
  fp.device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  fp.inode = st.stx_ino;
  return fp;
}

bq::Result<SourceFingerprint> read_file_fingerprint(const std::filesystem::path& path,
                                                    std::string_view phase) {
  struct ::statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    return fail(io_error(phase, errno));
  }
  return file_fingerprint(st);
}

ArchiveSource::ArchiveSource(std::shared_ptr<const SourceFile> file)
    : file_(std::move(file)), length_(file_ ? file_->size() : 0) {}

bq::Result<ArchiveSource::Opened> ArchiveSource::open_file(const std::filesystem::path& path) {
  const std::string& native = path.native();
  // c_str() ends at the first NUL for the system call, so a longer name would silently open a
  // different, shorter path.
  if (native.find('\0') != std::string::npos) {
    return fail(archive_error(kIoError, kPhaseOpen, "file name contained an unexpected NUL byte"));
  }
  int fd;
  do {
    fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(io_error(kPhaseOpen, errno));
  struct ::statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    // Saved first because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return fail(io_error(kPhaseOpen, err));
  }
  // Opening a directory read-only succeeds on Linux, so it has to be turned away here.
  if (S_ISDIR(st.stx_mode)) {
    ::close(fd);
    return fail(io_error(kPhaseOpen, EISDIR));
  }
  SourceFingerprint fp = file_fingerprint(st);
  // From here on the FdFile closes the descriptor; the error paths above had to do it themselves.
  auto file = std::make_shared<const FdFile>(fd, fp.size);
  return Opened{ArchiveSource(file), fp};
}

ArchiveSource ArchiveSource::from_bytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  return ArchiveSource(std::make_shared<const MemoryFile>(std::move(bytes)));
}

void ArchiveSource::install_overlay(SourceOverlay overlay) {
  overlay_ = std::make_shared<const SourceOverlay>(std::move(overlay));
}

std::uint64_t ArchiveSource::file_size() const { return file_ ? file_->size() : 0; }

bq::Result<std::size_t> ArchiveSource::read_at(std::uint64_t offset,
                                               std::span<std::uint8_t> out) const {
  // Also guarantees that length_ - offset below cannot wrap.
  if (offset >= length_ || out.empty()) return 0;
  std::uint64_t n = std::min<std::uint64_t>(out.size(), length_ - offset);
  if (overlay_) {
    const std::uint64_t ov_start = overlay_->offset;
    const std::uint64_t ov_end = ov_start + overlay_->bytes.size();
    // Inside the overlay the file is not touched. With an overlay of 3 bytes at 4, a read of 8 at
    // offset 5 takes 2 bytes and ends at 7.
    if (offset >= ov_start && offset < ov_end) {
      std::size_t take = std::min<std::uint64_t>(n, ov_end - offset);
      std::memcpy(out.data(), overlay_->bytes.data() + (offset - ov_start), take);
      return take;
    }
    if (offset < ov_start) n = std::min<std::uint64_t>(n, ov_start - offset);
  }
  if (!file_) return 0;
  return file_->read_at(offset, out.first(static_cast<std::size_t>(n)));
}

bq::Result<std::size_t> ArchiveSource::read(std::span<std::uint8_t> out) {
  auto n = read_at(position_, out);
  // A failed read leaves the position where it was.
  if (n) position_ += *n;
  return n;
}

bq::Status ArchiveSource::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out,
                                        bool* eof) const {
  if (eof) *eof = false;
  std::size_t done = 0;
  while (done < out.size()) {
    // The sum wrapped past the 64-bit range, which is treated as the end of the source.
    if (offset + done < offset) break;
    auto n = read_at(offset + done, out.subspan(done));
    // A failed read keeps its own error and leaves eof false, so callers can tell it from
    // truncation.
    if (!n) return fail(std::move(n).error());
    if (*n == 0) break;
    done += *n;
  }
  if (done < out.size()) {
    if (eof) *eof = true;
    return fail(archive_error(kTruncatedArchive, kPhaseIndex, std::string(kTruncatedMessage)));
  }
  return {};
}

bq::Result<std::vector<std::uint8_t>> read_source_range(const ArchiveSource& source,
                                                        std::uint64_t offset, std::uint64_t count) {
  // A range that cannot lie inside the source is refused before allocating.
  if (count > source.length() || offset > source.length() - count) {
    // Testing count first keeps length() - count from wrapping. For length 6 and count 4 the last
    // valid offset is 2, so offset 4 ends here.
    return fail(archive_error(kTruncatedArchive, kPhaseIndex, std::string(kTruncatedMessage)));
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
  if (auto st = source.read_exact_at(offset, out, nullptr); !st) return fail(std::move(st).error());
  return out;
}

}  // namespace bq::formats::archive
