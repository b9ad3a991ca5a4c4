/*
 * Streams stored or deflated entries to a descriptor, then appends a central directory built from
 * what was recorded on the way. An entry goes through begin_entry, write_entry calls and
 * finish_entry; its local header goes out first with a zero CRC and provisional sizes, and is
 * patched once the real values are known. offset_ counts the archive bytes appended so far and
 * gives each header its place. A failed write, patch or compression step sets broken_ and drops
 * the open entry, after which begin_entry and finish refuse to run.
 */
#include "formats/archive/zip_writer.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "core/utils/sha256.h"
#include "formats/archive/zip_format.h"

namespace bq::formats::archive {
namespace {

constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::size_t kOutputChunk = 64 * 1024;
// The version ZIP64 records need.
constexpr std::uint16_t kZip64Version = 45;

// The fields from "version needed" to the extra field's length, which the
// local and central headers share; `extra` is the extra field's length.
void put_shared_fields(std::vector<std::uint8_t>& out, const ZipHeaderFields& f,
                       std::uint16_t extra, bool zip64_version) {
  put16(out, zip64_version ? kZip64Version : 20);
  put16(out, f.flags);
  put16(out, f.method);
  put16(out, f.time.dos_time);
  put16(out, f.time.dos_date);
  put32(out, f.crc32);
  put32(out, f.zip64 ? kMax32 : static_cast<std::uint32_t>(f.compressed_size));
  put32(out, f.zip64 ? kMax32 : static_cast<std::uint32_t>(f.uncompressed_size));
  put16(out, static_cast<std::uint16_t>(f.name.size()));
  put16(out, extra);
}

// Offsets at and above this go into the central header's ZIP64 extra field.
bool offset_needs_zip64(const ZipHeaderFields& f, std::uint64_t threshold) {
  // Equality counts as too large because 0xFFFFFFFF in the 32-bit field is itself the ZIP64 marker
  // and cannot stand for a real offset.
  return f.local_header_offset >= threshold;
}

void append_central(std::vector<std::uint8_t>& out, const ZipHeaderFields& f,
                    std::uint64_t threshold) {
  const bool big_offset = offset_needs_zip64(f, threshold);
  // Two 64-bit sizes take 16 bytes and the offset 8. With both, extra_data is 24 and the header's
  // length field says 28, counting the four bytes of tag and length; with neither, no extra field
  // is written.
  const std::uint16_t extra_data = (f.zip64 ? 16 : 0) + (big_offset ? 8 : 0);
  put32(out, kCentralSignature);
  put16(out, f.version_made_by);
  put_shared_fields(out, f, extra_data ? extra_data + 4 : 0, f.zip64 || big_offset);
  // Comment length, disk number and internal attributes.
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  put32(out, f.external_attributes);
  put32(out, big_offset ? kMax32 : static_cast<std::uint32_t>(f.local_header_offset));
  out.insert(out.end(), f.name.begin(), f.name.end());
  if (extra_data) {
    put16(out, 1);
    put16(out, extra_data);
    if (f.zip64) {
      put64(out, f.uncompressed_size);
      put64(out, f.compressed_size);
    }
    if (big_offset) put64(out, f.local_header_offset);
  }
}

}  // namespace

void append_local_header(std::vector<std::uint8_t>& out, const ZipHeaderFields& f) {
  put32(out, kLocalSignature);
  put_shared_fields(out, f, f.zip64 ? 20 : 0, f.zip64);
  out.insert(out.end(), f.name.begin(), f.name.end());
  if (f.zip64) {
    put16(out, 1);
    put16(out, 16);
    put64(out, f.uncompressed_size);
    put64(out, f.compressed_size);
  }
}

void append_central_header(std::vector<std::uint8_t>& out, const ZipHeaderFields& f) {
  append_central(out, f, ZipFileWriter::kZip64Threshold);
}

// State of the entry between begin_entry and finish_entry. It lives on the heap and must not be
// copied or moved once deflate has started, because zlib's internal state points back to its
// z_stream; moving the owning pointer is fine.
struct ZipFileWriter::OpenEntry {
  ZipHeaderFields fields;
  std::optional<z_stream> zs;
  uLong crc = ::crc32(0, nullptr, 0);
  std::unique_ptr<Sha256> digest;
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(kOutputChunk);

  ~OpenEntry() {
    if (zs) deflateEnd(&*zs);
  }
};

// The threshold can only be lowered: a higher one would let values that need more than 32 bits be
// cut to fit.
ZipFileWriter::ZipFileWriter(int fd, ZipEntryTime time, std::uint64_t zip64_threshold)
    : fd_(fd), time_(time), zip64_threshold_(std::min(zip64_threshold, kZip64Threshold)) {
  // Header offsets count from the archive's first byte. When writing starts at file position 100,
  // the first local header is recorded at 0 and its CRC is patched at file position 114.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  base_ = at < 0 ? 0 : at;
}

ZipFileWriter::~ZipFileWriter() = default;

// Destroys the open entry, so a caller holding a reference into it must return at once.
tl::unexpected<Error> ZipFileWriter::failed(Error error) {
  broken_ = true;
  open_.reset();
  return tl::unexpected<Error>(std::move(error));
}

Status ZipFileWriter::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(Error::from_errno(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  offset_ += bytes.size();
  return {};
}

Status ZipFileWriter::patch(std::uint64_t at, std::span<const std::uint8_t> bytes) {
  // pwrite leaves the file position alone, so the next write still appends at the end. A short
  // count sets no errno, hence EIO.
  const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(),
                             static_cast<off_t>(base_ + static_cast<std::int64_t>(at)));
  if (n == static_cast<ssize_t>(bytes.size())) return {};
  return failed(Error::from_errno(n < 0 ? errno : EIO).context("cannot complete ZIP entry header"));
}

Status ZipFileWriter::begin_entry(std::string_view name, const ZipEntryOptions& options,
                                  std::uint64_t size_hint) {
  if (broken_) return fail("ZIP writer failed earlier");
  if (open_) return fail("ZIP entry already open");
  if (name.size() > 0xFFFF) return fail("ZIP entry name too long");
  if (name_set_.contains(std::string(name))) {
    return fail("duplicate ZIP entry name: " + std::string(name));
  }
  auto entry = std::make_unique<OpenEntry>();
  if (options.deflate) {
    entry->zs.emplace();
    // Negative window bits ask for a raw deflate stream, without the zlib header and checksum that
    // ZIP does not use.
    if (deflateInit2(&*entry->zs, std::clamp(options.level, 0, 9), Z_DEFLATED, -15, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      // An engaged zs would make the destructor call deflateEnd on a stream that never started.
      entry->zs.reset();
      return fail("cannot start deflate");
    }
    entry->zs->next_out = entry->out.data();
    entry->zs->avail_out = static_cast<uInt>(entry->out.size());
  }
  if (options.sha256) entry->digest = std::make_unique<Sha256>();
  // Deflate may grow incompressible data a little; leave room for that.
  const std::uint64_t margin = options.deflate ? (size_hint >> 10) + 64 : 0;
  ZipHeaderFields& f = entry->fields;
  f.method = options.deflate ? kMethodDeflate : kMethodStored;
  f.time = options.time;
  f.local_header_offset = offset_;
  // The first test also keeps the sum from wrapping for huge hints. At a threshold of 1000, a
  // deflated entry turns ZIP64 from a hint of 936, whose margin is 64, and a stored one from 1000.
  f.zip64 = size_hint >= zip64_threshold_ || size_hint + margin >= zip64_threshold_;
  if (f.zip64) f.version_made_by = kZip64Version;
  if (options.unix_mode) {
    constexpr std::uint16_t kMadeOnUnix = 3 << 8;
    constexpr std::uint32_t kRegularFile = 0100000;
    f.version_made_by |= kMadeOnUnix;
    f.external_attributes = (kRegularFile | *options.unix_mode) << 16;
  }
  // f.name views the string inside names_, which stays put while this entry is open because only
  // the next begin_entry can grow the vector.
  names_.emplace_back(name);
  name_set_.insert(names_.back());
  f.name = names_.back();
  std::vector<std::uint8_t> header;
  append_local_header(header, f);
  open_ = std::move(entry);
  return write(header);
}

Status ZipFileWriter::write_pending_output() {
  z_stream& zs = *open_->zs;
  const std::size_t produced = static_cast<std::size_t>(zs.next_out - open_->out.data());
  if (produced) {
    BQ_CHECK(write(std::span(open_->out.data(), produced)));
    open_->fields.compressed_size += produced;
  }
  zs.next_out = open_->out.data();
  zs.avail_out = static_cast<uInt>(open_->out.size());
  return {};
}

Status ZipFileWriter::write_entry(std::span<const std::uint8_t> bytes) {
  if (!open_) return fail("no ZIP entry open");
  OpenEntry& e = *open_;
  for (std::size_t pos = 0; pos < bytes.size();) {
    // zlib counts input in a uInt, so larger spans go through in slices of at most 1 GiB.
    const std::size_t n = std::min<std::size_t>(bytes.size() - pos, 1u << 30);
    const auto part = bytes.subspan(pos, n);
    e.crc = ::crc32(e.crc, part.data(), static_cast<uInt>(n));
    if (e.digest) e.digest->update(part);
    e.fields.uncompressed_size += n;
    if (!e.zs) {
      BQ_CHECK(write(part));
      e.fields.compressed_size += n;
    } else {
      z_stream& zs = *e.zs;
      zs.next_in = const_cast<Bytef*>(part.data());
      zs.avail_in = static_cast<uInt>(n);
      // Making room for output before each call guarantees progress. Compressed bytes may remain
      // in the buffer or inside zlib when the loop ends; finish_entry flushes them.
      while (zs.avail_in > 0) {
        if (zs.avail_out == 0) BQ_CHECK(write_pending_output());
        if (deflate(&zs, Z_NO_FLUSH) == Z_STREAM_ERROR) return failed(Error("deflate failed"));
      }
    }
    pos += n;
  }
  return {};
}

Result<ZipEntrySummary> ZipFileWriter::finish_entry() {
  if (!open_) return fail("no ZIP entry open");
  OpenEntry& e = *open_;
  if (e.zs) {
    z_stream& zs = *e.zs;
    zs.next_in = nullptr;
    zs.avail_in = 0;
    for (;;) {
      if (zs.avail_out == 0) BQ_CHECK(write_pending_output());
      // Z_OK or Z_BUF_ERROR here means the output ran out of room, so the loop drains the buffer
      // and asks again until Z_STREAM_END.
      const int rc = deflate(&zs, Z_FINISH);
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return failed(Error("deflate failed"));
    }
    BQ_CHECK(write_pending_output());
  }
  ZipHeaderFields& f = e.fields;
  f.crc32 = static_cast<std::uint32_t>(e.crc);
  // The data already follows a header that has no room for ZIP64 sizes, so the entry cannot be
  // completed and the writer is marked broken.
  if (!f.zip64 &&
      (f.uncompressed_size >= zip64_threshold_ || f.compressed_size >= zip64_threshold_)) {
    return failed(
        Error("ZIP entry " + std::string(f.name) + " grew past the size it was begun with"));
  }
  // Complete the local header: CRC and sizes at byte 14, or the ZIP64 sizes
  // in the extra field after the name.
  std::vector<std::uint8_t> crc_and_sizes;
  put32(crc_and_sizes, f.crc32);
  if (!f.zip64) {
    put32(crc_and_sizes, static_cast<std::uint32_t>(f.compressed_size));
    put32(crc_and_sizes, static_cast<std::uint32_t>(f.uncompressed_size));
  }
  // Byte 14 follows the signature (4) and five 16-bit fields (10). In ZIP64 form only the CRC is
  // replaced, as the 32-bit size fields must keep their markers.
  BQ_CHECK(patch(f.local_header_offset + 14, crc_and_sizes));
  if (f.zip64) {
    std::vector<std::uint8_t> sizes;
    put64(sizes, f.uncompressed_size);
    put64(sizes, f.compressed_size);
    // The 4 skips the extra field's tag and length. For a header at 0 and a seven-byte name, the
    // sizes start at 30 + 7 + 4 = 41.
    BQ_CHECK(patch(f.local_header_offset + kLocalHeaderSize + f.name.size() + 4, sizes));
  }
  ZipEntrySummary summary{f.crc32, f.uncompressed_size, f.compressed_size,
                          e.digest ? e.digest->finish_hex() : std::string()};
  // The view would dangle when names_ grows. finish restores it from the same index, which works
  // because names_ and entries_ each gain one item per finished entry.
  f.name = {};
  entries_.push_back(f);
  open_.reset();
  return summary;
}

Status ZipFileWriter::add(std::string_view name, std::string_view data, bool deflate) {
  ZipEntryOptions options;
  options.deflate = deflate;
  options.level = Z_BEST_COMPRESSION;
  options.time = time_;
  BQ_CHECK(begin_entry(name, options, data.size()));
  BQ_CHECK(write_entry(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())));
  BQ_CHECK(finish_entry());
  return {};
}

Status ZipFileWriter::add_stored(std::string_view name, std::string_view data) {
  return add(name, data, false);
}

Status ZipFileWriter::add_deflated(std::string_view name, std::string_view data) {
  return add(name, data, true);
}

Status ZipFileWriter::finish() {
  if (broken_) return fail("ZIP writer failed earlier");
  if (open_) return fail("ZIP entry still open");
  std::vector<std::uint8_t> directory;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    ZipHeaderFields fields = entries_[i];
    fields.name = names_[i];
    append_central(directory, fields, zip64_threshold_);
  }
  const std::uint64_t start = offset_;
  const std::uint64_t count = entries_.size();
  // 65535 in the 16-bit count is also a marker, so that many entries already need ZIP64.
  const bool zip64_end = count >= std::min<std::uint64_t>(0xFFFF, zip64_threshold_) ||
                         start >= zip64_threshold_ || directory.size() >= zip64_threshold_;
  if (zip64_end) {
    const std::uint64_t record_at = start + directory.size();
    put32(directory, kZip64RecordSignature);
    put64(directory, kZip64RecordSize - 12);
    put16(directory, kZip64Version);
    put16(directory, kZip64Version);
    put32(directory, 0);
    put32(directory, 0);
    put64(directory, count);
    put64(directory, count);
    put64(directory, record_at - start);
    put64(directory, start);
    // The locator must sit directly before the classic end record, where readers look for it.
    put32(directory, kZip64LocatorSignature);
    put32(directory, 0);
    put64(directory, record_at);
    put32(directory, 1);
  }
  const std::uint64_t cd_size =
      zip64_end ? directory.size() - kZip64RecordSize - kZip64LocatorSize : directory.size();
  EocdRecord end;
  end.entries_on_disk = zip64_end ? 0xFFFF : static_cast<std::uint16_t>(count);
  end.total_entries = end.entries_on_disk;
  end.cd_size = zip64_end ? kMax32 : static_cast<std::uint32_t>(cd_size);
  end.cd_offset = zip64_end ? kMax32 : static_cast<std::uint32_t>(start);
  const std::vector<std::uint8_t> record = serialize_eocd(end);
  directory.insert(directory.end(), record.begin(), record.end());
  return write(directory);
}

}  // namespace bq::formats::archive
