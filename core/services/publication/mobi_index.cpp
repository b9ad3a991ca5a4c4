/*
 * Opens a MOBI file as an index of record positions and decoding settings, without decompressing
 * any text. The build takes a fingerprint first, reads the PalmDB header and record table, then
 * record 0, and from there decides which header's text to use, where resources start and how text
 * is compressed. It compares the fingerprint again at the end, so an index is returned only if the
 * file still matches. Later readers use the same check before they rely on the stored offsets.
 */
#include "core/services/publication/mobi_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "core/utils/text.h"
#include "formats/archive/archive_source.h"

namespace bq::publication {
namespace {

namespace mobi = formats::mobi;

constexpr std::uint32_t kNoRecord = 0xFFFFFFFFu;

// A MOBI reader error in `phase`.
Error mobi_error(const Error& e, std::string_view phase) {
  return pub_error(e.code, phase, e.message);
}

// Decoding comes before the byte-order mark is removed, so the result can be longer than its
// input: the bytes FF D8 FF E0 become four replacement characters, twelve bytes in UTF-8.
std::string record_magic(std::span<const std::uint8_t> head) {
  std::string text =
      utf8_lossy(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
  while (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

}  // namespace

// Returns exactly length bytes or an error, never a shorter buffer. A length of 0 skips the loop
// and gives an empty vector.
Result<std::vector<std::uint8_t>> read_exact_at(const std::filesystem::path& path,
                                                std::uint64_t offset, std::uint64_t length) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(fb2_io_error("read", errno));
  // The whole length is allocated before the first read, so callers have to bound it beforehand.
  std::vector<std::uint8_t> out(length);
  std::uint64_t done = 0;
  while (done < length) {
    // pread may return fewer bytes than asked: if 5 of 8 arrive, the next turn reads 3 at offset +
    // 5.
    const ssize_t n =
        ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      const int err = errno;
      ::close(fd);
      return fail(fb2_io_error("read", err));
    }
    // End of file before the buffer is full, as when the file shrank after its size was taken.
    if (n == 0) {
      ::close(fd);
      return pub_fail(kIoError, "read", "failed to fill whole buffer");
    }
    done += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return out;
}

Result<std::vector<std::uint8_t>> read_mobi_record(const std::filesystem::path& path,
                                                   const std::vector<mobi::PalmRecord>& records,
                                                   std::uint64_t record_number) {
  if (record_number >= records.size()) {
    return pub_fail(kInvalidMobi, "record", "record index is out of bounds");
  }
  const mobi::PalmRecord& r = records[record_number];
  return read_exact_at(path, r.start, r.length);
}

// Parses a record as a MOBI header and, if its flags announce an EXTH block, looks there for the
// KF8 boundary. An absent boundary is not an error, so callers must test the optional.
Result<MobiHeaderRecord> read_mobi_header_record(std::span<const std::uint8_t> record) {
  auto header = mobi::parse_mobi_header(record);
  if (!header) return fail(mobi_error(header.error(), "header"));
  MobiHeaderRecord out{*header, std::nullopt};
  if (header->exth_flags & mobi::kExthFlag) {
    // The MOBI header follows 16 bytes of PalmDoc header, so a header length of 232 puts the EXTH
    // block at byte 248. The sum is made in 64 bits so that a huge length cannot wrap.
    const std::uint64_t start = static_cast<std::uint64_t>(header->header_length) + 16;
    if (record.size() < start) return pub_fail(kInvalidMobi, "header", "EXTH header is missing");
    const mobi::ByteSpan exth = record.subspan(start);
    auto boundary = mobi::find_kf8_boundary(exth);
    // The EXTH block is metadata: one whose records do not walk cleanly (a
    // count or a length that misses the block's end) names no boundary, as
    // for the import and the renderer, and the book opens from this header.
    // Without the magic there is no block at all, which the renderer refuses.
    if (!boundary && !mobi::has_magic(exth, 0, "EXTH")) {
      return fail(mobi_error(boundary.error(), "header"));
    }
    if (boundary) out.kf8_boundary = *boundary;
  }
  return out;
}

Result<mobi::HuffDecoder> load_huff_decoder(const std::filesystem::path& path,
                                            const std::vector<mobi::PalmRecord>& records,
                                            std::uint64_t rendition_start,
                                            std::uint64_t huff_record_offset,
                                            std::uint64_t huff_record_count) {
  // One HUFF record needs at least one CDIC record after it, so a count below 2 cannot give a
  // decoder.
  if (huff_record_count <= 1) {
    return pub_fail(kInvalidMobi, "huff", "HUFF/CDIC record count is invalid");
  }
  const std::uint64_t count = records.size();
  // The offset is relative to the rendition's header record. It is compared with the remaining
  // range before adding, so the sum in the second test cannot wrap.
  if (huff_record_offset > std::numeric_limits<std::uint64_t>::max() - rendition_start ||
      rendition_start + huff_record_offset >= count) {
    return pub_fail(kInvalidMobi, "huff", "HUFF record index is out of bounds");
  }
  const std::uint64_t c = rendition_start + huff_record_offset;
  // c is below count at this point, so the subtraction cannot go under zero; written as c +
  // huff_record_count, the test could overflow.
  if (huff_record_count > count - c) {
    return pub_fail(kInvalidMobi, "huff", "HUFF record range is out of bounds");
  }
  std::vector<std::vector<std::uint8_t>> owned;
  for (std::uint64_t i = c; i < c + huff_record_count; ++i) {
    owned.push_back(BQ_TRY(read_mobi_record(path, records, i)));
  }
  // The spans point into the buffers of owned, so they are made once the loop has filled it, and
  // owned has to stay alive during the build.
  std::vector<mobi::ByteSpan> spans(owned.begin(), owned.end());
  auto decoder = mobi::build_huff_decoder(spans);
  if (!decoder) return fail(mobi_error(decoder.error(), "huff"));
  return std::move(*decoder);
}

Status ensure_mobi_source_unchanged(const MobiPublicationIndex& index) {
  auto current = formats::archive::read_file_fingerprint(index.source_path, "source");
  if (!current) return fail(from_archive_error(current.error()));
  if (!(*current == index.fingerprint)) {
    return pub_fail(kSourceChanged, "source", "MOBI source changed after it was opened");
  }
  return {};
}

Result<MobiPublicationIndex> build_mobi_publication_index(const std::filesystem::path& path) {
  // Taken before the first read, so that the comparison at the end covers everything read in
  // between.
  auto fp = formats::archive::read_file_fingerprint(path, "open");
  if (!fp) return fail(from_archive_error(fp.error()));
  std::error_code ec;
  // A directory is refused here rather than at the first read. The error_code overload keeps the
  // test from throwing.
  if (!std::filesystem::is_regular_file(path, ec) || fp->size < mobi::kPalmHeaderSize) {
    return pub_fail(kInvalidMobi, "index", "MOBI source is too short");
  }
  if (fp->size > kMobiSourceLimit) {
    return pub_fail(kLimitExceeded, "index", "MOBI source exceeds the configured limit");
  }
  const std::vector<std::uint8_t> head = BQ_TRY(read_exact_at(path, 0, mobi::kPalmHeaderSize));
  if (std::memcmp(head.data() + 60, "BOOKMOBI", 8) != 0) {
    return pub_fail(kInvalidMobi, "index", "PalmDB creator/type is not BOOKMOBI");
  }
  // The record count is a big-endian 16-bit number in the last two bytes of the 78-byte header. At
  // 8 bytes an entry, 38 records make a table of 304 bytes that ends at 382, and the largest table
  // is 524280 bytes.
  const std::uint64_t n = (static_cast<std::uint64_t>(head[76]) << 8) | head[77];
  if (n == 0) return pub_fail(kInvalidMobi, "index", "PalmDB has no records");
  const std::uint64_t table_end = mobi::kPalmHeaderSize + 8 * n;
  if (fp->size < table_end)
    return pub_fail(kInvalidMobi, "index", "PalmDB record table is truncated");
  const std::vector<std::uint8_t> table = BQ_TRY(read_exact_at(path, mobi::kPalmHeaderSize, 8 * n));
  auto records = mobi::parse_palmdb_records(n, table, fp->size, table_end, kMobiMaxRecordLength);
  if (!records) return fail(mobi_error(records.error(), "index"));

  MobiPublicationIndex index;
  index.source_path = path;
  index.fingerprint = *fp;
  index.records = std::move(*records);
  const std::vector<std::uint8_t> record0 = BQ_TRY(read_mobi_record(path, index.records, 0));
  const MobiHeaderRecord first = BQ_TRY(read_mobi_header_record(record0));
  const std::uint64_t count = index.records.size();
  // 0xFFFFFFFF is the format's "none": a book without image or font records
  // (most text-only books) has no resources, which start at the end.
  const bool no_resources = first.header.first_resource_record == kNoRecord;
  // A start equal to count is accepted and means that there are no resource records.
  if (!no_resources && count < first.header.first_resource_record) {
    return pub_fail(kInvalidMobi, "header", "MOBI resource start is out of bounds");
  }
  mobi::MobiHeader rendition = first.header;
  index.rendition_start = 0;
  // A joint file keeps an older header in record 0 and names the KF8 header by its boundary. If
  // that record cannot be read or parsed, the error is dropped and the first header stays in use,
  // so the book still opens.
  if (first.header.file_version < 8 && first.kf8_boundary && *first.kf8_boundary != kNoRecord) {
    auto bytes = read_mobi_record(path, index.records, *first.kf8_boundary);
    if (bytes) {
      if (auto kf8 = read_mobi_header_record(*bytes)) {
        rendition = kf8->header;
        index.rendition_start = *first.kf8_boundary;
      }
    }
  }
  // The start comes from record 0 even when the KF8 rendition was chosen, whose own header may say
  // "none".
  index.resource_start = no_resources ? count : first.header.first_resource_record;
  index.text_record_count = rendition.text_record_count;
  index.trailing_flags = rendition.trailing_flags;
  // Text records follow their header, so this is the number of the last one: a header at 2 with
  // two text records uses 3 and 4. It must therefore be below count, not just equal to it.
  const std::uint64_t e = index.rendition_start + index.text_record_count;
  if (e == std::numeric_limits<std::uint64_t>::max()) {
    return pub_fail(kLimitExceeded, "header", "text record range overflows");
  }
  if (e >= count) return pub_fail(kInvalidMobi, "header", "text record range is out of bounds");
  if (rendition.encryption_type != 0) {
    return pub_fail(kEncryptedDocument, "header", "encrypted MOBI text is not supported");
  }
  switch (rendition.compression) {
    case mobi::kCompressionNone:
      index.compression = MobiTextCompression::kStored;
      break;
    case mobi::kCompressionPalmDoc:
      index.compression = MobiTextCompression::kPalmDoc;
      break;
    case mobi::kCompressionHuffCdic:
      index.compression = MobiTextCompression::kHuffCdic;
      // Built once here and kept in the index, so later text reads need not load the HUFF records
      // again.
      index.huff =
          BQ_TRY(load_huff_decoder(path, index.records, index.rendition_start,
                                   rendition.huff_record_offset, rendition.huff_record_count));
      break;
    default:
      return pub_fail(kUnsupportedCompression, "header", "unsupported MOBI text compression");
  }
  BQ_CHECK(ensure_mobi_source_unchanged(index));
  return index;
}

Result<std::vector<std::string>> read_mobi_resource_magics(const MobiPublicationIndex& index) {
  BQ_CHECK(ensure_mobi_source_unchanged(index));
  int fd;
  do {
    fd = ::open(index.source_path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(fb2_io_error("magic", errno));
  std::vector<std::string> magics;
  // One entry is added for each record from resource_start on, so entry i belongs to record
  // resource_start + i. An empty record adds an empty string, which keeps the positions aligned.
  for (std::uint64_t j = index.resource_start; j < index.records.size(); ++j) {
    const mobi::PalmRecord& r = index.records[j];
    std::uint8_t buf[4];
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(4, r.length));
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(fd, buf + got, want - got, static_cast<off_t>(r.start + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A read of 0 bytes sets no errno, so an early end of file is reported as EIO.
        const int err = n < 0 ? errno : EIO;
        ::close(fd);
        return fail(fb2_io_error("magic", err));
      }
      got += static_cast<std::size_t>(n);
    }
    magics.push_back(record_magic(std::span<const std::uint8_t>(buf, want)));
  }
  ::close(fd);
  // The second check catches a change made while the loop was reading, when the magics could come
  // from two states of the file.
  BQ_CHECK(ensure_mobi_source_unchanged(index));
  return magics;
}

}  // namespace bq::publication
