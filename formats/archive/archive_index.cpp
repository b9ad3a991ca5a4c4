/*
 * Turns a ZIP source into an immutable table of entries, checked against the limits before a
 * caller sees it. Control runs through open_source: it finds the end record, opens the ZIP reader,
 * compares the two views of the central directory, puts the files through the entry rules, looks
 * for overlapping data, builds the lookup maps and finally checks that the file did not change
 * meanwhile. Book mode can repair a lost end record or a damaged first header and marks
 * undecodable entries, where strict mode refuses. The lookups return pointers into the shared
 * data, which last as long as some ArchiveIndex holds it.
 */
#include <algorithm>
#include <unordered_set>

#include "core/utils/text.h"
#include "formats/archive/archive.h"
#include "formats/archive/archive_internal.h"
#include "formats/archive/entry_name.h"
#include "formats/archive/recovery.h"
#include "formats/archive/zip_format.h"

namespace bq::formats::archive {

namespace {

// Caps an entry's declared size even when the configured limit is higher; a double holds whole
// numbers exactly up to here.
constexpr std::uint64_t kMaxSafeSize = (1ull << 53) - 1;

bq::Error index_error(std::string_view code, std::string message) {
  return archive_error(code, kPhaseIndex, std::move(message));
}

// A trailing backslash marks a directory as well as a slash does. Callers pass the raw name, since
// the normalised one may have become empty.
bool ends_with_separator(std::string_view raw) {
  return !raw.empty() && (raw.back() == '/' || raw.back() == '\\');
}

// The half-open range [start, end) of an entry's compressed bytes; the name is a copy kept for the
// overlap error.
struct DataRange {
  std::uint64_t start;
  std::uint64_t end;
  std::string name;
};

struct Zip64Figures {
  std::uint64_t total;
  std::uint64_t cd_size;
  std::uint64_t cd_offset;
};

// Reads the locator directly in front of the classic end record and follows it to the ZIP64 end
// record. `eocd_pos` is a position in the source, while the offset in the locator is normally
// counted from the start of the archive, which differs when other bytes precede it.
bq::Result<Zip64Figures> read_zip64_figures(const ArchiveSource& source, std::uint64_t eocd_pos,
                                            std::uint64_t archive_start) {
  // Must come before the subtraction below, which would wrap around for a smaller position.
  if (eocd_pos < kZip64LocatorSize)
    return fail(index_error(kInvalidArchive, "ZIP64 locator is missing"));
  auto loc = read_source_range(source, eocd_pos - kZip64LocatorSize, kZip64LocatorSize);
  if (!loc) return fail(std::move(loc).error());
  const std::uint8_t* l = loc->data();
  if (le32(l) != kZip64LocatorSignature) {
    return fail(index_error(kInvalidArchive, "ZIP64 locator is missing"));
  }
  // Offset 4 is the number of the disk with the ZIP64 record, offset 16 the count of disks: a
  // single-file archive has 0 and 1.
  if (le32(l + 4) != 0 || le32(l + 16) != 1) {
    return fail(index_error(kInvalidArchive, "multi-disk ZIP64 archives are not supported"));
  }
  const std::uint64_t record_offset = le64(l + 8);
  if (record_offset > UINT64_MAX - archive_start) {
    return fail(index_error(kInvalidArchive, "ZIP64 record offset overflows"));
  }
  auto rec = read_source_range(source, archive_start + record_offset, kZip64RecordSize);
  if (!rec) return fail(std::move(rec).error());
  // With leading bytes the recorded offset may already count from the start of the file. For a
  // start of 100 and an offset of 5000, position 5100 is tried first, then 5000. A failed first
  // read returns at once, without the second try.
  if (archive_start != 0 && le32(rec->data()) != kZip64RecordSignature) {
    rec = read_source_range(source, record_offset, kZip64RecordSize);
    if (!rec) return fail(std::move(rec).error());
  }
  const std::uint8_t* r = rec->data();
  if (le32(r) != kZip64RecordSignature) {
    return fail(index_error(kInvalidArchive, "ZIP64 end record is invalid"));
  }
  // The size field leaves out the signature and itself, 12 bytes together, so 44 stands for the
  // full fixed record of 56 bytes.
  if (le64(r + 4) < 44)
    return fail(index_error(kTruncatedArchive, "ZIP64 end record is truncated"));
  if (le32(r + 16) != 0 || le32(r + 20) != 0) {
    return fail(index_error(kInvalidArchive, "multi-disk ZIP64 archives are not supported"));
  }
  // Entries on this disk against entries in total; on a single disk the two are equal.
  if (le64(r + 24) != le64(r + 32)) {
    return fail(index_error(kInvalidArchive, "multi-disk ZIP64 entry counts disagree"));
  }
  return Zip64Figures{le64(r + 32), le64(r + 40), le64(r + 48)};
}

bq::Result<ZipDirectory> open_zip(const ArchiveSource& source, const ArchiveLimits& limits) {
  auto zip = ZipDirectory::open(
      source, ZipReaderLimits{limits.max_entries, limits.max_central_directory_bytes});
  if (!zip) {
    return fail(
        zip_error_to_archive_error(zip.error(), kPhaseIndex, std::nullopt, kInvalidArchive));
  }
  return std::move(zip).value();
}

// Builds the index for both file and memory sources; `fingerprint` is absent for memory. `source`
// is taken by value because a repair may install an overlay on it, and it moves into the index at
// the end, so reads through it must come before that.
bq::Result<ArchiveIndex> open_source(std::filesystem::path path,
                                     std::optional<SourceFingerprint> fingerprint,
                                     ArchiveSource source, const ArchiveLimits& limits,
                                     bool book_mode) {
  const std::uint64_t file_size = source.length();
  if (file_size > limits.max_source_bytes) {
    return fail(index_error(kLimitExceeded, "archive source exceeds the configured limit"));
  }

  // The end record.
  const std::uint64_t tail_len = std::min(file_size, kMaxEocdSearch);
  // A source shorter than the search window is read whole, from offset 0.
  auto tail = read_source_range(source, file_size - tail_len, tail_len);
  if (!tail) return fail(std::move(tail).error());
  // A split or spanned archive's segments would be read as one damaged
  // archive with parts missing, so it is refused whole.
  if (file_size >= 4) {
    auto first = read_source_range(source, 0, 4);
    if (!first) return fail(std::move(first).error());
    if (le32(first->data()) == kSpanningSignature) {
      return fail(index_error(kInvalidArchive, "split or spanned ZIP archives are not supported"));
    }
  }
  EocdLocation eocd;
  if (auto found = find_eocd_in_tail(*tail)) {
    // Turns an offset within the tail into one within the source: a tail that starts at 4000 with
    // the record found at 30 gives 4030.
    eocd.position = file_size - tail_len + *found;
    eocd.record = parse_eocd(tail->data() + *found);
  } else {
    std::uint32_t head = 0;
    if (file_size >= 4) {
      if (tail_len == file_size) {
        head = le32(tail->data());
      } else {
        auto first = read_source_range(source, 0, 4);
        if (!first) return fail(std::move(first).error());
        head = le32(first->data());
      }
    }
    // A local header at the front means a ZIP that lost its end, which strict mode reports as
    // truncated and book mode tries to rebuild. Anything else, including fewer than four bytes, is
    // not taken for a ZIP.
    if (file_size < 4 || head != kLocalSignature) {
      return fail(index_error(kInvalidArchive, "end of central directory was not found"));
    }
    if (!book_mode) {
      return fail(index_error(kTruncatedArchive, "archive end of central directory is missing"));
    }
    auto rebuilt = rebuild_end_record(source, limits);
    if (!rebuilt) return fail(std::move(rebuilt).error());
    // From here on the rebuilt record goes through the same checks as one that was found.
    eocd = *rebuilt;
  }

  auto zip = open_zip(source, limits);
  if (!zip) return fail(std::move(zip).error());
  // Probes the first file only, and not when an overlay is already in place. Failures other than
  // "invalid_archive" are ignored here; the entry loop asks for the same data start again and
  // reports them.
  if (book_mode && source.overlay() == nullptr && zip->file_count() > 0) {
    auto start = zip->data_start(source, 0);
    if (!start && start.error().code == kInvalidArchive) {
      auto damaged = detect_damaged_mimetype_header(source, zip->file(0));
      if (!damaged) return fail(std::move(damaged).error());
      if (*damaged) {
        // Lays the local header signature, "PK" 3 4, over offset 0 of the source.
        source.install_overlay(SourceOverlay{0, {0x50, 0x4B, 0x03, 0x04}});
        // The directory has to be opened again, because the earlier one was made before the
        // overlay existed.
        zip = open_zip(source, limits);
        if (!zip) return fail(std::move(zip).error());
      }
    }
  }

  // Working figures of the end records.
  const EocdRecord& r = eocd.record;
  if (r.disk != 0 || r.cd_disk != 0 || r.entries_on_disk != r.total_entries) {
    return fail(index_error(kInvalidArchive, "multi-disk ZIP archives are not supported"));
  }
  std::uint64_t total = r.total_entries;
  std::uint64_t cd_size = r.cd_size;
  std::uint64_t cd_offset = r.cd_offset;
  // The classic fields are 16 and 32 bits wide, so larger values live in the ZIP64 record. All
  // three figures are then taken from there, even if just one of them did not fit.
  if (r.needs_zip64()) {
    auto z64 = read_zip64_figures(source, eocd.position, zip->archive_start_offset());
    if (!z64) return fail(std::move(z64).error());
    total = z64->total;
    cd_size = z64->cd_size;
    cd_offset = z64->cd_offset;
  }

  // The central directory against the limits and the ZIP reader.
  const std::uint64_t file_count = zip->file_count();
  const std::uint64_t archive_start = zip->archive_start_offset();
  // Tested before the counts are reconciled, so that an oversized count never reaches that step.
  if (total > limits.max_entries) {
    return fail(
        index_error(kLimitExceeded, "central directory exceeds the configured entry limit"));
  }
  // The end record may announce 12 entries where the reader lists 10. Book mode lets
  // reconcile_entry_count decide whether that is acceptable; strict mode refuses any difference.
  if (total != file_count) {
    bool accepted = false;
    if (book_mode) {
      auto ok = reconcile_entry_count(source, total, cd_size, cd_offset, archive_start, file_count,
                                      limits);
      if (!ok) return fail(std::move(ok).error());
      accepted = *ok;
    }
    if (!accepted) {
      return fail(index_error(kDuplicateEntry,
                              "central-directory entry count does not match the ZIP reader"));
    }
  }
  if (cd_size > limits.max_central_directory_bytes) {
    return fail(index_error(kLimitExceeded, "central directory exceeds the configured byte limit"));
  }
  // The order of the two tests matters: the first proves that archive_start + cd_offset does not
  // wrap, and the second uses that sum. The additions below depend on both.
  if (cd_offset > UINT64_MAX - archive_start ||
      cd_size > UINT64_MAX - (archive_start + cd_offset)) {
    return fail(index_error(kInvalidArchive, "central-directory range overflows"));
  }
  const std::uint64_t cd_start = archive_start + cd_offset;
  // The directory may touch the end record but not run into it: start 900 and size 150 end at
  // 1050, too far for an end record at 1000.
  if (cd_start + cd_size > eocd.position) {
    return fail(index_error(kTruncatedArchive,
                            "central directory ends beyond the available archive bytes"));
  }
  // The figures checked here and the entries listed by the reader must describe the same
  // directory, or the limits would be applied to one and the table built from another.
  if (cd_start != zip->central_directory_start()) {
    return fail(
        index_error(kInvalidArchive, "central-directory metadata disagrees with the ZIP reader"));
  }
  // Not covered by the test of `total`, since book mode may have accepted a reader count that
  // differs from it.
  if (file_count > limits.max_entries) {
    return fail(
        index_error(kLimitExceeded, "central directory exceeds the configured entry limit"));
  }
  if (cd_start > file_size) {
    return fail(index_error(kTruncatedArchive,
                            "central directory starts beyond the available archive bytes"));
  }
  if (cd_start < archive_start) {
    return fail(index_error(kInvalidArchive, "central directory is outside the archive source"));
  }
  // Adds the search window to the directory limit, stopping at the maximum instead of wrapping
  // around.
  const std::uint64_t cd_bound = limits.max_central_directory_bytes > UINT64_MAX - kMaxEocdSearch
                                     ? UINT64_MAX
                                     : limits.max_central_directory_bytes + kMaxEocdSearch;
  // Bounds everything from the directory's start to the end of the source, not just the declared
  // size. The first comparison keeps the subtraction from going below zero.
  if (source.length() > cd_start && source.length() - cd_start > cd_bound) {
    return fail(index_error(kLimitExceeded, "central directory exceeds the configured byte limit"));
  }

  // Every file through the entry rules.
  auto data = std::make_shared<ArchiveIndex::Data>();
  data->entries.reserve(static_cast<std::size_t>(file_count));
  // Two sets, because different raw names can decode or normalise to the same table name. A
  // repeated raw name is refused in both modes.
  std::unordered_set<std::string> raw_names;
  std::unordered_set<std::string> table_names;
  raw_names.reserve(static_cast<std::size_t>(file_count));
  table_names.reserve(static_cast<std::size_t>(file_count));
  std::vector<DataRange> ranges;
  std::uint64_t declared_total = 0;
  const std::uint64_t max_entry_output = std::min(limits.max_entry_output_bytes, kMaxSafeSize);

  // `i` becomes ArchiveEntry::index. Files left out of the table leave gaps, so an index is not a
  // position in `entries`.
  for (std::size_t i = 0; i < file_count; ++i) {
    const ZipFile& f = zip->file(i);
    auto data_start = zip->data_start(source, i);
    if (!data_start) {
      return fail(zip_error_to_archive_error(data_start.error(), kPhaseIndex, std::nullopt,
                                             kInvalidArchive));
    }
    const std::string& decoded = f.name;
    const bool raw_dir = ends_with_separator(f.raw_name);
    std::string table_name;
    bool root_marker = false;
    if (book_mode) {
      auto normalized = normalize_entry_name(decoded);
      if (!normalized) {
        return fail(entry_error(kUnsafeEntryName, kPhaseIndex, decoded, "unsafe ZIP entry name"));
      }
      table_name = std::move(*normalized);
      // An empty directory entry whose name normalises to nothing stands for the archive root. Its
      // data range is still checked, but it gets no table entry because it has no name to look up.
      root_marker = table_name.empty() && raw_dir && f.uncompressed_size == 0;
    } else {
      table_name = decoded;
    }
    // The root marker is excused from the name rules, which it would meet with an empty name, but
    // not from the length limit.
    const bool skip_check = root_marker && f.raw_name.size() <= limits.max_entry_name_bytes;
    // The length passed is that of the raw name, so normalising cannot bring an overlong name
    // under the limit.
    if (!skip_check && !check_entry_name(table_name, f.raw_name.size(), limits.max_entry_name_bytes,
                                         limits.accept_drive_like_names)) {
      return fail(entry_error(kUnsafeEntryName, kPhaseIndex, table_name, "unsafe ZIP entry name"));
    }
    if (!raw_names.insert(f.raw_name).second) {
      return fail(
          entry_error(kDuplicateEntry, kPhaseIndex, table_name, "duplicate raw entry name"));
    }
    bool tolerated_repeat = false;
    // Encryption is tested for new names only, which is enough: in strict mode a repeated name
    // fails further down anyway. Book mode tolerates a repeat if it is a directory entry of size
    // zero, and the first one stays in the table.
    if (table_names.insert(table_name).second) {
      if (f.encrypted() && !book_mode) {
        return fail(entry_error(kEncryptedArchive, kPhaseIndex, table_name,
                                "encrypted ZIP entries are not supported"));
      }
    } else if (book_mode && raw_dir && f.uncompressed_size == 0) {
      tolerated_repeat = true;
    } else {
      return fail(
          entry_error(kDuplicateEntry, kPhaseIndex, table_name, "duplicate decoded entry name"));
    }
    // Refused in book mode too, unlike encryption or an unknown method, which there merely mark
    // the entry.
    if (f.is_symlink) {
      return fail(entry_error(kUnsafeEntryName, kPhaseIndex, table_name,
                              "symbolic-link entries are not allowed"));
    }
    EntryCompression compression;
    // Views constants with static storage, so the mark stays valid in copies of the entry that
    // outlive the index.
    std::optional<std::string_view> decode_error;
    switch (f.method) {
      case kMethodStored:
        compression = EntryCompression::stored;
        break;
      case kMethodDeflate:
        compression = EntryCompression::deflate;
        break;
      case kMethodDeflate64:
        compression = EntryCompression::deflate64;
        break;
      default:
        if (!book_mode) {
          return fail(entry_error(kUnsupportedCompression, kPhaseIndex, table_name,
                                  "unsupported ZIP compression method"));
        }
        compression = EntryCompression::unsupported;
        decode_error = kUnsupportedCompression;
    }
    // Comes after the switch so that encryption wins when an entry is both encrypted and of an
    // unknown method.
    if (f.encrypted()) decode_error = kEncryptedArchive;
    if (f.uncompressed_size > max_entry_output) {
      return fail(entry_error(kLimitExceeded, kPhaseIndex, table_name,
                              "entry output exceeds the configured limit"));
    }
    // Tests for overflow before adding. Files that end up outside the table count towards the
    // total as well.
    if (declared_total > UINT64_MAX - f.uncompressed_size) {
      return fail(index_error(kLimitExceeded, "declared archive output overflows"));
    }
    declared_total += f.uncompressed_size;
    if (declared_total > limits.max_total_output_bytes) {
      return fail(
          index_error(kLimitExceeded, "declared archive output exceeds the configured limit"));
    }
    // Small entries skip the ratio test. The division rounds down, so with a limit of 100, 10050
    // bytes from 100 still pass and 10100 do not. Taking at least 1 as the divisor avoids dividing
    // by zero and makes the ratio of an entry without compressed bytes its full size.
    if (f.uncompressed_size > limits.ratio_check_threshold_bytes &&
        f.uncompressed_size / std::max<std::uint64_t>(f.compressed_size, 1) >
            limits.max_compression_ratio) {
      return fail(entry_error(kLimitExceeded, kPhaseIndex, table_name,
                              "entry compression ratio exceeds the configured limit"));
    }
    if (*data_start > UINT64_MAX - f.compressed_size) {
      return fail(
          entry_error(kInvalidArchive, kPhaseIndex, table_name, "entry data range overflows"));
    }
    const std::uint64_t end = *data_start + f.compressed_size;
    if (end > file_size) {
      return fail(entry_error(kTruncatedArchive, kPhaseIndex, table_name,
                              "entry data ends beyond the available archive bytes"));
    }
    // Data may end exactly where the central directory starts, but not inside it.
    if (end > cd_start) {
      return fail(entry_error(kInvalidArchive, kPhaseIndex, table_name,
                              "entry data range leaves the archive payload"));
    }
    // Entries without data occupy no bytes and cannot overlap. This stands before the `continue`
    // so that files left out of the table are still compared, and before `table_name` is moved
    // from.
    if (f.compressed_size > 0) ranges.push_back(DataRange{*data_start, end, table_name});
    if (tolerated_repeat || root_marker) continue;
    ArchiveEntry entry;
    entry.name = std::move(table_name);
    entry.raw_name = f.raw_name;
    entry.index = i;
    entry.uncompressed_size = f.uncompressed_size;
    entry.compressed_size = f.compressed_size;
    entry.data_start = *data_start;
    entry.crc32 = f.crc32;
    entry.is_directory = raw_dir;
    entry.compression = compression;
    entry.decode_error = decode_error;
    data->entries.push_back(std::move(entry));
  }

  std::sort(ranges.begin(), ranges.end(),
            [](const DataRange& x, const DataRange& y) { return x.start < y.start; });
  // Once sorted by start, comparing neighbours is enough: if each range ends before the next
  // begins, no two further apart can meet. [10, 20) and [20, 30) pass; [10, 21) and [20, 30) do
  // not.
  for (std::size_t k = 1; k < ranges.size(); ++k) {
    if (ranges[k - 1].end > ranges[k].start) {
      return fail(
          entry_error(kOverlappingEntry, kPhaseIndex, ranges[k].name, "entry data ranges overlap"));
    }
  }

  data->names.reserve(data->entries.size());
  // No name is lost to emplace, because repeats were refused or skipped in the loop above.
  for (const ArchiveEntry& e : data->entries) data->names.emplace(e.name, e.index);
  if (book_mode) {
    data->folded_names.reserve(data->entries.size());
    for (const ArchiveEntry& e : data->entries) {
      auto [it, inserted] = data->folded_names.try_emplace(ascii_lower(e.name), e.index);
      // "Cover.jpg" and "cover.JPG" share one key, so neither is chosen. The key stays in the map
      // without a value, which keeps a third variant from claiming it.
      if (!inserted) it->second = std::nullopt;
    }
  }
  data->path = std::move(path);
  data->fingerprint = fingerprint;
  data->book_mode = book_mode;
  data->limits = limits;
  data->source = std::move(source);
  data->zip = std::move(zip).value();
  ArchiveIndex index(std::move(data));
  // Comes last, so that an index read partly before and partly after a change to the file is not
  // handed out.
  if (auto st = ensure_source_unchanged(index); !st) return fail(std::move(st).error());
  return index;
}

}  // namespace

// Replaces just the general "invalid_archive" with the caller's `default_code`; more specific
// codes pass through. Phase and entry name come from the arguments, not from `error`.
bq::Error zip_error_to_archive_error(const bq::Error& error, std::string_view phase,
                                     std::optional<std::string> entry_name,
                                     std::string_view default_code) {
  const std::string_view code = error.code == kInvalidArchive ? default_code : error.code;
  return archive_error(code, phase, error.message, std::move(entry_name));
}

bq::Result<ArchiveIndex> open_archive(const std::filesystem::path& path,
                                      const ArchiveLimits& limits, bool book_mode) {
  auto opened = ArchiveSource::open_file(path);
  if (!opened) return fail(std::move(opened).error());
  return open_source(path, opened->fingerprint, std::move(opened->source), limits, book_mode);
}

bq::Result<ArchiveIndex> open_archive_bytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                            const ArchiveLimits& limits, bool book_mode) {
  // Without a fingerprint the later source checks succeed at once, so the empty path is not read.
  return open_source({}, std::nullopt, ArchiveSource::from_bytes(std::move(bytes)), limits,
                     book_mode);
}

// The accessors follow `data_` without a null test, so they may be called only on an index that
// came from an open function, not on a default-constructed one.
const std::filesystem::path& ArchiveIndex::path() const { return data_->path; }
const std::optional<SourceFingerprint>& ArchiveIndex::fingerprint() const {
  return data_->fingerprint;
}
bool ArchiveIndex::book_mode() const { return data_->book_mode; }
const ArchiveLimits& ArchiveIndex::limits() const { return data_->limits; }
const ArchiveSource& ArchiveIndex::source() const { return data_->source; }
const std::vector<ArchiveEntry>& ArchiveIndex::entries() const { return data_->entries; }
const std::unordered_map<std::string, std::uint64_t>& ArchiveIndex::names() const {
  return data_->names;
}
const std::unordered_map<std::string, std::optional<std::uint64_t>>& ArchiveIndex::folded_names()
    const {
  return data_->folded_names;
}
const ZipDirectory& ArchiveIndex::zip() const { return data_->zip; }

// A binary search, which relies on open_source adding entries in rising index order. Indexes of
// files left out of the table give null.
const ArchiveEntry* find_entry_by_index(const ArchiveIndex& index, std::uint64_t entry_index) {
  const auto& entries = index.entries();
  auto it = std::lower_bound(entries.begin(), entries.end(), entry_index,
                             [](const ArchiveEntry& e, std::uint64_t v) { return e.index < v; });
  if (it == entries.end() || it->index != entry_index) return nullptr;
  return &*it;
}

// Tries the exact name first, then the name without regard to ASCII case. With "A.xml" and "a.xml"
// present, "a.xml" finds its own entry but "A.XML" is ambiguous and gives null. In strict mode the
// folded map is empty, so just the exact name can match.
const ArchiveEntry* find_entry_by_name(const ArchiveIndex& index, std::string_view name) {
  std::string query(name);
  if (index.book_mode()) {
    auto normalized = normalize_entry_name(name);
    if (!normalized) return nullptr;
    query = std::move(*normalized);
  }
  if (auto it = index.names().find(query); it != index.names().end()) {
    return find_entry_by_index(index, it->second);
  }
  auto folded = index.folded_names().find(ascii_lower(query));
  if (folded == index.folded_names().end() || !folded->second) return nullptr;
  return find_entry_by_index(index, *folded->second);
}

// Returns the first match in table order and ignores directories. One leading dot is optional. The
// comparison starts after the last dot of the name, so "gz" finds "a.tar.gz" but "tar.gz" can
// match nothing.
const ArchiveEntry* find_entry_by_extension(const ArchiveIndex& index, std::string_view extension) {
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  if (extension.empty()) return nullptr;
  const std::string wanted = ascii_lower(extension);
  for (const ArchiveEntry& e : index.entries()) {
    if (e.is_directory) continue;
    const std::size_t dot = e.name.rfind('.');
    if (dot == std::string::npos) continue;
    if (ascii_lower(std::string_view(e.name).substr(dot + 1)) == wanted) return &e;
  }
  return nullptr;
}

bq::Status ensure_source_unchanged(const ArchiveIndex& index) {
  if (!index.fingerprint()) return {};
  auto now = read_file_fingerprint(index.path(), kPhaseSource);
  if (!now) return fail(std::move(now).error());
  // A file that can no longer be read has already returned its own error above; this reports one
  // that is readable but different.
  if (*now != *index.fingerprint()) {
    return fail(
        archive_error(kSourceChanged, kPhaseSource, "archive source changed after it was opened"));
  }
  return {};
}

std::optional<bq::Error> entry_decode_error(const ArchiveEntry& entry) {
  if (!entry.decode_error) return std::nullopt;
  return entry_error(*entry.decode_error, kPhaseMaterialize, entry.name,
                     "ZIP entry cannot be decoded");
}

}  // namespace bq::formats::archive
