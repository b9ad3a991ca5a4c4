/*
 * Repairs ZIP books whose end is damaged by supplying the lost directory bytes as an overlay on
 * the source. rebuild_end_record searches the tail for an end record and turns to
 * recover_book_directory when it finds no usable one; that function walks the local headers from
 * offset 0, builds a directory from them and keeps as much of the file's own as agrees. Both
 * finish in install_directory_overlay, which changes the source's content and length. Two
 * read-only checks stand beside this: one recognises a first header with a damaged signature, the
 * other compares a declared entry count with the directory's records.
 */
#include "formats/archive/recovery.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

namespace bq::formats::archive {

namespace {

constexpr std::uint32_t kMimetypeCrc = 0x2CAB616F;
constexpr std::string_view kMimetypeName = "mimetype";
constexpr std::string_view kEpubMimetype = "application/epub+zip";
// 1 MiB, the part of the tail that is searched for an end record.
constexpr std::uint64_t kRebuildWindow = 1'048'576;
// 8 MiB, the ceiling for a recovered directory even where the configured limit is higher.
constexpr std::uint64_t kRecoveryBudget = 8'388'608;

bq::Error missing_end_record() {
  return archive_error(kTruncatedArchive, kPhaseIndex,
                       "archive end of central directory is missing");
}

}  // namespace

// True when the central record describes a plain, stored mimetype entry at offset 0 and the local
// header there agrees in the compared fields and content but has a wrong signature. A mismatch
// elsewhere gives false, not an error; only a failed read is an error.
bq::Result<bool> detect_damaged_mimetype_header(const ArchiveSource& source, const ZipFile& file0) {
  if (file0.name != kMimetypeName || file0.header_offset != 0 || file0.method != kMethodStored ||
      file0.encrypted() || file0.compressed_size != 20 || file0.uncompressed_size != 20 ||
      file0.crc32 != kMimetypeCrc) {
    return false;
  }
  // 58 is 30 header bytes, 8 for the name and 20 for the content. The content can be compared at
  // offset 38 only because the extra length is required to be 0.
  auto head = read_source_range(source, 0, 58);
  if (!head) return fail(std::move(head).error());
  const std::uint8_t* h = head->data();
  if (le32(h) == kLocalSignature) return false;
  return le16(h + 6) == file0.flags && le16(h + 8) == 0 && le32(h + 14) == kMimetypeCrc &&
         le32(h + 18) == 20 && le32(h + 22) == 20 && le16(h + 26) == 8 && le16(h + 28) == 0 &&
         std::memcmp(h + 30, kMimetypeName.data(), 8) == 0 &&
         std::memcmp(h + 38, kEpubMimetype.data(), 20) == 0;
}

// Places `buffer` and then an end record at offset `w`, and makes the source end right after them.
// With w = 1050 and 50 buffered bytes the end record lies at 1100. `position` must be taken before
// the record is appended to the buffer.
EocdLocation install_directory_overlay(ArchiveSource& source, std::uint64_t w,
                                       std::vector<std::uint8_t> buffer, const EocdRecord& eocd) {
  const std::uint64_t position = w + buffer.size();
  std::vector<std::uint8_t> record = serialize_eocd(eocd);
  buffer.insert(buffer.end(), record.begin(), record.end());
  const std::uint64_t length = w + buffer.size();
  source.install_overlay(SourceOverlay{w, std::move(buffer)});
  source.set_length(length);
  return EocdLocation{position, eocd};
}

bq::Result<EocdLocation> rebuild_end_record(ArchiveSource& source, const ArchiveLimits& limits) {
  const std::uint64_t size = source.length();
  const std::uint64_t window_len = std::min(size, kRebuildWindow);
  if (window_len < 4) return recover_book_directory(source, limits);
  auto window = read_source_range(source, size - window_len, window_len);
  if (!window) return fail(std::move(window).error());
  std::optional<std::size_t> found;
  // Searches backwards so that the last signature wins. The decrement sits in the condition, so
  // the first position tested is size - 4 and the last is 0.
  for (std::size_t pos = window->size() - 4 + 1; pos-- > 0;) {
    if (le32(window->data() + pos) == kEocdSignature) {
      found = pos;
      break;
    }
  }
  // The first 20 bytes hold all fields except the comment length, so a record cut off after them
  // can still be used; the comment length is set to 0 below.
  if (!found || window->size() - *found < 20) return recover_book_directory(source, limits);
  const std::uint64_t abs = size - window_len + *found;
  std::uint8_t record[kEocdSize] = {};
  std::memcpy(record, window->data() + *found, 20);
  EocdRecord eocd = parse_eocd(record);
  // The described directory must end exactly where the record begins: offset 1000 and size 200 fit
  // a record at 1200. Widening first keeps the sum of two 32-bit values from wrapping. A record
  // that fails this test ends in an error, without trying the header walk.
  if (static_cast<std::uint64_t>(eocd.cd_offset) + eocd.cd_size == abs && eocd.total_entries != 0) {
    eocd.comment_length = 0;
    return install_directory_overlay(source, abs, {}, eocd);
  }
  return fail(missing_end_record());
}

// Works in two passes. The first steps from local header to local header until a central signature
// appears, writing a central record for each entry into `synth`. The second compares the file's
// own directory with those records; `used` counts the synthetic bytes already matched, and `w`
// marks where the file's bytes stop being kept and the overlay starts.
bq::Result<EocdLocation> recover_book_directory(ArchiveSource& source,
                                                const ArchiveLimits& limits) {
  const std::uint64_t a = source.length();
  const std::uint64_t budget = std::min(limits.max_central_directory_bytes, kRecoveryBudget);
  std::uint64_t i = 0;
  std::uint64_t e = 0;
  std::vector<std::uint8_t> synth;
  // Each synthetic record's start in `synth`, to read its name back.
  std::vector<std::size_t> record_starts;

  for (;;) {
    if (a < e + 4) return fail(missing_end_record());
    // Near the end fewer than 30 bytes may be left. The zero fill gives the field reads below
    // defined values, and a short header is then refused unless it starts with the central
    // signature.
    std::uint8_t h[kLocalHeaderSize] = {};
    const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(30, a - e));
    if (auto st = source.read_exact_at(e, std::span(h, got), nullptr); !st) {
      return fail(std::move(st).error());
    }
    if (le32(h) == kCentralSignature) break;
    const std::uint16_t flags = le16(h + 6);
    const std::uint16_t method = le16(h + 8);
    const std::uint32_t csize = le32(h + 18);
    const std::uint32_t usize = le32(h + 22);
    // The walk finds the next header by adding `csize`, so a header whose sizes cannot be relied
    // on ends the recovery. A stored entry with two different sizes contradicts itself.
    if (got < 30 || le32(h) != kLocalSignature || (flags & 0x2049u) != 0 || csize == 0xFFFFFFFFu ||
        usize == 0xFFFFFFFFu || (method == kMethodStored && csize != usize)) {
      return fail(missing_end_record());
    }
    const std::uint16_t name_len = le16(h + 26);
    const std::uint16_t extra_len = le16(h + 28);
    // No more than 0xFFFE entries get through, so the count fits the 16-bit fields of the end
    // record. The budget is tested before the record is added, so `synth` does not grow past it.
    if (i >= 0xFFFE || i >= limits.max_entries || name_len > limits.max_entry_name_bytes ||
        synth.size() + kCentralHeaderSize + name_len + extra_len > budget) {
      return fail(archive_error(kLimitExceeded, kPhaseIndex,
                                "book directory recovery exceeds configured limits"));
    }
    const std::uint64_t next = e + 30 + csize + name_len + extra_len;
    if (next > a) return fail(missing_end_record());
    record_starts.push_back(synth.size());
    put32(synth, kCentralSignature);
    put16(synth, 20);
    // Local bytes 4 to 29, from the version needed to the extra length, have the same order at 6
    // to 31 of a central record and are copied in one piece. With 6 bytes before and 14 after, the
    // fixed part comes to 46.
    synth.insert(synth.end(), h + 4, h + 30);
    put16(synth, 0);
    put16(synth, 0);
    put16(synth, 0);
    put32(synth, 0);
    put32(synth, static_cast<std::uint32_t>(e));
    const std::size_t tail_at = synth.size();
    synth.resize(tail_at + name_len + extra_len);
    if (auto st = source.read_exact_at(
            e + 30, std::span(synth.data() + tail_at, name_len + extra_len), nullptr);
        !st) {
      return fail(std::move(st).error());
    }
    ++i;
    // Keeps `e` within 32 bits, since it is written as a record's header offset and later as the
    // directory offset.
    if (next > 0xFFFFFFFEull) return fail(missing_end_record());
    e = next;
  }

  // Compare the file's own central directory with the synthetic one.
  std::uint64_t k = e;
  std::size_t used = 0;
  std::uint64_t j = 0;
  std::uint64_t w = k;
  // Half-open byte ranges in which both records must agree: signature, flags and method, CRC
  // through name length, disk number, and header offset. Versions, times, extra and comment
  // lengths and attributes may differ.
  static constexpr std::pair<std::size_t, std::size_t> kCompared[] = {
      {0, 4}, {8, 12}, {16, 30}, {34, 36}, {42, 46}};
  while (j < i) {
    if (k == a) {
      w = a;
      break;
    }
    std::uint8_t rec[kCentralHeaderSize] = {};
    const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(46, a - k));
    if (auto st = source.read_exact_at(k, std::span(rec, got), nullptr); !st) {
      return fail(std::move(st).error());
    }
    const std::uint8_t* s = synth.data() + used;
    for (auto [from, to] : kCompared) {
      for (std::size_t b = from; b < to && b < got; ++b) {
        if (rec[b] != s[b]) {
          return fail(archive_error(kInvalidArchive, kPhaseIndex,
                                    "central and local book records disagree"));
        }
      }
    }
    // The file ends inside this record's fixed part. What is there has matched, so the overlay
    // starts at `k` and the synthetic record replaces the fragment whole.
    if (got < kCentralHeaderSize) {
      w = k;
      break;
    }
    const std::uint16_t name_len = le16(rec + 28);
    const std::uint64_t name_avail = std::min<std::uint64_t>(name_len, a - k - 46);
    std::vector<std::uint8_t> name(static_cast<std::size_t>(name_avail));
    if (auto st = source.read_exact_at(k + 46, name, nullptr); !st)
      return fail(std::move(st).error());
    const std::uint16_t synth_name_len = le16(s + 28);
    const std::uint16_t synth_extra_len = le16(s + 30);
    // An empty name has no bytes to compare (and its vector no storage).
    if (name.size() != synth_name_len ||
        (synth_name_len != 0 &&
         std::memcmp(name.data(), s + kCentralHeaderSize, synth_name_len) != 0)) {
      return fail(
          archive_error(kInvalidArchive, kPhaseIndex, "central and local book names disagree"));
    }
    const std::uint64_t end = k + 46 + name_len + le16(rec + 30) + le16(rec + 32);
    // Here the cut lies in the extra field or comment, and the record is likewise replaced from
    // its start.
    if (end > a) {
      w = k;
      break;
    }
    // The two sides advance by different strides: the file's record has its own extra field and
    // comment, the synthetic one has the local header's extra field and no comment.
    used += kCentralHeaderSize + name_len + synth_extra_len;
    ++j;
    k = end;
    if (j == i) {
      w = end;
      break;
    }
  }

  // The file's own bytes that are kept plus the synthetic rest. Take e = 1000, two records of 50
  // bytes on both sides and a file ending at 1080: the first matches, so w = 1050, used = 50 and
  // the size is 50 + 50 = 100.
  const std::uint64_t cd_size = (w - e) + (synth.size() - used);
  if (cd_size > budget) return fail(missing_end_record());
  EocdRecord eocd;
  eocd.entries_on_disk = static_cast<std::uint16_t>(i);
  eocd.total_entries = static_cast<std::uint16_t>(i);
  eocd.cd_size = static_cast<std::uint32_t>(cd_size);
  eocd.cd_offset = static_cast<std::uint32_t>(e);
  if (used == synth.size()) {
    // The directory is complete, so the bytes after it may only be the beginning of the end record
    // computed here. This length test also keeps std::equal from reading past `expected`.
    if (a - w >= kEocdSize) return fail(missing_end_record());
    const std::vector<std::uint8_t> expected = serialize_eocd(eocd);
    std::vector<std::uint8_t> present(static_cast<std::size_t>(a - w));
    if (auto st = source.read_exact_at(w, present, nullptr); !st)
      return fail(std::move(st).error());
    if (!std::equal(present.begin(), present.end(), expected.begin())) {
      return fail(missing_end_record());
    }
  }
  std::vector<std::uint8_t> rest(synth.begin() + static_cast<std::ptrdiff_t>(used), synth.end());
  return install_directory_overlay(source, w, std::move(rest), eocd);
}

// True when walking `total_entries` records uses exactly `cd_size` bytes and finds `file_count`
// distinct names. False means the numbers do not fit together; errors are kept for offsets that
// overflow and for reads that fail or run short.
bq::Result<bool> reconcile_entry_count(const ArchiveSource& source, std::uint64_t total_entries,
                                       std::uint64_t cd_size, std::uint64_t cd_offset,
                                       std::uint64_t archive_start, std::uint64_t file_count,
                                       const ArchiveLimits& limits) {
  if (cd_size > limits.max_central_directory_bytes) return false;
  if (cd_offset > UINT64_MAX - archive_start) {
    return fail(archive_error(kInvalidArchive, kPhaseIndex, "central offset overflows"));
  }
  const std::uint64_t start = archive_start + cd_offset;
  // The declared bytes, as far as the source holds them; reading beyond
  // them is a failure of its own below.
  const std::uint64_t avail =
      start >= source.length() ? 0 : std::min(cd_size, source.length() - start);
  std::vector<std::uint8_t> cd(static_cast<std::size_t>(avail));
  if (auto st = source.read_exact_at(start, cd, nullptr); !st) {
    return fail(archive_error(kIoError, kPhaseIndex, st.error().message));
  }
  auto short_read = [] {
    return archive_error(kIoError, kPhaseIndex, "failed to fill whole buffer");
  };
  std::unordered_map<std::string, bool> seen;  // name -> directory marker
  std::size_t pos = 0;
  for (std::uint64_t n = 0; n < total_entries; ++n) {
    if (cd.size() - pos < kCentralHeaderSize) return fail(short_read());
    const std::uint8_t* h = cd.data() + pos;
    if (le32(h) != kCentralSignature) return false;
    const std::uint16_t name_len = le16(h + 28);
    if (name_len > limits.max_entry_name_bytes) return false;
    pos += kCentralHeaderSize;
    if (cd.size() - pos < name_len) return fail(short_read());
    std::string name(reinterpret_cast<const char*>(cd.data() + pos), name_len);
    pos += name_len;
    // Computed before the name is moved into the map, after which it could not be inspected.
    const bool marker = !name.empty() && name.back() == '/' && le32(h + 20) == 0;
    auto [it, inserted] = seen.try_emplace(std::move(name), marker);
    if (!inserted && !(it->second && marker)) return false;
    const std::size_t skip = static_cast<std::size_t>(le16(h + 30)) + le16(h + 32);
    if (cd.size() - pos < skip) return false;
    pos += skip;
  }
  // Bytes left over after the last record make this false, and so does a source that holds less
  // than `cd_size`.
  return pos == cd_size && seen.size() == file_count;
}

}  // namespace bq::formats::archive
