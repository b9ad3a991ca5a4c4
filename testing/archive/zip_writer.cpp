/*
 * Builds ZIP archives in memory for tests and supplies the byte, file and temporary-directory
 * helpers that go with them. The add calls only queue entries; compression and layout wait for
 * finish(), which walks the queue twice, first for local headers and payloads, then for the
 * central directory, and closes with the end records. What the first pass declares for an entry is
 * kept for the second. finish() leaves the writer unchanged, so it can be called again after more
 * entries are added.
 */
#include "testing/archive/zip_writer.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "formats/archive/zip_format.h"
#include "formats/archive/zip_writer.h"

namespace bq::formats::archive::testing {

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes deflate_raw(std::span<const std::uint8_t> data, int level) {
  z_stream zs{};
  // The negative window size selects a raw stream; 15 would wrap it in a zlib header and checksum,
  // which ZIP method 8 does not hold.
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflate is called once with Z_FINISH, so the buffer must hold the whole result up front;
  // total_out then cuts it to the real length.
  Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::uint32_t crc32_of(std::span<const std::uint8_t> data) {
  return static_cast<std::uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size())));
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place, so the template has to be a writable string, which then
  // holds the final path.
  std::string tmpl = (std::filesystem::temp_directory_path() / "bq-archive-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name,
                                     std::span<const std::uint8_t> bytes) const {
  std::filesystem::path p = path_ / name;
  write_file(p, bytes);
  return p;
}

ZipWriter& ZipWriter::add(ZipWriterEntry entry) {
  entries_.push_back(std::move(entry));
  return *this;
}

ZipWriter& ZipWriter::add_stored(std::string name, std::string_view data) {
  ZipWriterEntry e;
  e.name = std::move(name);
  e.data = to_bytes(data);
  return add(std::move(e));
}

ZipWriter& ZipWriter::add_deflated(std::string name, std::string_view data) {
  ZipWriterEntry e;
  e.name = std::move(name);
  e.data = to_bytes(data);
  e.method = 8;
  return add(std::move(e));
}

// The name is stored as given, so the trailing slash that marks a directory in a ZIP, as in
// "OEBPS/", must come from the caller.
ZipWriter& ZipWriter::add_directory(std::string name) {
  ZipWriterEntry e;
  e.name = std::move(name);
  return add(std::move(e));
}

ZipWriter& ZipWriter::prefix(Bytes bytes) {
  prefix_ = std::move(bytes);
  return *this;
}

ZipWriter& ZipWriter::comment(std::string text) {
  comment_ = std::move(text);
  return *this;
}

ZipWriter& ZipWriter::zip64_end(bool on) {
  zip64_end_ = on;
  return *this;
}

ZipWriter& ZipWriter::declared_entry_count(std::uint64_t count) {
  declared_count_ = count;
  return *this;
}

ZipImage ZipWriter::finish() const {
  ZipImage img;
  Bytes& out = img.bytes;
  out = prefix_;
  struct Written {
    std::uint32_t crc;
    std::uint64_t csize;
    std::uint64_t usize;
    std::uint64_t offset;
  };
  std::vector<Written> written;
  for (const ZipWriterEntry& e : entries_) {
    Bytes payload;
    // An explicit payload wins whatever the method is, so the bytes written need not match `data`.
    if (e.payload) {
      payload = *e.payload;
    } else if (e.method == 8) {
      payload = deflate_raw(e.data);
    } else {
      payload = e.data;
    }
    // Checksum and uncompressed size describe `data`, even when a payload replaces it. Declared
    // offsets leave out the prefix: after a 100-byte prefix the first entry is declared at 0,
    // while local_header_offsets records 100, its place in the image.
    Written w{e.crc32.value_or(crc32_of(e.data)), e.compressed_size.value_or(payload.size()),
              e.uncompressed_size.value_or(e.data.size()), out.size() - prefix_.size()};
    img.local_header_offsets.push_back(out.size());
    ZipHeaderFields fields;
    fields.name = e.name;
    fields.flags = e.flags;
    fields.method = e.method;
    fields.crc32 = w.crc;
    fields.compressed_size = w.csize;
    fields.uncompressed_size = w.usize;
    fields.zip64 = e.zip64;
    append_local_header(out, fields);
    out.insert(out.end(), payload.begin(), payload.end());
    written.push_back(w);
  }
  const std::uint64_t cd_start = out.size();
  img.central_directory_offset = cd_start;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const ZipWriterEntry& e = entries_[i];
    const Written& w = written[i];
    ZipHeaderFields fields;
    fields.name = e.name;
    fields.version_made_by = e.version_made_by;
    fields.flags = e.flags;
    fields.method = e.method;
    fields.crc32 = e.central_crc32.value_or(w.crc);
    fields.compressed_size = w.csize;
    fields.uncompressed_size = w.usize;
    fields.external_attributes = e.external_attributes;
    fields.local_header_offset = w.offset;
    fields.zip64 = e.zip64;
    append_central_header(out, fields);
  }
  const std::uint64_t cd_size = out.size() - cd_start;
  img.central_directory_size = cd_size;
  const std::uint64_t count = declared_count_.value_or(entries_.size());
  const std::uint64_t cd_offset = cd_start - prefix_.size();
  if (zip64_end_) {
    const std::uint64_t rec = out.size() - prefix_.size();
    put32(out, kZip64RecordSignature);
    // Counts the record's bytes after this field: 2 + 2 + 4 + 4 and four 8-byte values make 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, cd_size);
    put64(out, cd_offset);
    put32(out, kZip64LocatorSignature);
    put32(out, 0);
    put64(out, rec);
    put32(out, 1);
  }
  img.eocd_offset = out.size();
  EocdRecord r;
  // The all-ones values send a reader to the ZIP64 record for the real ones. Without that record
  // the count keeps its low 16 bits, so a declared 65537 is written as 1.
  r.entries_on_disk = zip64_end_ ? 0xFFFF : static_cast<std::uint16_t>(count);
  r.total_entries = r.entries_on_disk;
  r.cd_size = zip64_end_ ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd_size);
  r.cd_offset = zip64_end_ ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd_offset);
  r.comment_length = static_cast<std::uint16_t>(comment_.size());
  Bytes eocd = serialize_eocd(r);
  out.insert(out.end(), eocd.begin(), eocd.end());
  out.insert(out.end(), comment_.begin(), comment_.end());
  return img;
}

ZipImage make_epub(const std::vector<std::pair<std::string, std::string>>& files) {
  ZipWriter w;
  // Stored and first, the media type starts at a fixed place: a 30-byte header and the 8-byte name
  // put it at byte 38.
  w.add_stored("mimetype", "application/epub+zip");
  for (const auto& [name, text] : files) w.add_deflated(name, text);
  return w.finish();
}

}  // namespace bq::formats::archive::testing
