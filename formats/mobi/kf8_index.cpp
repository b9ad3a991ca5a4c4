/*
 * Reads the index records of a KF8 book and derives chapter labels and text sections from them. An
 * index starts with a meta record whose tag table says how entries are encoded; data records with
 * the entries follow, then CNCX records with label texts keyed by position. read_kf8_index runs
 * these stages in that order because each needs counts or definitions from the meta record.
 * build_kf8_navigation_labels joins two such indexes with the fragment entries to find one title
 * per file, while read_fdst_sections reads a separate table of byte ranges.
 */
#include "formats/mobi/kf8_index.h"

#include <fmt/format.h>

#include <bit>
#include <set>

#include "core/utils/text.h"
#include "formats/mobi/kindle_routines.h"

namespace bq::formats::mobi {
namespace {

// One four-byte row of the tag table. A row with end_flag 1 describes no tag but moves decoding on
// to the next control byte.
struct TagDefinition {
  std::uint8_t tag = 0;
  std::uint8_t values_per_entry = 0;
  std::uint8_t mask = 0;
  std::uint8_t end_flag = 0;
};

struct IndexMeta {
  std::uint32_t data_records = 0;
  std::uint32_t encoding = 0;
  std::uint32_t total_entries = 0;
  std::uint32_t cncx_records = 0;
  std::uint32_t control_bytes = 0;
  std::vector<TagDefinition> definitions;
};

Result<IndexMeta> read_meta_record(ByteSpan r) {
  if (r.size() <= 27 || !has_magic(r, 0, "INDX")) return fail("invalid INDX record");
  const std::uint64_t h = *read_u32(r, 4);
  if (h == 0 || h > r.size()) return fail("invalid INDX header length");
  if (!has_magic(r, h, "TAGX")) return fail("INDX meta record missing TAGX");
  // The total entry count at offset 36 needs 40 bytes, more than the first length check
  // guarantees.
  if (r.size() < 40) return fail("INDX meta record too short");
  IndexMeta meta;
  meta.data_records = *read_u32(r, 24);
  meta.encoding = *read_u32(r, 28);
  // All ones means that no encoding is given; 1252 is then used for the label texts.
  if (meta.encoding == 0xFFFFFFFFu) meta.encoding = 1252;
  meta.total_entries = *read_u32(r, 36);
  // A record too short to hold this field counts as having no CNCX records.
  meta.cncx_records = r.size() >= 56 ? *read_u32(r, 52) : 0;
  if (r.size() < h + 12) return fail("invalid TAGX record");
  const std::uint64_t length = *read_u32(r, h + 4);
  meta.control_bytes = *read_u32(r, h + 8);
  if (length < 12 || h + length > r.size()) return fail("invalid TAGX length");
  std::uint64_t ended = 0;
  // The first 12 bytes of TAGX are its magic, length and control byte count. A remainder of fewer
  // than four bytes after the last full row is ignored.
  for (std::uint64_t i = 0; i < (length - 12) / 4; ++i) {
    const std::uint64_t at = h + 12 + 4 * i;
    const TagDefinition def{r[at], r[at + 1], r[at + 2], r[at + 3]};
    if (def.end_flag != 0) ++ended;
    meta.definitions.push_back(def);
  }
  if (ended != meta.control_bytes) return fail("TAGX control byte count mismatch");
  return meta;
}

// How a carried tag's values are laid out in the entry.
struct CarriedTag {
  // Points into the definitions of the IndexMeta, which must outlive it. With groups empty,
  // byte_length says where the values end; otherwise the values are counted.
  const TagDefinition* def = nullptr;
  std::optional<std::uint64_t> groups;
  std::uint64_t byte_length = 0;
};

// An entry is a length byte, the label, the control bytes, the byte lengths of some tags and
// finally the values of all carried tags. Since all lengths come before the first value, the tags
// are gathered in one pass and their values read in a second, with pos running on through both.
Result<KindleIndexEntry> read_entry(ByteSpan r, std::uint64_t start, std::uint64_t end,
                                    const IndexMeta& meta) {
  if (start >= end || end > r.size()) return fail("invalid INDX entry offset");
  const std::uint64_t label_length = r[start];
  if (start + 1 + label_length > end) return fail("INDX label too long");
  KindleIndexEntry entry;
  entry.label = utf8_lossy(as_chars(r.subspan(start + 1, label_length)));
  const std::uint64_t controls = start + 1 + label_length;
  if (controls + meta.control_bytes > end) {
    return fail("INDX control bytes out of entry bounds");
  }
  std::uint64_t pos = controls + meta.control_bytes;
  std::uint64_t control = 0;
  std::vector<CarriedTag> carried;
  for (const TagDefinition& def : meta.definitions) {
    if (def.end_flag == 1) {
      ++control;
      continue;
    }
    if (control >= meta.control_bytes) return fail("INDX control byte index out of bounds");
    const std::uint8_t v = r[controls + control] & def.mask;
    if (v == 0) continue;
    CarriedTag tag{&def, std::nullopt, 0};
    // A full mask of several bits means a byte length follows; other values are a group count.
    // With mask 0x0C, 0x0C reads a length, while 0x08 shifted right by 2 gives two groups. A
    // one-bit mask can only say one group.
    if (v == def.mask && std::popcount(def.mask) > 1) {
      tag.byte_length = BQ_TRY(read_forward_varlen(r, pos, end));
    } else if (v == def.mask) {
      tag.groups = 1;
    } else {
      tag.groups = v >> std::countr_zero(def.mask);
    }
    carried.push_back(tag);
  }
  for (const CarriedTag& tag : carried) {
    std::vector<std::uint32_t> values;
    if (tag.groups) {
      // At most 255 groups of 255 values: the product always fits.
      const std::uint64_t count = *tag.groups * tag.def->values_per_entry;
      for (std::uint64_t i = 0; i < count; ++i) {
        values.push_back(BQ_TRY(read_forward_varlen(r, pos, end)));
      }
    } else {
      if (pos + tag.byte_length > end) return fail("INDX variable values out of entry bounds");
      // values_end is also the limit for each read, so a value can't run over into the next tag's
      // bytes.
      const std::uint64_t values_end = pos + tag.byte_length;
      while (pos < values_end) values.push_back(BQ_TRY(read_forward_varlen(r, pos, values_end)));
    }
    entry.tags.emplace_back(tag.def->tag, std::move(values));
  }
  return entry;
}

Result<void> read_data_record(ByteSpan r, const IndexMeta& meta,
                              std::vector<KindleIndexEntry>& entries) {
  if (r.size() < 28 || !has_magic(r, 0, "INDX")) return fail("invalid INDX record");
  const std::uint64_t h = *read_u32(r, 4);
  if (h == 0 || h > r.size()) return fail("invalid INDX header length");
  const std::uint64_t idxt = *read_u32(r, 20);
  const std::uint64_t count = *read_u32(r, 24);
  // The section needs 4 bytes of magic and 2 for each entry offset. Both inputs are 32-bit values
  // widened to 64, so the sum can't wrap.
  if (idxt == 0 || r.size() < idxt + 2 * count + 4) return fail("invalid IDXT offset");
  if (!has_magic(r, idxt, "IDXT")) return fail("missing IDXT section");
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t start = *read_u16(r, idxt + 4 + 2 * i);
    // An entry ends where the next begins, and the last one ends at IDXT. With starts 40 and 70
    // and IDXT at 100, the entries cover 40 to 70 and 70 to 100. read_entry refuses an end that
    // isn't past its start, so the offsets have to rise.
    const std::uint64_t end = i + 1 < count ? *read_u16(r, idxt + 6 + 2 * i) : idxt;
    entries.push_back(BQ_TRY(read_entry(r, start, end, meta)));
  }
  return {};
}

// Stores each label of CNCX record j under its position. A malformed length ends the record
// quietly and keeps the labels read before it, so damaged labels don't fail the whole index.
void read_cncx_record(ByteSpan r, std::uint64_t j, std::uint32_t encoding,
                      std::map<std::uint32_t, std::string>& cncx, bool& stop) {
  // The record size serves as the mark for a record of zeros only, since no byte has that
  // position.
  std::uint64_t last_nonzero = r.size();
  for (std::uint64_t i = r.size(); i > 0; --i) {
    if (r[i - 1] != 0) {
      last_nonzero = i - 1;
      break;
    }
  }
  std::uint64_t pos = 0;
  while (pos < r.size()) {
    if (last_nonzero == r.size() || pos > last_nonzero) return;  // only zero bytes remain
    // Taken before the length is read, so the key names the start of the length prefix, not the
    // text. Position 5 in record 2 has key 2 * 65536 + 5 = 131077.
    const std::uint64_t key = j * 65536 + pos;
    if (key > 0xFFFFFFFFu) {
      // Keys only grow from here on, so the caller must stop with the later records too.
      stop = true;
      return;
    }
    auto length = read_forward_varlen(r, pos, r.size());
    if (!length) return;
    if (*length > 0 && pos + *length > r.size()) return;
    cncx[static_cast<std::uint32_t>(key)] = decode_mobi_text(encoding, r.subspan(pos, *length));
    pos += *length;
  }
}

}  // namespace

// Returns the values of the first match, or null if the tag is absent. A tag can be present with
// no values, so callers test for both. The pointer is valid only while the entry is unchanged.
const std::vector<std::uint32_t>* KindleIndexEntry::tag(std::uint8_t number) const {
  for (const auto& [tag_number, values] : tags) {
    if (tag_number == number) return &values;
  }
  return nullptr;
}

Result<KindleIndex> read_kf8_index(const KindleHeaderContext& context, std::uint32_t index_number) {
  const std::uint64_t m = context.header_record + index_number;
  const std::vector<std::uint8_t> meta_record = BQ_TRY(context.record(m));
  const IndexMeta meta = BQ_TRY(read_meta_record(meta_record));
  KindleIndex index;
  for (std::uint64_t k = 0; k < meta.data_records; ++k) {
    const std::vector<std::uint8_t> data = BQ_TRY(context.record(m + 1 + k));
    BQ_CHECK(read_data_record(data, meta, index.entries));
  }
  // Entries gather over all data records, so their number can be checked only after the last one.
  if (index.entries.size() != meta.total_entries) {
    return fail(fmt::format("INDX entries count {} != expected {}", index.entries.size(),
                            meta.total_entries));
  }
  bool stop = false;
  for (std::uint64_t j = 0; j < meta.cncx_records && !stop; ++j) {
    const std::uint64_t r = m + 1 + meta.data_records + j;
    // Running out of records here ends the labels without an error; the entries already read
    // remain usable.
    if (r >= context.records.size()) break;
    const std::vector<std::uint8_t> record = BQ_TRY(context.record(r));
    read_cncx_record(record, j, meta.encoding, index.cncx, stop);
  }
  return index;
}

// Uses only the tag's first value as the CNCX key. A missing tag, an empty value list and an
// unknown key all give nullopt.
std::optional<std::string> cncx_label_for_tag(const std::map<std::uint32_t, std::string>& cncx,
                                              const KindleIndexEntry& entry, std::uint8_t tag) {
  const auto* values = entry.tag(tag);
  if (!values || values->empty() || cncx.empty()) return std::nullopt;
  const auto found = cncx.find(values->front());
  if (found == cncx.end()) return std::nullopt;
  return found->second;
}

// An empty optional means the book has no usable section table, which is no error. Once the
// record's header agrees with the MOBI header, a short record or a range outside the text is a
// failure.
Result<std::optional<std::vector<ByteRange>>> read_fdst_sections(const KindleHeaderContext& context,
                                                                 std::uint64_t rawml_length) {
  const MobiHeader& h = context.header;
  if (h.file_version < 8 || !h.fdst_index || h.fdst_count <= 1) return std::nullopt;
  const std::uint64_t f = context.header_record + *h.fdst_index;
  const std::vector<std::uint8_t> record = BQ_TRY(context.record(f));
  const ByteSpan r = record;
  if (r.size() <= 11 || !has_magic(r, 0, "FDST") || *read_u32(r, 4) != 12) return std::nullopt;
  const std::uint64_t count = *read_u32(r, 8);
  // Both headers must name the same count, and a single section would divide nothing.
  if (count <= 1 || count != h.fdst_count) return std::nullopt;
  if (r.size() < 12 + 8 * count) return fail("FDST record too short");
  std::vector<ByteRange> sections;
  sections.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t start = *read_u32(r, 12 + 8 * i);
    const std::uint64_t end = *read_u32(r, 16 + 8 * i);
    // Equal start and end pass, so a section may be empty.
    if (end < start || end > rawml_length) return fail("FDST section out of rawml bounds");
    sections.push_back({start, end});
  }
  return sections;
}

Result<std::map<std::uint64_t, std::string>> build_kf8_navigation_labels(
    const KindleHeaderContext& context, const std::vector<KindleIndexEntry>& fragments) {
  std::optional<KindleIndex> ncx;
  std::optional<KindleIndex> guide;
  if (context.header.ncx_index) ncx = BQ_TRY(read_kf8_index(context, *context.header.ncx_index));
  if (context.header.guide_index) {
    guide = BQ_TRY(read_kf8_index(context, *context.header.guide_index));
  }

  // Index entries refer to a fragment in two ways: by its place in the list or by the number in
  // its tag 4. Both maps lead to the file in tag 3, and emplace keeps the first file if a key
  // repeats.
  std::map<std::uint64_t, std::uint64_t> file_by_position;
  std::map<std::uint64_t, std::uint64_t> file_by_sequence;
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    const auto* file = fragments[i].tag(3);
    if (!file || file->empty()) continue;
    file_by_position.emplace(i, file->front());
    const auto* sequence = fragments[i].tag(4);
    if (sequence && !sequence->empty()) file_by_sequence.emplace(sequence->front(), file->front());
  }

  std::map<std::uint64_t, std::vector<std::string>> ncx_lists;
  if (ncx) {
    for (const KindleIndexEntry& entry : ncx->entries) {
      const auto raw = cncx_label_for_tag(ncx->cncx, entry, 3);
      if (!raw) continue;
      const auto label = kindle_label_text(*raw);
      if (!label) continue;
      const auto* target = entry.tag(6);
      if (!target || target->empty()) continue;
      // NCX targets are looked up by sequence number only; an entry whose target is unknown adds
      // no label.
      const auto file = file_by_sequence.find(target->front());
      if (file != file_by_sequence.end()) ncx_lists[file->second].push_back(*label);
    }
  }
  std::map<std::uint64_t, std::vector<std::string>> guide_lists;
  if (guide) {
    for (const KindleIndexEntry& entry : guide->entries) {
      const auto raw = cncx_label_for_tag(guide->cncx, entry, 1);
      if (!raw) continue;
      const auto label = kindle_label_text(*raw);
      if (!label) continue;
      // A set, so that several lookups agreeing on one file count once. If value 5 leads to file 1
      // by position and to file 2 by sequence, the target is unclear and the label is left out.
      std::set<std::uint64_t> files;
      if (const auto* t6 = entry.tag(6); t6 && !t6->empty()) {
        if (auto f = file_by_position.find(t6->front()); f != file_by_position.end()) {
          files.insert(f->second);
        }
        if (auto f = file_by_sequence.find(t6->front()); f != file_by_sequence.end()) {
          files.insert(f->second);
        }
      }
      if (const auto* t3 = entry.tag(3); t3 && !t3->empty()) {
        if (auto f = file_by_sequence.find(t3->front()); f != file_by_sequence.end()) {
          files.insert(f->second);
        }
      }
      if (files.size() == 1) guide_lists[*files.begin()].push_back(*label);
    }
  }

  UniqueTitles ncx_labels = resolve_unique_titles(ncx_lists);
  const UniqueTitles guide_labels = resolve_unique_titles(guide_lists);
  // Only the titles are moved out; ambiguous stays intact for the test in the loop below.
  std::map<std::uint64_t, std::string> labels = std::move(ncx_labels.titles);
  for (const auto& [file, label] : guide_labels.titles) {
    // NCX labels take precedence. A guide label fills in only where the NCX gave no title, and not
    // where its titles were ambiguous, so an unclear file stays without a label.
    if (labels.count(file) == 0 && ncx_labels.ambiguous.count(file) == 0) {
      labels.emplace(file, label);
    }
  }
  return labels;
}

}  // namespace bq::formats::mobi
