#include "formats/archive/zip_writer.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include "formats/archive/zip_format.h"

namespace bq::formats::archive {
namespace {

constexpr std::uint64_t kMaxOffset = 0xFFFFFFFFull;

// The fields from "version needed" to the extra field's length, which the
// local and central headers share.
void put_shared_fields(std::vector<std::uint8_t>& out, const ZipHeaderFields& f) {
  put16(out, f.zip64 ? 45 : 20);
  put16(out, f.flags);
  put16(out, f.method);
  put16(out, f.time.dos_time);
  put16(out, f.time.dos_date);
  put32(out, f.crc32);
  put32(out, f.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(f.compressed_size));
  put32(out, f.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(f.uncompressed_size));
  put16(out, static_cast<std::uint16_t>(f.name.size()));
  put16(out, f.zip64 ? 20 : 0);
}

void put_name_and_extra(std::vector<std::uint8_t>& out, const ZipHeaderFields& f) {
  out.insert(out.end(), f.name.begin(), f.name.end());
  if (f.zip64) {
    put16(out, 1);
    put16(out, 16);
    put64(out, f.uncompressed_size);
    put64(out, f.compressed_size);
  }
}

}  // namespace

void append_local_header(std::vector<std::uint8_t>& out, const ZipHeaderFields& f) {
  put32(out, kLocalSignature);
  put_shared_fields(out, f);
  put_name_and_extra(out, f);
}

void append_central_header(std::vector<std::uint8_t>& out, const ZipHeaderFields& f) {
  put32(out, kCentralSignature);
  put16(out, f.version_made_by);
  put_shared_fields(out, f);
  // Comment length, disk number and internal attributes.
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  put32(out, f.external_attributes);
  put32(out, static_cast<std::uint32_t>(f.local_header_offset));
  put_name_and_extra(out, f);
}

std::uint32_t zip_crc32(std::span<const std::uint8_t> data) {
  uLong crc = ::crc32(0, nullptr, 0);
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t n = std::min<std::size_t>(data.size() - pos, 1u << 30);
    crc = ::crc32(crc, data.data() + pos, static_cast<uInt>(n));
    pos += n;
  }
  return static_cast<std::uint32_t>(crc);
}

Result<std::vector<std::uint8_t>> zip_deflate_raw(std::span<const std::uint8_t> data, int level) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return fail("cannot start deflate");
  }
  std::vector<std::uint8_t> out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return fail("deflate failed");
  return out;
}

Status ZipFileWriter::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  offset_ += bytes.size();
  return {};
}

Status ZipFileWriter::add(std::string_view name, std::string_view data, bool deflate) {
  const auto raw = std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  std::vector<std::uint8_t> compressed;
  if (deflate) compressed = BQ_TRY(zip_deflate_raw(raw, Z_BEST_COMPRESSION));
  const auto payload = deflate ? std::span<const std::uint8_t>(compressed) : raw;
  if (name.size() > 0xFFFF || data.size() > kMaxOffset || offset_ + payload.size() > kMaxOffset) {
    return fail("ZIP archive exceeds the size this writer supports");
  }
  names_.emplace_back(name);
  ZipHeaderFields fields;
  fields.method = deflate ? kMethodDeflate : kMethodStored;
  fields.time = time_;
  fields.crc32 = zip_crc32(raw);
  fields.compressed_size = payload.size();
  fields.uncompressed_size = data.size();
  fields.local_header_offset = offset_;
  std::vector<std::uint8_t> header;
  fields.name = names_.back();
  append_local_header(header, fields);
  BQ_CHECK(write(header));
  BQ_CHECK(write(payload));
  fields.name = {};
  entries_.push_back(fields);
  return {};
}

Status ZipFileWriter::add_stored(std::string_view name, std::string_view data) {
  return add(name, data, false);
}

Status ZipFileWriter::add_deflated(std::string_view name, std::string_view data) {
  return add(name, data, true);
}

Status ZipFileWriter::finish() {
  if (entries_.size() > 0xFFFF) return fail("ZIP archive has too many entries");
  std::vector<std::uint8_t> directory;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    ZipHeaderFields fields = entries_[i];
    fields.name = names_[i];
    append_central_header(directory, fields);
  }
  const std::uint64_t start = offset_;
  if (start + directory.size() > kMaxOffset) {
    return fail("ZIP archive exceeds the size this writer supports");
  }
  EocdRecord end;
  end.entries_on_disk = static_cast<std::uint16_t>(entries_.size());
  end.total_entries = end.entries_on_disk;
  end.cd_size = static_cast<std::uint32_t>(directory.size());
  end.cd_offset = static_cast<std::uint32_t>(start);
  const std::vector<std::uint8_t> record = serialize_eocd(end);
  directory.insert(directory.end(), record.begin(), record.end());
  return write(directory);
}

}  // namespace bq::formats::archive
