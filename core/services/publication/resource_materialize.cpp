/*
 * Writes one resource of an open publication to a staging file and then moves it to its final
 * path. The target variant selects a writer for an archive entry, a range of MOBI text records or
 * a MOBI font; each streams into the same descriptor and returns the number of bytes produced.
 * After that come fsync, a check that the source is unchanged, a last look at the cancel flags and
 * the replacement, in that order, so an output that fails an earlier step does not reach the final
 * path. The owner and request flags are polled along the way, and either one cancels the work.
 */
#include "core/services/publication/resource_materialize.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "core/services/publication/fb2_xml_utils.h"
#include "core/utils/error_codes.h"
#include "core/utils/files.h"
#include "formats/mobi/bytes.h"
#include "formats/mobi/palmdoc.h"

namespace bq::publication {
namespace {

namespace ar = formats::archive;
namespace mobi = formats::mobi;

using Failure = tl::unexpected<Error>;

Failure failure(std::string_view code, std::string_view phase) {
  return Failure(ar::resource_failure(code, phase));
}
// Carries over the code and phase; the original message is not passed on.
Failure failure(const Error& e) { return failure(e.code, e.phase); }

// A null flag counts as not raised, so callers may leave either one out.
bool raised(const std::atomic<bool>* flag) {
  return flag != nullptr && flag->load(std::memory_order_acquire);
}

// Owns the descriptor and closes it at scope end, which covers the early returns in
// materialize_publication_resource.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

using Written = Result<std::uint64_t>;

// Copies one archive entry to fd, undoing the font XOR when the publication has a rule for that
// entry index.
Written write_archive_entry(const PublicationResourceRequest& req, std::uint64_t entry_index,
                            int fd) {
  const ar::ArchiveIndex* archive = req.publication.archive;
  if (archive == nullptr) return failure("unknown_resource", "materialize");
  const ar::ArchiveEntry* entry = ar::find_entry_by_index(*archive, entry_index);
  if (entry == nullptr) return failure("unknown_resource", "materialize");
  const ObfuscatedFont* rule = nullptr;
  if (req.publication.fonts != nullptr) {
    if (auto it = req.publication.fonts->find(entry_index); it != req.publication.fonts->end()) {
      rule = &it->second;
    }
  }
  std::uint64_t position = 0;
  std::vector<std::uint8_t> scratch;
  auto copied = ar::materialize_entry_to(
      *archive, entry_index, req.owner_flag, req.request_flag,
      [&](std::span<const std::uint8_t> chunk) -> Status {
        std::span<const std::uint8_t> out = chunk;
        if (rule != nullptr && !rule->key.empty() && position < rule->obfuscated_length) {
          // The chunk is read-only, so the XOR works on a copy.
          scratch.assign(chunk.begin(), chunk.end());
          for (std::size_t i = 0; i < scratch.size(); ++i) {
            const std::uint64_t p = position + i;
            if (p >= rule->obfuscated_length) break;
            scratch[i] ^= rule->key[p % rule->key.size()];
          }
          out = scratch;
        }
        position += chunk.size();
        if (const int err = write_all_fd(fd, out); err != 0) {
          return bq::fail(Error::from_errno(err));
        }
        return {};
      });
  if (!copied) return failure(copied.error());
  // A copy that ended without error but differs from the size declared in the index is reported as
  // corrupt.
  if (*copied != entry->uncompressed_size) return failure(kCorruptResource, "materialize");
  return *copied;
}

Written write_text_range(const PublicationResourceRequest& req, const MobiTextRange& range,
                         int fd) {
  const MobiPublicationIndex* index = req.publication.mobi;
  if (index == nullptr) return failure("unknown_resource", "materialize");
  // Rules out wrapping in range.start + range.count, the loop bound below. Such a range, like an
  // empty one, produces zero bytes and no error.
  if (range.count == 0 || range.start > std::numeric_limits<std::uint64_t>::max() - range.count) {
    return 0;
  }
  std::uint64_t total = 0;
  const mobi::MobiWriter writer = [&](mobi::ByteSpan bytes) -> Status {
    return write_mobi_output(fd, req.owner_flag, req.request_flag, bytes);
  };
  for (std::uint64_t i = range.start; i < range.start + range.count; ++i) {
    if (raised(req.owner_flag) || raised(req.request_flag)) return failure("cancelled", "text");
    if (i >= index->text_record_count ||
        i > std::numeric_limits<std::uint64_t>::max() - index->rendition_start - 1) {
      return failure(kInvalidMobi, "text");
    }
    // Text records are numbered from 0 and start one past rendition_start: with rendition_start
    // 10, text record 0 is record 11 of the file.
    auto record =
        read_mobi_record(index->source_path, index->records, index->rendition_start + 1 + i);
    if (!record) return failure(record.error());
    // Checked after each read, so bytes from a file that changed since it was indexed are not
    // decoded.
    if (auto st = ensure_mobi_source_unchanged(*index); !st) return failure(st.error());
    // Trailing entries are not part of the compressed text and have to go before decompression.
    auto text = mobi::strip_trailing_entries(*record, index->trailing_flags);
    if (!text) return failure(text.error().code, "text");
    std::optional<Error> step_failure;
    std::uint64_t produced = 0;
    switch (index->compression) {
      case MobiTextCompression::kPalmDoc: {
        auto n = mobi::decompress_palmdoc_to_writer(*text, writer);
        if (!n) {
          step_failure = ar::resource_failure(n.error().code, "palmdoc");
        } else {
          produced = *n;
        }
        break;
      }
      case MobiTextCompression::kHuffCdic: {
        if (!index->huff) return failure(kInvalidMobi, "huff");
        auto n = mobi::decompress_huff_to_writer(*index->huff, *text, writer);
        if (!n) {
          step_failure = ar::resource_failure(n.error().code, "huff");
        } else {
          produced = *n;
        }
        break;
      }
      case MobiTextCompression::kStored:
        // The limit applies to each stored record, not to the whole range.
        if (text->size() > kMobiStoredTextLimit) return failure(kLimitExceeded, "text");
        if (auto st = write_mobi_output(fd, req.owner_flag, req.request_flag, *text); !st) {
          step_failure = ar::resource_failure(kIoError, "text");
        }
        produced = text->size();
        break;
    }
    // The flags are tested before step_failure because write_mobi_output also fails when a flag is
    // raised. In the other order, a cancelled request would be reported as a decompression or I/O
    // error.
    if (raised(req.owner_flag) || raised(req.request_flag)) return failure("cancelled", "text");
    if (step_failure) return tl::unexpected(*step_failure);
    total += produced;
  }
  return total;
}

Written write_font(const PublicationResourceRequest& req, const MobiFont& font, int fd) {
  const MobiPublicationIndex* index = req.publication.mobi;
  if (index == nullptr) return failure("unknown_resource", "materialize");
  // The first test keeps the sum in the second from wrapping.
  if (font.resource > std::numeric_limits<std::uint64_t>::max() - index->resource_start ||
      index->resource_start + font.resource >= index->records.size()) {
    return failure(kInvalidMobi, "font");
  }
  auto record =
      read_mobi_record(index->source_path, index->records, index->resource_start + font.resource);
  if (!record) return failure(record.error());
  if (auto st = ensure_mobi_source_unchanged(*index); !st) return failure(st.error());
  const std::vector<std::uint8_t>& bytes = *record;
  if (!mobi::has_magic(bytes, 0, "FONT")) return failure(kInvalidMobi, "font");
  // Offsets count from the start of the record. In flags, value 2 marks data XORed with a key and
  // value 1 marks zlib data; with both set, the key is undone first and the result is inflated.
  auto flags = mobi::read_u32(bytes, 8);
  auto data_offset = mobi::read_u32(bytes, 12);
  auto key_length = mobi::read_u32(bytes, 16);
  auto key_offset = mobi::read_u32(bytes, 20);
  if (!flags || !data_offset || !key_length || !key_offset) return failure(kInvalidMobi, "font");
  if (*data_offset > bytes.size()) return failure(kInvalidMobi, "font");
  std::span<const std::uint8_t> key;
  std::uint64_t extent = 0;
  if (*flags & 2u) {
    // The sum is taken in 64 bits so two large 32-bit values cannot wrap past the check. A zero
    // key length is refused because key.size() is used as a divisor.
    if (*key_length == 0 || static_cast<std::uint64_t>(*key_offset) + *key_length > bytes.size()) {
      return failure(ar::font_key_range_error());
    }
    key = std::span<const std::uint8_t>(bytes.data() + *key_offset, *key_length);
    // Data bytes from extent onwards are stored unchanged. With a 20-byte key, byte 1030 is XORed
    // with key[10]; with a 16-byte key it lies past 1024 and is left alone.
    extent = *key_length == 16 ? 1024 : 1040;
  }
  if (raised(req.owner_flag) || raised(req.request_flag)) return failure("cancelled", "font");
  std::span<const std::uint8_t> data(bytes.data() + *data_offset, bytes.size() - *data_offset);
  // XOR reader: the stored bytes with the key undone over the extent.
  std::uint64_t read_pos = 0;
  // read_pos persists between calls, so the key phase continues from one buffer to the next.
  // Returns 0 once the data is used up.
  auto read_xor = [&](std::uint8_t* out, std::size_t want) -> std::size_t {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(want, data.size() - read_pos));
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t q = read_pos + i;
      std::uint8_t b = data[q];
      if (!key.empty() && q < extent) b ^= key[q % key.size()];
      out[i] = b;
    }
    read_pos += n;
    return n;
  };
  auto write_out = [&](const std::uint8_t* p, std::size_t n) -> bool {
    return write_all_fd(fd, std::span<const std::uint8_t>(p, n)) == 0;
  };
  std::uint64_t total = 0;
  if (*flags & 1u) {
    // zlib frees its state in inflateEnd alone, so each return after a successful inflateInit has
    // to call it first.
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return failure(ar::font_zlib_error());
    std::vector<std::uint8_t> in(32768), out(65536);
    bool ended = false;
    int rc = Z_OK;
    while (!ended) {
      if (zs.avail_in == 0) {
        const std::size_t n = read_xor(in.data(), in.size());
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(n);
        // Input ran out before the end of the zlib stream, so the font is truncated.
        if (n == 0) {
          inflateEnd(&zs);
          return failure(ar::font_zlib_error());
        }
      }
      // Runs on with no input left while the last call returned Z_OK, since inflate may still hold
      // output that did not fit into the buffer.
      while (zs.avail_in > 0 || rc == Z_OK) {
        if (raised(req.owner_flag) || raised(req.request_flag)) {
          inflateEnd(&zs);
          return failure("cancelled", "font");
        }
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        // Z_BUF_ERROR is not fatal: inflate could make no progress and needs more input.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
          inflateEnd(&zs);
          return failure(ar::font_zlib_error());
        }
        const std::size_t produced = out.size() - zs.avail_out;
        // Tested before the write, so output beyond the limit does not reach the file.
        if (total + produced > kMobiFontLimit) {
          inflateEnd(&zs);
          return failure(ar::font_output_limit_error());
        }
        if (produced > 0 && !write_out(out.data(), produced)) {
          inflateEnd(&zs);
          return failure(kIoError, "font");
        }
        total += produced;
        // Data after the end of the stream is ignored.
        if (rc == Z_STREAM_END) {
          ended = true;
          break;
        }
        // No output and no way forward without new input: return to the outer loop, which refills
        // the buffer.
        if (produced == 0 && (rc == Z_BUF_ERROR || zs.avail_in == 0)) break;
      }
    }
    inflateEnd(&zs);
    return total;
  }
  // Without compression the output is as long as the data, so the limit can be checked before
  // anything is written.
  if (data.size() > kMobiFontLimit) return failure(ar::font_output_limit_error());
  if (key.empty()) {
    if (!write_out(data.data(), data.size())) return failure(kIoError, "font");
    return data.size();
  }
  // Working in pieces lets the flags be polled between writes.
  std::vector<std::uint8_t> chunk(65536);
  for (;;) {
    if (raised(req.owner_flag) || raised(req.request_flag)) return failure("cancelled", "font");
    const std::size_t n = read_xor(chunk.data(), chunk.size());
    if (n == 0) break;
    if (!write_out(chunk.data(), n)) return failure(kIoError, "font");
    total += n;
  }
  return total;
}

}  // namespace

// Writes the whole span, continuing after short writes. The flags are polled before each write,
// including a retry after EINTR; an empty span succeeds without looking at them.
Status write_mobi_output(int fd, const std::atomic<bool>* owner_flag,
                         const std::atomic<bool>* request_flag,
                         std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (raised(owner_flag) || raised(request_flag)) {
      return bq::fail(Error(error_code::kCancelled, "MOBI transform was cancelled"));
    }
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return bq::fail(Error::from_errno(errno));
    }
    // A write that takes nothing counts as a failure; continuing could loop forever.
    if (n == 0) return bq::fail(Error("failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Tests the first source that is set, in the order archive, MOBI, FB2, and fails when none is. For
// FB2 the fingerprint is read again and compared with the stored one.
Status check_session_source(const SessionPublication& publication) {
  if (publication.archive != nullptr) {
    if (auto st = ar::ensure_source_unchanged(*publication.archive); !st) {
      return fail(ar::archive_error_to_resource_failure(st.error()));
    }
    return {};
  }
  if (publication.mobi != nullptr) {
    if (auto st = ensure_mobi_source_unchanged(*publication.mobi); !st) {
      return failure(st.error());
    }
    return {};
  }
  if (publication.fb2 != nullptr) {
    auto current = ar::read_file_fingerprint(publication.fb2->source_path, "source");
    if (!current) return failure(kIoError, "source");
    if (!(*current == publication.fb2->fingerprint)) return failure(kSourceChanged, "source");
    return {};
  }
  return failure("unknown_resource", "source");
}

Result<MaterializedResource> materialize_publication_resource(
    const PublicationResourceRequest& request) {
  int raw;
  do {
    // O_TRUNC discards whatever an earlier attempt left at the staging path.
    raw = ::open(request.staging_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return failure(kIoError, "materialize");
  Fd fd(raw);
  Written written = std::visit(
      [&](const auto& target) -> Written {
        using T = std::decay_t<decltype(target)>;
        if constexpr (std::is_same_v<T, ArchiveEntryTarget>) {
          return write_archive_entry(request, target.entry_index, fd.get());
        } else if constexpr (std::is_same_v<T, MobiTextRange>) {
          return write_text_range(request, target, fd.get());
        } else {
          // The last branch takes whatever is neither an archive entry nor a text range, so a new
          // target type needs its own branch above.
          return write_font(request, target, fd.get());
        }
      },
      request.target);
  // A failure from here up to the replacement leaves final_path untouched and the staging file in
  // place.
  if (!written) return tl::unexpected(written.error());
  // Content is flushed before the file gets its final name, so a crash should not leave that name
  // on partly stored data.
  if (fsync_fd(fd.get()) != 0) return failure(kIoError, "materialize");
  // Done after writing, so a source that changed during the copy is noticed too.
  BQ_CHECK(check_session_source(request.publication));
  // Last point at which cancelling has an effect; once the replacement has happened, the flags are
  // not read again.
  if (raised(request.owner_flag) || raised(request.request_flag)) {
    return failure("cancelled", "materialize");
  }
  if (!replace_file_atomically(request.staging_path, request.final_path)) {
    return failure(kIoError, "materialize");
  }
  return MaterializedResource{request.final_path, *written};
}

}  // namespace bq::publication
