/*
 * Reads a ZIP central directory into a list of files and opens decoding readers for single
 * entries. Opening finds the end record in the file's tail, follows the ZIP64 records if a marker
 * asks for them, works out how far prepended bytes shift the offsets, and then parses the records.
 * An entry reader is a chain: a raw reader bounded by the compressed size, a decoder for the
 * method, and a checksum stage on the outside. Throughout the chain a read of 0 bytes into a
 * non-empty buffer means the end, so the checksum is tested only if the caller reads that far.
 */
#include "formats/archive/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "formats/archive/entry_name.h"
#include "formats/archive/inflate64.h"
#include "formats/archive/zip_format.h"

namespace bq::formats::archive {

namespace {

tl::unexpected<bq::Error> zip_fail(std::string_view code, std::string message) {
  return tl::unexpected<bq::Error>(bq::Error(std::string(code), std::move(message)));
}

// I/O errors keep their code, so a failed read is not mistaken for a damaged archive; other codes
// become kInvalidArchive.
tl::unexpected<bq::Error> from_archive_error(const bq::Error& e) {
  return zip_fail(e.code == kIoError ? kIoError : kInvalidArchive, e.message);
}

// Reads the ZIP64 fields of a central-directory record's extra field: each
// 64-bit value is present only when its 32-bit field holds the marker.
bq::Status apply_zip64_extra(std::span<const std::uint8_t> extra, ZipFile& f, std::uint64_t& offset,
                             bool need_usize, bool need_csize, bool need_offset) {
  std::size_t pos = 0;
  while (pos + 4 <= extra.size()) {
    const std::uint16_t id = le16(extra.data() + pos);
    const std::uint16_t size = le16(extra.data() + pos + 2);
    pos += 4;
    // A block that claims more than is left ends the scan. This is an error only if a 64-bit value
    // was still needed.
    if (size > extra.size() - pos) break;
    if (id == 0x0001) {
      std::size_t p = pos;
      const std::size_t end = pos + size;
      auto take = [&](std::uint64_t& v) -> bool {
        if (end - p < 8) return false;
        v = le64(extra.data() + p);
        p += 8;
        return true;
      };
      // The order is fixed by the format, and a field without the marker takes up no bytes. If
      // only the offset is needed, it is the first 8 bytes of the block.
      if ((need_usize && !take(f.uncompressed_size)) || (need_csize && !take(f.compressed_size)) ||
          (need_offset && !take(offset))) {
        return zip_fail(kInvalidArchive, "ZIP64 extra field is truncated");
      }
      // The first block with this id settles the matter, even if nothing was needed from it.
      return {};
    }
    pos += size;
  }
  if (need_usize || need_csize || need_offset) {
    return zip_fail(kInvalidArchive, "ZIP64 extra field is missing");
  }
  return {};
}

// The high byte names the host system, and only for Unix (3) and macOS (19) do the upper 16
// attribute bits hold a file mode. 0xA1FF there is a link with all permissions; the mask keeps
// 0xA000, the link type.
bool is_unix_symlink(std::uint16_t version_made_by, std::uint32_t external) {
  const std::uint8_t host = version_made_by >> 8;
  if (host != 3 && host != 19) return false;
  return ((external >> 16) & 0xF000u) == 0xA000u;
}

}  // namespace

bq::Result<ZipDirectory> ZipDirectory::open(const ArchiveSource& source,
                                            const ZipReaderLimits& limits) {
  const std::uint64_t length = source.length();
  // A file shorter than the search range is read whole, so the subtraction below cannot wrap.
  const std::uint64_t tail_len = std::min<std::uint64_t>(length, kMaxEocdSearch);
  auto tail = read_source_range(source, length - tail_len, tail_len);
  if (!tail) return from_archive_error(tail.error());
  auto found = find_eocd_in_tail(*tail);
  if (!found) return zip_fail(kInvalidArchive, "Could not find EOCD");
  // Turns a position in the tail into one in the file. For 100000 bytes the tail starts at 34443,
  // so a find at 65535 means position 99978.
  const std::uint64_t eocd_pos = length - tail_len + *found;
  const EocdRecord eocd = parse_eocd(tail->data() + *found);

  std::uint64_t total = eocd.total_entries;
  std::uint64_t cd_size = eocd.cd_size;
  std::uint64_t cd_offset = eocd.cd_offset;
  std::uint64_t archive_start = 0;
  std::uint64_t cd_end_limit = eocd_pos;
  bool spans_disks = eocd.disk != 0 || eocd.cd_disk != 0;
  if (eocd.needs_zip64()) {
    if (eocd_pos < kZip64LocatorSize) {
      return zip_fail(kInvalidArchive, "ZIP64 locator is missing");
    }
    std::array<std::uint8_t, kZip64LocatorSize> loc{};
    if (!source.read_exact_at(eocd_pos - kZip64LocatorSize, loc, nullptr) ||
        le32(loc.data()) != kZip64LocatorSignature) {
      return zip_fail(kInvalidArchive, "ZIP64 locator is missing");
    }
    const std::uint64_t record_offset = le64(loc.data() + 8);
    std::array<std::uint8_t, kZip64RecordSize> rec{};
    std::uint64_t rec_pos = record_offset;
    // The declared position is tried first. It holds when nothing was put in front of the archive.
    bool ok = rec_pos < length && source.read_exact_at(rec_pos, rec, nullptr) &&
              le32(rec.data()) == kZip64RecordSignature;
    if (!ok && eocd_pos >= kZip64LocatorSize + kZip64RecordSize) {
      // Prepended bytes shift the record; a record without extensible data
      // sits right before the locator.
      rec_pos = eocd_pos - kZip64LocatorSize - kZip64RecordSize;
      ok = source.read_exact_at(rec_pos, rec, nullptr) && le32(rec.data()) == kZip64RecordSignature;
    }
    // A record found before its declared position would make the subtraction below wrap.
    if (!ok || rec_pos < record_offset) {
      return zip_fail(kInvalidArchive, "ZIP64 end record is invalid");
    }
    // The distance between the found and the declared position is the number of prepended bytes:
    // declared at 1000 and found at 1500 gives 500.
    archive_start = rec_pos - record_offset;
    // The ZIP64 disk fields replace the verdict from the 16-bit ones.
    spans_disks = le32(loc.data() + 4) != 0 || le32(loc.data() + 16) > 1 ||
                  le32(rec.data() + 16) != 0 || le32(rec.data() + 20) != 0;
    total = le64(rec.data() + 32);
    cd_size = le64(rec.data() + 40);
    cd_offset = le64(rec.data() + 48);
    cd_end_limit = rec_pos;
  } else if (total > 0) {
    std::array<std::uint8_t, 4> sig{};
    // A central signature at the declared offset means that offsets count from the start of the
    // file, and archive_start stays 0.
    const bool at_zero = cd_offset < length && source.read_exact_at(cd_offset, sig, nullptr) &&
                         le32(sig.data()) == kCentralSignature;
    if (!at_zero) {
      // The offset is tested first so that the difference in the second test cannot wrap.
      if (cd_offset > eocd_pos || cd_size > eocd_pos - cd_offset) {
        return zip_fail(kInvalidArchive, "Invalid central directory size or offset");
      }
      // Assumes that the directory ends right where the end record begins. With the end record at
      // 1000, size 200 and offset 700, the archive starts at 100 and its directory at 800.
      archive_start = eocd_pos - cd_size - cd_offset;
    }
  }
  (void)cd_end_limit;

  // Both limits are checked before the directory is read, since the count and size come from the
  // file itself.
  if (total > limits.max_entries) {
    return zip_fail(kLimitExceeded, "central directory exceeds the configured entry limit");
  }
  if (cd_size > limits.max_central_directory_bytes) {
    return zip_fail(kLimitExceeded, "central directory exceeds the configured byte limit");
  }
  if (cd_offset > UINT64_MAX - archive_start) {
    return zip_fail(kInvalidArchive, "Invalid central directory size or offset");
  }
  const std::uint64_t cd_start = archive_start + cd_offset;
  // Compares with the space left instead of adding, because the sum of start and size could
  // overflow.
  if (cd_start > length || cd_size > length - cd_start) {
    return zip_fail(kInvalidArchive, "Invalid central directory size or offset");
  }
  auto cd = read_source_range(source, cd_start, cd_size);
  if (!cd) return from_archive_error(cd.error());

  ZipDirectory dir;
  dir.archive_start_ = archive_start;
  dir.central_directory_start_ = cd_start;
  // Keeps the declared count. files_ can be shorter, since records with the same name are merged
  // below.
  dir.listed_ = total;
  dir.spans_disks_ = spans_disks;
  // The reservation is capped so that a large declared count does not claim memory before its
  // records have been seen.
  dir.files_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(total, 65536)));
  std::unordered_map<std::string, std::size_t> by_name;
  by_name.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(total, 65536)));
  const std::uint8_t* p = cd->data();
  std::size_t pos = 0;
  const std::size_t size = cd->size();
  for (std::uint64_t n = 0; n < total; ++n) {
    // The checks in this loop keep pos at or below size, so the subtraction cannot wrap.
    if (size - pos < kCentralHeaderSize) {
      return zip_fail(kInvalidArchive, "central directory is truncated");
    }
    const std::uint8_t* h = p + pos;
    if (le32(h) != kCentralSignature) {
      return zip_fail(kInvalidArchive, "Invalid Central Directory header");
    }
    const std::size_t name_len = le16(h + 28);
    const std::size_t extra_len = le16(h + 30);
    const std::size_t comment_len = le16(h + 32);
    if (size - pos - kCentralHeaderSize < name_len + extra_len + comment_len) {
      return zip_fail(kInvalidArchive, "central directory is truncated");
    }
    ZipFile f;
    f.version_made_by = le16(h + 4);
    f.flags = le16(h + 8);
    f.method = le16(h + 10);
    f.crc32 = le32(h + 16);
    const std::uint32_t csize32 = le32(h + 20);
    const std::uint32_t usize32 = le32(h + 24);
    f.compressed_size = csize32;
    f.uncompressed_size = usize32;
    f.external_attributes = le32(h + 38);
    const std::uint32_t offset32 = le32(h + 42);
    std::uint64_t offset = offset32;
    const std::uint8_t* name = h + kCentralHeaderSize;
    f.raw_name.assign(reinterpret_cast<const char*>(name), name_len);
    std::span<const std::uint8_t> extra(name + name_len, extra_len);
    // A 32-bit field of all ones is a marker, and the real value then comes from the extra field.
    if (auto st = apply_zip64_extra(extra, f, offset, usize32 == 0xFFFFFFFFu,
                                    csize32 == 0xFFFFFFFFu, offset32 == 0xFFFFFFFFu);
        !st) {
      return tl::unexpected(st.error());
    }
    if (offset > UINT64_MAX - archive_start) {
      return zip_fail(kInvalidArchive, "local header offset overflows");
    }
    // From here on the offset is absolute in the source, so readers need not know about prepended
    // bytes.
    f.header_offset = archive_start + offset;
    f.is_symlink = is_unix_symlink(f.version_made_by, f.external_attributes);
    f.name = decode_entry_name(f.raw_name, f.flags);
    pos += kCentralHeaderSize + name_len + extra_len + comment_len;
    // Names are compared after decoding. A repeated name replaces the earlier file but keeps its
    // slot, so stored indexes stay valid: records a, b, a give two files, with the third record in
    // slot 0. The map copies the name before f is moved.
    auto [it, inserted] = by_name.try_emplace(f.name, dir.files_.size());
    if (inserted) {
      dir.files_.push_back(std::move(f));
    } else {
      dir.files_[it->second] = std::move(f);
    }
  }
  return dir;
}

// Finds the first data byte from the lengths in the local header, since its extra field may differ
// in size from the central one. A header at 0 with an 8-byte name and no extra field gives 38. An
// index out of range throws through at().
bq::Result<std::uint64_t> ZipDirectory::data_start(const ArchiveSource& source,
                                                   std::size_t i) const {
  const ZipFile& f = files_.at(i);
  std::array<std::uint8_t, kLocalHeaderSize> h{};
  bool eof = false;
  if (auto st = source.read_exact_at(f.header_offset, h, &eof); !st) {
    // The flag separates a file that ends inside the header, which is an archive error, from a
    // read that failed.
    if (eof) return zip_fail(kInvalidArchive, "local file header is truncated");
    return zip_fail(kIoError, st.error().message);
  }
  if (le32(h.data()) != kLocalSignature) {
    return zip_fail(kInvalidArchive, "Invalid local file header");
  }
  const std::uint64_t skip = kLocalHeaderSize + le16(h.data() + 26) + le16(h.data() + 28);
  if (f.header_offset > UINT64_MAX - skip) {
    return zip_fail(kInvalidArchive, "local header offset overflows");
  }
  return f.header_offset + skip;
}

namespace {

constexpr std::size_t kCompressedBuffer = 8192;

// The raw bytes of an entry, limited to its compressed size.
class RawReader {
 public:
  // Works on its own ArchiveSource object, since it moves the read position.
  RawReader(ArchiveSource source, std::uint64_t start, std::uint64_t size)
      : source_(std::move(source)), remaining_(size) {
    source_.seek(start);
  }
  DecodeResult read(std::span<std::uint8_t> out) {
    if (remaining_ == 0 || out.empty()) return 0;
    auto n = source_.read(out.first(std::min<std::uint64_t>(out.size(), remaining_)));
    if (!n) return decode_failure(kIoError, n.error().message);
    remaining_ -= *n;
    // If the source ends early, the entry ends here too without an error. The decoder or the
    // checksum stage has to notice the lack.
    if (*n == 0) remaining_ = 0;
    return *n;
  }

 private:
  ArchiveSource source_;
  std::uint64_t remaining_;
};

class StoredReader final : public EntryReader {
 public:
  explicit StoredReader(RawReader raw) : raw_(std::move(raw)) {}
  DecodeResult read(std::span<std::uint8_t> out) override { return raw_.read(out); }

 private:
  RawReader raw_;
};

class DeflateReader final : public EntryReader {
 public:
  explicit DeflateReader(RawReader raw) : raw_(std::move(raw)), in_(kCompressedBuffer) {
    // Null allocator fields make zlib use its own malloc and free.
    std::memset(&zs_, 0, sizeof zs_);
    // A negative window size selects raw deflate, without the zlib header and trailer that ZIP
    // data lacks. The result is kept because a constructor cannot return it; read() reports it.
    init_ = inflateInit2(&zs_, -15);
  }
  ~DeflateReader() override {
    if (init_ == Z_OK) inflateEnd(&zs_);
  }
  // zlib's internal state points back to its z_stream, so a copied or moved reader would break it.
  DeflateReader(const DeflateReader&) = delete;
  DeflateReader& operator=(const DeflateReader&) = delete;

  DecodeResult read(std::span<std::uint8_t> out) override {
    if (init_ != Z_OK) {
      return decode_failure(init_ == Z_MEM_ERROR ? kLimitExceeded : kCorruptEntry,
                            "cannot initialise the deflate decoder");
    }
    if (ended_ || out.empty()) return 0;
    // Output is set anew on each call, while unused input stays in zs_ for the next one.
    zs_.next_out = out.data();
    zs_.avail_out = static_cast<uInt>(out.size());
    // Repeats until there is output, the end or an error. Returning 0 any earlier would look like
    // the end of the entry to the caller.
    for (;;) {
      if (zs_.avail_in == 0 && !in_eof_) {
        auto n = raw_.read(in_);
        if (!n) return tl::unexpected(std::move(n).error());
        // inflate() still runs once more without new input, because it may hold output that did
        // not fit before.
        if (*n == 0) in_eof_ = true;
        zs_.next_in = in_.data();
        zs_.avail_in = static_cast<uInt>(*n);
      }
      const int ret = inflate(&zs_, Z_NO_FLUSH);
      const std::size_t produced = out.size() - zs_.avail_out;
      if (ret == Z_STREAM_END) {
        ended_ = true;
        return produced;
      }
      if (ret == Z_MEM_ERROR) return decode_failure(kLimitExceeded, "out of memory");
      // Z_BUF_ERROR only means that no progress was possible, so the loop fetches more input or
      // finds the stream cut short.
      if (ret != Z_OK && ret != Z_BUF_ERROR) {
        return decode_failure(kCorruptEntry, zs_.msg ? zs_.msg : "corrupt deflate stream");
      }
      if (produced > 0) return produced;
      if (zs_.avail_in == 0 && in_eof_) {
        return decode_failure(kCorruptEntry, "deflate stream is truncated");
      }
    }
  }

 private:
  RawReader raw_;
  std::vector<std::uint8_t> in_;
  z_stream zs_;
  int init_;
  bool in_eof_ = false;
  bool ended_ = false;
};

class Deflate64Reader final : public EntryReader {
 public:
  explicit Deflate64Reader(RawReader raw)
      : raw_(std::make_shared<RawReader>(std::move(raw))),
        inflater_([raw = raw_](std::span<std::uint8_t> out) { return raw->read(out); }) {}
  DecodeResult read(std::span<std::uint8_t> out) override { return inflater_.read(out); }

 private:
  std::shared_ptr<RawReader> raw_;
  Inflate64 inflater_;
};

// Checks the CRC-32 once the inner stream ends; for stored data also refuses
// more bytes than declared as soon as they appear.
class CrcReader final : public EntryReader {
 public:
  CrcReader(std::unique_ptr<EntryReader> inner, std::uint32_t expected, std::uint64_t declared,
            bool check_larger)
      : inner_(std::move(inner)),
        expected_(expected),
        declared_(declared),
        check_larger_(check_larger) {}
  DecodeResult read(std::span<std::uint8_t> out) override {
    auto n = inner_->read(out);
    if (!n) return n;
    if (*n == 0) {
      // An empty buffer also yields 0 without the data having ended, so the checksum must not be
      // judged then.
      if (!out.empty() && crc_ != expected_) {
        return decode_failure(kCorruptEntry, "Invalid checksum");
      }
      return 0;
    }
    crc_ = static_cast<std::uint32_t>(::crc32(crc_, out.data(), static_cast<uInt>(*n)));
    count_ += *n;
    // For a declared size of 10, the read that brings the count to 11 fails, and its bytes are not
    // reported to the caller.
    if (check_larger_ && count_ > declared_) {
      return decode_failure(kCorruptEntry, "File is larger than its declared uncompressed size");
    }
    return n;
  }

 private:
  std::unique_ptr<EntryReader> inner_;
  std::uint32_t expected_;
  std::uint64_t declared_;
  bool check_larger_;
  std::uint32_t crc_ = 0;
  std::uint64_t count_ = 0;
};

}  // namespace

// Refuses a bad index, encryption and unknown methods before it reads the local header. The reader
// returned checks the data only as it is read, so success here says nothing about the content.
bq::Result<std::unique_ptr<EntryReader>> open_entry_reader(const ZipDirectory& zip,
                                                           const ArchiveSource& source,
                                                           std::size_t i) {
  if (i >= zip.file_count())
    return zip_fail(kInvalidArchive, "specified file not found in archive");
  const ZipFile& f = zip.file(i);
  if (f.encrypted()) {
    return zip_fail(kEncryptedArchive, std::string(kPasswordRequired));
  }
  if (f.method != kMethodStored && f.method != kMethodDeflate && f.method != kMethodDeflate64) {
    return zip_fail(kUnsupportedCompression, "Compression method not supported");
  }
  auto start = zip.data_start(source, i);
  if (!start) return tl::unexpected(std::move(start).error());
  // The size comes from the central record; the local header supplies only the start.
  RawReader raw(source, *start, f.compressed_size);
  std::unique_ptr<EntryReader> inner;
  switch (f.method) {
    case kMethodStored:
      inner = std::make_unique<StoredReader>(std::move(raw));
      break;
    case kMethodDeflate:
      inner = std::make_unique<DeflateReader>(std::move(raw));
      break;
    // Only Deflate64 can reach this case, since other methods were refused above.
    default:
      inner = std::make_unique<Deflate64Reader>(std::move(raw));
      break;
  }
  // The size check is on for stored data only, so decoded output longer than declared is not
  // refused for its length here.
  return std::make_unique<CrcReader>(std::move(inner), f.crc32, f.uncompressed_size,
                                     f.method == kMethodStored);
}

}  // namespace bq::formats::archive
