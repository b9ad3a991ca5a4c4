/*
 * Gives the archive code random access to a book, either from a file it opens or from bytes
 * already in memory, behind the same SourceFile interface. read_at may return fewer bytes than
 * asked and returns 0 at the end; read_book_file_range loops over it to get an exact length.
 */
#include "formats/book_extractor/book_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/utils/error_codes.h"

namespace bq::formats::book_extractor {
namespace {

// Owns the descriptor and closes it when the last shared_ptr to it goes. pread takes its own
// offset, so reads do not disturb each other through a file position. The size is the one seen at
// opening.
class BookFile final : public archive::SourceFile {
 public:
  BookFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~BookFile() override { ::close(fd_); }
  BookFile(const BookFile&) = delete;
  BookFile& operator=(const BookFile&) = delete;

  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (out.empty() || offset >= size_) return 0;
    for (;;) {
      const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(Error::from_errno(errno));
    }
  }
  std::uint64_t size() const override { return size_; }

 private:
  int fd_;
  std::uint64_t size_;
};

// Borrows the bytes without copying, so they must outlive every source made from them.
class BookBytes final : public archive::SourceFile {
 public:
  explicit BookBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
  }
  std::uint64_t size() const override { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

archive::ArchiveSource book_bytes_source(std::span<const std::uint8_t> bytes) {
  return archive::ArchiveSource(std::make_shared<const BookBytes>(bytes));
}

Result<archive::ArchiveSource> open_book_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(Error::from_errno(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // st starts zeroed, so after a failed fstat S_ISDIR is false and errno is used. The value is
    // saved before close, which may overwrite errno.
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return fail(Error::from_errno(err));
  }
  return archive::ArchiveSource(
      std::make_shared<const BookFile>(fd, static_cast<std::uint64_t>(st.st_size)));
}

Result<std::vector<std::uint8_t>> read_book_file_range(const archive::ArchiveSource& file,
                                                       std::uint64_t offset, std::uint64_t length) {
  std::vector<std::uint8_t> out(length);
  std::uint64_t done = 0;
  while (done < length) {
    const std::size_t got = BQ_TRY(file.read_at(offset + done, std::span(out).subspan(done)));
    // A zero count before length is reached is an error, not a short result; a length of 0 returns
    // empty without reading.
    if (got == 0) return fail(Error(error_code::kIoError, "file ended before the expected data"));
    done += got;
  }
  return out;
}

}  // namespace bq::formats::book_extractor
