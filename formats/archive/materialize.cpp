/*
 * Decodes one archive entry chunk by chunk into memory, a caller's writer, a file, or nowhere.
 * materialize_entry runs its own loop; the other entry points go through materialize_entry_to,
 * either with a discarding writer or with one that fills a staging file. Both loops count bytes
 * against the declared size before passing them on and compare the final total with it. The source
 * is checked for changes before the first read and again after the last, and a result is returned
 * only if both checks pass. The streaming path also polls two optional cancellation flags between
 * these steps.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "core/utils/files.h"
#include "formats/archive/archive.h"
#include "formats/archive/archive_internal.h"

namespace bq::formats::archive {

namespace {

// Also the largest span a ChunkWriter receives, and so the most output produced between two polls
// of the cancellation flags.
constexpr std::size_t kChunkSize = 65536;

// A null flag counts as not raised, which lets callers leave out either one. The acquire load
// pairs with a release store, making visible what the raising thread wrote before it.
bool raised(const std::atomic<bool>* flag) {
  return flag != nullptr && flag->load(std::memory_order_acquire);
}

bool cancelled(const std::atomic<bool>* owner, const std::atomic<bool>* request) {
  return raised(owner) || raised(request);
}

bq::Error cancelled_error(std::optional<std::string> entry_name) {
  return archive_error(kCancelled, kPhaseMaterialize, "entry materialization was cancelled",
                       std::move(entry_name));
}

bq::Error out_of_bounds() {
  return archive_error(kInvalidArchive, kPhaseMaterialize, "entry index is out of bounds");
}

bq::Result<std::unique_ptr<EntryReader>> open_reader(const ArchiveIndex& index,
                                                     const ArchiveEntry& entry) {
  auto reader =
      open_entry_reader(index.zip(), index.source(), static_cast<std::size_t>(entry.index));
  if (!reader) {
    return fail(
        zip_error_to_archive_error(reader.error(), kPhaseMaterialize, entry.name, kCorruptEntry));
  }
  return std::move(reader).value();
}

// Adds `n` to `total` under the declared size and the per-entry limit.
bq::Status count_output(const ArchiveIndex& index, const ArchiveEntry& entry, std::uint64_t& total,
                        std::size_t n) {
  // Comparing with UINT64_MAX - n avoids a sum that wraps: with total = UINT64_MAX - 10 and n = 11
  // it would be 0 and slip under both limits below.
  if (total > UINT64_MAX - n) {
    return fail(
        entry_error(kLimitExceeded, kPhaseMaterialize, entry.name, "entry output size overflows"));
  }
  total += n;
  // Callers run this before passing the chunk on, so no byte beyond the declared size reaches the
  // output. With 42 bytes declared, a chunk that brings the total to 43 is refused whole.
  if (total > entry.uncompressed_size || total > index.limits().max_entry_output_bytes) {
    return fail(entry_error(kLimitExceeded, kPhaseMaterialize, entry.name,
                            "entry emitted more bytes than declared"));
  }
  return {};
}

bq::Error size_mismatch(const ArchiveEntry& entry) {
  return entry_error(kCorruptEntry, kPhaseMaterialize, entry.name,
                     "entry CRC or uncompressed size does not match");
}

}  // namespace

// Keeps the code and message of the decode failure but sets the caller's phase and entry name.
bq::Error map_decode_io_error(const bq::Error& failure, std::string_view phase,
                              std::optional<std::string> entry_name) {
  return archive_error(failure.code, phase, failure.message, std::move(entry_name));
}

bq::Result<std::vector<std::uint8_t>> materialize_entry(const ArchiveIndex& index,
                                                        std::uint64_t entry_index) {
  const ArchiveEntry* entry = find_entry_by_index(index, entry_index);
  if (entry == nullptr) return fail(out_of_bounds());
  if (auto e = entry_decode_error(*entry)) return fail(std::move(*e));
  std::vector<std::uint8_t> out;
  if (entry->uncompressed_size > 0) {
    // Reserving up front turns a declared size that cannot be held into an error before any
    // decoding: bad_alloc when memory is lacking, length_error when the size exceeds what a vector
    // can hold. The declared size is still only a claim, so the loop below counts the real bytes.
    try {
      out.reserve(static_cast<std::size_t>(entry->uncompressed_size));
    } catch (const std::bad_alloc&) {
      return fail(entry_error(kLimitExceeded, kPhaseMaterialize, entry->name,
                              "entry output cannot be allocated on this target"));
    } catch (const std::length_error&) {
      return fail(entry_error(kLimitExceeded, kPhaseMaterialize, entry->name,
                              "entry output cannot be allocated on this target"));
    }
  }
  if (auto st = ensure_source_unchanged(index); !st) return fail(std::move(st).error());
  if (entry->is_directory) {
    return fail(entry_error(kInvalidArchive, kPhaseMaterialize, entry->name,
                            "directory entries cannot be materialized"));
  }
  auto reader = open_reader(index, *entry);
  if (!reader) return fail(std::move(reader).error());
  std::vector<std::uint8_t> chunk(kChunkSize);
  std::uint64_t total = 0;
  for (;;) {
    auto n = (*reader)->read(chunk);
    if (!n) return fail(map_decode_io_error(n.error(), kPhaseMaterialize, entry->name));
    if (*n == 0) break;
    if (auto st = count_output(index, *entry, total, *n); !st) return fail(std::move(st).error());
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  // count_output has already refused a larger total, so this catches a stream that ended early,
  // such as 43 bytes where 44 were declared.
  if (total != entry->uncompressed_size) return fail(size_mismatch(*entry));
  // Repeated after the last read, because a source replaced while chunks were being read could
  // have supplied bytes that do not belong to this index.
  if (auto st = ensure_source_unchanged(index); !st) return fail(std::move(st).error());
  return out;
}

// Streams the entry to `writer` and returns the number of bytes. The writer gets its chunks before
// the final size comparison and the second source check, so on failure the caller has to throw
// away what it wrote. An empty entry returns 0 without calling the writer.
bq::Result<std::uint64_t> materialize_entry_to(const ArchiveIndex& index, std::uint64_t entry_index,
                                               const std::atomic<bool>* owner_flag,
                                               const std::atomic<bool>* request_flag,
                                               const ChunkWriter& writer) {
  // No entry has been looked up yet, so a cancellation here carries no entry name.
  if (cancelled(owner_flag, request_flag)) return fail(cancelled_error(std::nullopt));
  if (auto st = ensure_source_unchanged(index); !st) return fail(std::move(st).error());
  if (cancelled(owner_flag, request_flag)) return fail(cancelled_error(std::nullopt));
  const ArchiveEntry* entry = find_entry_by_index(index, entry_index);
  if (entry == nullptr) return fail(out_of_bounds());
  if (auto e = entry_decode_error(*entry)) return fail(std::move(*e));
  if (entry->is_directory) {
    return fail(entry_error(kInvalidArchive, kPhaseMaterialize, entry->name,
                            "directory entries cannot be materialized"));
  }
  auto reader = open_reader(index, *entry);
  if (!reader) return fail(std::move(reader).error());
  std::vector<std::uint8_t> chunk(kChunkSize, 0);
  std::uint64_t total = 0;
  for (;;) {
    // Polled before each read, including the one that reports the end, so a flag raised inside the
    // last writer call still cancels.
    if (cancelled(owner_flag, request_flag)) return fail(cancelled_error(entry->name));
    auto n = (*reader)->read(chunk);
    if (!n) return fail(map_decode_io_error(n.error(), kPhaseMaterialize, entry->name));
    if (*n == 0) break;
    if (auto st = count_output(index, *entry, total, *n); !st) return fail(std::move(st).error());
    if (auto st = writer(std::span<const std::uint8_t>(chunk.data(), *n)); !st) {
      // Whatever made the writer fail, the code becomes kIoError and only the error's text is
      // kept.
      return fail(entry_error(kIoError, kPhaseMaterialize, entry->name, st.error().display()));
    }
  }
  if (total != entry->uncompressed_size) return fail(size_mismatch(*entry));
  if (cancelled(owner_flag, request_flag)) return fail(cancelled_error(entry->name));
  if (auto st = ensure_source_unchanged(index); !st) return fail(std::move(st).error());
  if (cancelled(owner_flag, request_flag)) return fail(cancelled_error(entry->name));
  return total;
}

// Decodes the whole entry and drops the bytes. What remains are the checks and the count, so an
// entry can be verified without holding it in memory.
bq::Result<std::uint64_t> materialize_entry_cancellable(const ArchiveIndex& index,
                                                        std::uint64_t entry_index,
                                                        const std::atomic<bool>* owner_flag,
                                                        const std::atomic<bool>* request_flag) {
  return materialize_entry_to(index, entry_index, owner_flag, request_flag,
                              [](std::span<const std::uint8_t>) -> bq::Status { return {}; });
}

// Writes to a staging file next to the target and moves it over the target only after decoding,
// fsync and close have succeeded. Until then an existing target keeps its content, and each
// failure after the open removes the staging file. Sharing the directory keeps both names on one
// file system, as an atomic rename requires.
bq::Result<std::uint64_t> materialize_entry_to_file(const ArchiveIndex& index,
                                                    std::uint64_t entry_index,
                                                    const std::filesystem::path& target,
                                                    const std::atomic<bool>* owner_flag,
                                                    const std::atomic<bool>* request_flag) {
  // Process id and counter keep concurrent calls apart: the third call in process 812, for
  // book.epub, uses .book.epub.812-2.partial. Relaxed order is enough because only uniqueness
  // matters.
  static std::atomic<std::uint64_t> counter{0};
  const std::filesystem::path staging =
      target.parent_path() / fmt::format(".{}.{}-{}.partial", target.filename().string(),
                                         ::getpid(),
                                         counter.fetch_add(1, std::memory_order_relaxed));
  int fd;
  do {
    // O_EXCL makes the open fail if the name already exists, so a file left by someone else is not
    // overwritten.
    fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(io_error(kPhaseMaterialize, errno));
  auto write_all = [fd](std::span<const std::uint8_t> chunk) -> bq::Status {
    // write may take fewer bytes than offered, so the loop continues with the rest; an interrupted
    // call is repeated with the same span.
    while (!chunk.empty()) {
      ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return bq::fail(bq::Error::from_errno(errno));
      }
      chunk = chunk.subspan(static_cast<std::size_t>(n));
    }
    return {};
  };
  auto discard = [&](bq::Error e) {
    ::close(fd);
    ::unlink(staging.c_str());
    return fail(std::move(e));
  };
  auto total = materialize_entry_to(index, entry_index, owner_flag, request_flag, write_all);
  if (!total) return discard(std::move(total).error());
  // The lookup cannot give null here, since materialize_entry_to has just succeeded with the same
  // index.
  const std::string name = find_entry_by_index(index, entry_index)->name;
  if (::fsync(fd) != 0) return discard(io_error(kPhaseMaterialize, errno, name));
  // This path does not use discard, which would close the descriptor a second time. errno is saved
  // first because unlink may overwrite it.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(staging.c_str());
    return fail(io_error(kPhaseMaterialize, err, name));
  }
  if (auto placed = replace_file_atomically(staging, target); !placed) {
    const int err = placed.error().sys_errno;
    ::unlink(staging.c_str());
    return fail(io_error(kPhaseMaterialize, err, name));
  }
  return *total;
}

}  // namespace bq::formats::archive
