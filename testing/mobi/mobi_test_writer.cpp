/*
 * Turns small descriptions of a book into the bytes of its records, working from the bottom up.
 * Big-endian put and append helpers write the numbers, the record builders lay out headers, text,
 * dictionaries and indexes with them, and kf8_records joins those into one book whose list of
 * records palmdb can wrap in a file. Nothing is shared between calls: each function works on its
 * arguments and returns or fills a byte vector. Offsets are taken from the size a vector has at
 * that moment, so the order of appends is part of the format. Sizes are cast to the width of their
 * field without a check, so inputs have to fit it.
 */
#include "testing/mobi/mobi_test_writer.h"

#include <algorithm>
#include <cstdio>

namespace bq::formats::mobi::testing {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Overwrites in place, high byte first: 0x1234 becomes 12 34. The vector has to reach past at + 1
// already, since indexing does not grow it.
void put_u16(Bytes& out, std::uint64_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 8);
  out[at + 1] = static_cast<std::uint8_t>(value);
}

void put_u32(Bytes& out, std::uint64_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Growing first gives put_u16 the two bytes it needs; the new tail then starts at size - 2.
void append_u16(Bytes& out, std::uint16_t value) {
  out.resize(out.size() + 2);
  put_u16(out, out.size() - 2, value);
}

void append_u32(Bytes& out, std::uint32_t value) {
  out.resize(out.size() + 4);
  put_u32(out, out.size() - 4, value);
}

// Takes seven bits at a time from the low end and inserts each group in front, so the highest
// group comes first. 300 gives 2C, then 02 before it, and the mark on the last byte makes 02 AC.
// The loop runs once even for 0, which becomes the single byte 80.
Bytes forward_varlen(std::uint32_t value) {
  Bytes out;
  do {
    out.insert(out.begin(), static_cast<std::uint8_t>(value & 0x7F));
    value >>= 7;
  } while (value != 0);
  out.back() |= 0x80;
  return out;
}

Bytes palmdb(const std::vector<Bytes>& records) {
  Bytes out(78, 0);
  put_u16(out, 76, static_cast<std::uint16_t>(records.size()));
  // Data starts right after the 78-byte header and the table of eight bytes per record. Two
  // records of 10 and 5 bytes start at 94 and 104.
  std::uint32_t offset = static_cast<std::uint32_t>(78 + 8 * records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    append_u32(out, offset);
    append_u32(out, static_cast<std::uint32_t>(i));
    offset += static_cast<std::uint32_t>(records[i].size());
  }
  for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

Bytes exth_block(const std::vector<ExthRecord>& records) {
  Bytes body;
  for (const ExthRecord& r : records) {
    append_u32(body, r.type);
    // Each record's length counts its own eight bytes of type and length, and the block's length
    // below counts its 12-byte header. One record with four bytes of data has length 12 in a block
    // of length 24.
    append_u32(body, static_cast<std::uint32_t>(r.data.size() + 8));
    body.insert(body.end(), r.data.begin(), r.data.end());
  }
  Bytes out = bytes_of("EXTH");
  append_u32(out, static_cast<std::uint32_t>(body.size() + 12));
  append_u32(out, static_cast<std::uint32_t>(records.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

ExthRecord exth_text(std::uint32_t type, std::string_view text) { return {type, bytes_of(text)}; }

ExthRecord exth_u32(std::uint32_t type, std::uint32_t value) {
  Bytes data;
  append_u32(data, value);
  return {type, data};
}

// The record is sized by header_length, and the helpers drop a field that would not fit whole, so
// a short header simply lacks its later fields. The writes up to byte 23 are not checked, so
// header_length must be at least 8.
Bytes mobi_record0(const Record0& r) {
  Bytes out(16 + r.header_length, 0);
  // An absent index is written as 0xFFFFFFFF, not left as zero, because zero would read as a
  // record number.
  auto put_opt = [&](std::uint64_t at, const std::optional<std::uint32_t>& v) {
    if (at + 4 <= out.size()) put_u32(out, at, v.value_or(0xFFFFFFFF));
  };
  auto put = [&](std::uint64_t at, std::uint32_t v) {
    if (at + 4 <= out.size()) put_u32(out, at, v);
  };
  put_u16(out, 0, r.compression);
  put_u32(out, 4, r.text_length);
  put_u16(out, 8, r.text_record_count);
  put_u16(out, 10, 4096);
  put_u16(out, 12, r.encryption);
  out[16] = 'M';
  out[17] = 'O';
  out[18] = 'B';
  out[19] = 'I';
  put_u32(out, 20, r.header_length);
  put(28, r.encoding);
  put(36, r.file_version);
  put(108, r.first_resource);
  put(112, r.huff_offset);
  put(116, r.huff_count);
  // The flag follows the presence of the list, not its length: an empty list still sets it and
  // writes a 12-byte block.
  put(128, r.exth ? 0x40 : 0);
  put_opt(192, r.fdst_index);
  put(196, r.fdst_count);
  put(240, r.extra_flags);
  put_opt(244, r.ncx_index);
  put_opt(248, r.fragment_index);
  put_opt(252, r.skeleton_index);
  put_opt(260, r.guide_index);
  if (r.exth) {
    const Bytes block = exth_block(*r.exth);
    out.insert(out.end(), block.begin(), block.end());
  }
  if (!r.full_name.empty()) {
    // The name's offset is the size before the name is added, so it must be stored before the
    // insert. With the default header and no EXTH it is 16 + 264 = 280.
    put(84, static_cast<std::uint32_t>(out.size()));
    put(88, static_cast<std::uint32_t>(r.full_name.size()));
    out.insert(out.end(), r.full_name.begin(), r.full_name.end());
  }
  out.resize(out.size() + 4, 0);
  return out;
}

Bytes palmdoc_compress(std::string_view text) {
  Bytes out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t best_len = 0;
    std::size_t best_dist = 0;
    // Tries each distance the 11-bit field can hold, nearest first, and the strict comparison
    // below keeps the nearest of equal matches. A match may run into the bytes it is producing: in
    // "aaaa" the second position matches three bytes at distance 1.
    for (std::size_t dist = 1; dist <= std::min<std::size_t>(pos, 2047); ++dist) {
      std::size_t len = 0;
      while (len < 10 && pos + len < text.size() && text[pos + len] == text[pos + len - dist]) {
        ++len;
      }
      if (len > best_len) {
        best_len = len;
        best_dist = dist;
      }
    }
    // Three length bits store 3 to 10 as 0 to 7, so shorter matches cannot be written. Distance 1
    // with length 3 gives 0x8008.
    if (best_len >= 3) {
      const std::uint16_t w =
          static_cast<std::uint16_t>(0x8000 | (best_dist << 3) | (best_len - 3));
      out.push_back(static_cast<std::uint8_t>(w >> 8));
      out.push_back(static_cast<std::uint8_t>(w));
      pos += best_len;
      continue;
    }
    const auto c = static_cast<std::uint8_t>(text[pos]);
    // A space and a following byte from 0x40 to 0x7F fold into one byte with the top bit set: " A"
    // becomes C1. Two bounds are needed because char may be signed or unsigned.
    if (c == ' ' && pos + 1 < text.size() && text[pos + 1] >= 0x40 &&
        static_cast<std::uint8_t>(text[pos + 1]) <= 0x7F) {
      out.push_back(static_cast<std::uint8_t>(0x80 | text[pos + 1]));
      pos += 2;
    } else if (c == 0 || (c >= 0x09 && c <= 0x7F)) {
      out.push_back(c);
      ++pos;
    } else {
      // Bytes 1 to 8 would be read as run lengths and bytes from 0x80 as pairs or references, so
      // they go out as a run of one: E9 becomes 01 E9.
      out.push_back(1);
      out.push_back(c);
      ++pos;
    }
  }
  return out;
}

Bytes fixed_huff_record(unsigned bits) {
  Bytes out = bytes_of("HUFF");
  append_u32(out, 24);
  append_u32(out, 24);         // code table
  append_u32(out, 24 + 1024);  // code ranges
  append_u32(out, 0);
  append_u32(out, 0);
  const std::uint32_t max_code = (1u << bits) - 1;
  // With one code length for everything, all 256 first bytes share the same entry. For 8 bits it
  // is 0xFF88: the highest code 255, the 0x80 flag and the length 8.
  for (int i = 0; i < 256; ++i) append_u32(out, (max_code << 8) | 0x80 | bits);
  for (unsigned n = 1; n <= 32; ++n) {
    // Lengths not in use get a lowest code above their highest, an empty range that no code falls
    // into.
    append_u32(out, n == bits ? 0 : 0xFFFFFFFF);
    append_u32(out, n == bits ? max_code : 0);
  }
  return out;
}

Bytes cdic_record(const std::vector<Phrase>& phrases, std::uint32_t total,
                  std::uint32_t code_bits) {
  Bytes out = bytes_of("CDIC");
  append_u32(out, 16);
  append_u32(out, total);
  append_u32(out, code_bits);
  Bytes table;
  Bytes data;
  const std::size_t table_size = 2 * phrases.size();
  for (const Phrase& p : phrases) {
    // Offsets count from the start of the table, not of the record, so the table's own size is
    // included. Phrases "ab" and "c" get 4 and 8: the table takes four bytes, the first phrase two
    // for its length and two for its text.
    append_u16(table, static_cast<std::uint16_t>(table_size + data.size()));
    // The top bit marks a literal phrase, which leaves 15 bits for the length.
    append_u16(data, static_cast<std::uint16_t>((p.literal ? 0x8000 : 0) | p.bytes.size()));
    data.insert(data.end(), p.bytes.begin(), p.bytes.end());
  }
  out.insert(out.end(), table.begin(), table.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<Bytes> index_records(const IndexSpec& spec) {
  std::uint32_t written = 0;
  for (const auto& record : spec.data_records) written += static_cast<std::uint32_t>(record.size());
  Bytes meta(56, 0);
  meta[0] = 'I';
  meta[1] = 'N';
  meta[2] = 'D';
  meta[3] = 'X';
  put_u32(meta, 4, 56);
  put_u32(meta, 24, static_cast<std::uint32_t>(spec.data_records.size()));
  put_u32(meta, 28, spec.encoding);
  // An explicit total replaces the real count, so the meta record can disagree with the entries
  // that follow.
  put_u32(meta, 36, spec.total.value_or(written));
  put_u32(meta, 52, static_cast<std::uint32_t>(spec.cncx_records.size()));
  Bytes tagx = bytes_of("TAGX");
  append_u32(tagx, static_cast<std::uint32_t>(12 + 4 * spec.defs.size()));
  append_u32(tagx, spec.control_count);
  for (const TagDef& d : spec.defs) {
    tagx.push_back(d.tag);
    tagx.push_back(d.values_per_entry);
    tagx.push_back(d.mask);
    tagx.push_back(d.end_flag);
  }
  meta.insert(meta.end(), tagx.begin(), tagx.end());

  std::vector<Bytes> out{meta};
  for (const auto& entries : spec.data_records) {
    Bytes r(28, 0);
    r[0] = 'I';
    r[1] = 'N';
    r[2] = 'D';
    r[3] = 'X';
    put_u32(r, 4, 28);
    std::vector<std::uint16_t> starts;
    for (const RawEntry& e : entries) {
      // Starts are kept in 16 bits from the record's beginning, the first being 28. A one-byte
      // label, one control byte and two value bytes take five bytes with the label's length, so
      // the next entry starts at 33.
      starts.push_back(static_cast<std::uint16_t>(r.size()));
      r.push_back(static_cast<std::uint8_t>(e.label.size()));
      r.insert(r.end(), e.label.begin(), e.label.end());
      r.insert(r.end(), e.controls.begin(), e.controls.end());
      r.insert(r.end(), e.values.begin(), e.values.end());
    }
    // The place of the IDXT table is the size before it is appended.
    put_u32(r, 20, static_cast<std::uint32_t>(r.size()));
    put_u32(r, 24, static_cast<std::uint32_t>(entries.size()));
    const Bytes idxt = bytes_of("IDXT");
    r.insert(r.end(), idxt.begin(), idxt.end());
    for (std::uint16_t s : starts) append_u16(r, s);
    out.push_back(r);
  }
  for (const Bytes& c : spec.cncx_records) out.push_back(c);
  return out;
}

// Tag i owns bit i of the single control byte, so at most eight tags fit. With tags {1,1} and
// {6,2}, an entry holding 1: {1} and 6: {0, 26} gets control byte 3 and values 81 80 9A. A tag
// missing from the definitions adds neither bit nor values.
IndexSpec simple_index(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& tags,
                       const std::vector<SimpleEntry>& entries) {
  IndexSpec spec;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    spec.defs.push_back({tags[i].first, tags[i].second, static_cast<std::uint8_t>(1u << i), 0});
  }
  // The closing definition carries only the end flag and ends the control byte's tags.
  spec.defs.push_back({0, 0, 0, 1});
  std::vector<RawEntry> raw;
  for (const SimpleEntry& e : entries) {
    RawEntry r{e.label, {0}, {}};
    for (const auto& [tag, values] : e.tags) {
      for (std::size_t i = 0; i < tags.size(); ++i) {
        if (tags[i].first == tag) r.controls[0] |= static_cast<std::uint8_t>(1u << i);
      }
    }
    // Values go in definition order.
    for (const auto& [tag_number, count] : tags) {
      for (const auto& [tag, values] : e.tags) {
        if (tag != tag_number) continue;
        for (std::uint32_t v : values) {
          const Bytes b = forward_varlen(v);
          r.values.insert(r.values.end(), b.begin(), b.end());
        }
      }
    }
    raw.push_back(r);
  }
  spec.data_records.push_back(raw);
  return spec;
}

std::pair<Bytes, std::vector<std::uint32_t>> cncx_record(const std::vector<std::string>& strings) {
  Bytes out;
  std::vector<std::uint32_t> offsets;
  for (const std::string& s : strings) {
    // An offset points at the string's length prefix, not its text: "ab" and "c" get 0 and 3.
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    const Bytes len = forward_varlen(static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), s.begin(), s.end());
  }
  out.resize(out.size() + 4, 0);
  return {out, offsets};
}

Bytes fdst_record(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sections) {
  Bytes out = bytes_of("FDST");
  append_u32(out, 12);
  append_u32(out, static_cast<std::uint32_t>(sections.size()));
  for (const auto& [start, end] : sections) {
    append_u32(out, start);
    append_u32(out, end);
  }
  return out;
}

Bytes text_record(std::string_view text, std::uint16_t compression) {
  Bytes r = compression == 2 ? palmdoc_compress(text) : bytes_of(text);
  // The trailers stay outside the compression and are read from the end: 0x81 is a size of 1 that
  // counts itself, then 0x00 says no further bytes of a split character follow.
  r.push_back(0x00);
  r.push_back(0x81);
  return r;
}

std::vector<Bytes> text_records(std::string_view text, std::uint16_t compression,
                                std::size_t pieces) {
  std::vector<Bytes> out;
  // Rounds up, so the last record may be shorter: 10 bytes in 3 pieces give 4, 4 and 2. Small
  // texts may give fewer records than asked, and pieces must not be 0.
  const std::size_t step = (text.size() + pieces - 1) / pieces;
  for (std::size_t at = 0; at < text.size(); at += step) {
    out.push_back(text_record(text.substr(at, step), compression));
  }
  return out;
}

std::vector<Bytes> kf8_records(const Kf8Options& o) {
  const std::string& skeleton = o.skeleton;
  const auto skel_len = static_cast<std::uint32_t>(skeleton.size());
  // Fragments go just after the body's start tag.
  const auto body_at = static_cast<std::uint32_t>(skeleton.find("<body>") + 6);
  std::string flow0;
  std::vector<SimpleEntry> skel_entries, frag_entries, ncx_entries;
  std::vector<std::string> labels;
  std::uint32_t part_base = 0;
  for (std::size_t i = 0; i < o.chapters.size(); ++i) {
    const std::string& fragment = o.chapters[i].fragment;
    const auto skel_start = static_cast<std::uint32_t>(flow0.size());
    const auto frag_len = static_cast<std::uint32_t>(fragment.size());
    const auto n = static_cast<std::uint32_t>(i);
    // The fragment is stored after its whole skeleton, not inside it; the insert label tells a
    // reader where it goes.
    flow0 += skeleton + fragment;
    char name[16];
    std::snprintf(name, sizeof name, "SKEL%07u", n);
    skel_entries.push_back({name, {{1, {1}}, {6, {skel_start, skel_len}}}});
    // The position counts in the text with earlier fragments already inserted. In the default book
    // the first is 12, and the second is 26 + 39 + 12 = 77.
    std::string insert = std::to_string(part_base + body_at);
    if (i == 0 && o.first_insert_label) insert = *o.first_insert_label;
    const std::uint32_t file = i == 1 && o.second_file_number ? *o.second_file_number : n;
    frag_entries.push_back(
        {insert, {{2, {0}}, {3, {file}}, {4, {o.first_sequence + n}}, {6, {0, frag_len}}}});
    labels.push_back(o.chapters[i].label);
    part_base += skel_len + frag_len;
  }
  const std::string rawml = flow0 + o.css;
  std::vector<Bytes> text;
  if (o.text_record_size == 0) {
    text = text_records(rawml, 2, 2);
  } else {
    for (std::size_t at = 0; at < rawml.size(); at += o.text_record_size) {
      text.push_back(text_record(std::string_view(rawml).substr(at, o.text_record_size), 2));
    }
  }

  auto skel = simple_index({{1, 1}, {6, 2}}, skel_entries);
  if (o.empty_fragments) frag_entries.clear();
  // Every fragment names the same selector, at offset 0 of its CNCX record.
  auto frag = simple_index({{2, 1}, {3, 1}, {4, 1}, {6, 2}}, frag_entries);
  frag.cncx_records = {cncx_record({"P-//*[@aid='0']"}).first};
  // simple_index adds one data record even for no entries, so that one is removed to leave an
  // index with none.
  if (o.empty_fragments) frag.data_records.clear();
  auto [cncx, offsets] = cncx_record(labels);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const auto n = static_cast<std::uint32_t>(i);
    // Label, heading level 0 and the position: fragment and offset.
    ncx_entries.push_back(
        {std::to_string(i), {{3, {offsets[i]}}, {4, {0}}, {6, {o.first_sequence + n, 0}}}});
  }
  auto ncx = simple_index({{3, 1}, {4, 1}, {6, 2}}, ncx_entries);
  ncx.cncx_records = {cncx};

  std::vector<Bytes> rest = text;
  // The header goes in front at the end, so element k of rest becomes record k + 1. In the default
  // book two text records put the FDST at 3, then the indexes start at 4, 6 and 9.
  const auto fdst_index = static_cast<std::uint32_t>(rest.size() + 1);
  rest.push_back(fdst_record(
      {{0, static_cast<std::uint32_t>(flow0.size())},
       {static_cast<std::uint32_t>(flow0.size()), static_cast<std::uint32_t>(rawml.size())}}));
  auto append_index = [&](const IndexSpec& spec) {
    const auto at = static_cast<std::uint32_t>(rest.size() + 1);
    for (Bytes& r : index_records(spec)) rest.push_back(r);
    return at;
  };
  // Settings such as the encoding, name and EXTH come from the caller; the fields assigned below
  // override theirs.
  Record0 h = o.header;
  h.file_version = 8;
  h.compression = 2;
  h.text_length = static_cast<std::uint32_t>(rawml.size());
  h.text_record_count = static_cast<std::uint16_t>(text.size());
  h.extra_flags = 3;
  h.fdst_index = fdst_index;
  h.fdst_count = 2;
  // Each call appends records and returns the number of the first, so the order of these three
  // calls fixes the layout.
  h.skeleton_index = append_index(skel);
  h.fragment_index = append_index(frag);
  h.ncx_index = append_index(ncx);
  std::vector<Bytes> records{mobi_record0(h)};
  records.insert(records.end(), rest.begin(), rest.end());
  return records;
}

}  // namespace bq::formats::mobi::testing
