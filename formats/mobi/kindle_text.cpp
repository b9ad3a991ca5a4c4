#include "formats/mobi/kindle_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>

#include "formats/book_extractor/book_file.h"
#include "formats/mobi/huff_cdic.h"
#include "formats/mobi/kf8_index.h"
#include "formats/mobi/kindle_header.h"
#include "formats/mobi/kindle_routines.h"
#include "formats/mobi/palmdoc.h"
#include "formats/text/segments.h"
#include "formats/text/unicode.h"

namespace bq::formats::mobi {
namespace {

using book_extractor::ExtractedBookText;
using book_extractor::ExtractedTextChunk;

constexpr std::string_view kFlowNote =
    "Kindle KF8 SKEL/FRAG records were unavailable; native extraction used FDST flow sections "
    "with section-index navigation only.";

// Rebuilt parts and flow sections may overlap in a hostile file; their total
// is held to the rawml limit, which a well-formed book never exceeds.
constexpr std::uint64_t kSectionBytesLimit = kRawmlLimit;
constexpr std::string_view kSectionLimitMessage =
    "Kindle section text exceeds the configured limit";
// The most bytes that inserting fragments may move along in all (the
// reader holds its parts to the same): fragments inserted early in a large
// part would otherwise move the part again and again.
constexpr std::uint64_t kMovedBytesLimit = std::uint64_t{1} << 30;

std::string section_text(ByteSpan bytes, std::uint32_t encoding) {
  return collapse_whitespace(kindle_html_to_text(decode_mobi_text(encoding, bytes)));
}

KindleSection make_section(std::string text, std::uint32_t index) {
  KindleSection section;
  section.source_snapshot = book_extractor::chunk_source_snapshot(text);
  section.text = std::move(text);
  section.section_index = index;
  return section;
}

Result<std::uint32_t> tag_value(const KindleIndexEntry& entry, std::uint8_t tag,
                                std::size_t value_index) {
  const auto* values = entry.tag(tag);
  if (!values || values->size() <= value_index) {
    return fail(fmt::format("INDX tag {}[{}] missing", tag, value_index));
  }
  return (*values)[value_index];
}

Result<std::uint64_t> parse_insert_label(std::string_view label) {
  std::string_view digits = label;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  std::uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, ec] = std::from_chars(digits.data(), end, value);
  const char* cause = nullptr;
  if (digits.empty()) {
    cause = "cannot parse integer from empty string";
  } else if (ec == std::errc::result_out_of_range) {
    cause = "number too large to fit in target type";
  } else if (ec != std::errc() || stop != end) {
    cause = "invalid digit found in string";
  }
  if (cause) return fail(Error(cause).context(fmt::format("invalid FRAG insert label {}", label)));
  return value;
}

Result<std::vector<std::uint8_t>> decompress_text(const KindleHeaderContext& ctx) {
  const MobiHeader& h = ctx.header;
  const std::uint64_t first = ctx.header_record + 1;
  const std::uint64_t last_end = first + h.text_record_count;  // one past the last text record
  if (last_end > ctx.records.size()) return fail("text record range is out of bounds");

  std::optional<HuffDecoder> huff;
  if (h.compression == kCompressionHuffCdic) {
    const std::uint64_t start = ctx.header_record + h.huff_record_offset;
    const std::uint64_t end = start + h.huff_record_count;
    if (end > ctx.records.size()) return fail("HUFF record range is out of bounds");
    std::vector<std::vector<std::uint8_t>> held;
    std::uint64_t held_bytes = 0;
    for (std::uint64_t i = start; i < end; ++i) {
      held_bytes += ctx.records[i].length;
      if (held_bytes > kMaxHeldRecordBytes) {
        return fail(mobi_error(kLimitExceeded, "HUFF records exceed the configured limit")
                        .with_code_prefix());
      }
      held.push_back(BQ_TRY(ctx.record(i)));
    }
    const std::vector<ByteSpan> records(held.begin(), held.end());
    auto decoder = build_huff_decoder(records);
    if (!decoder) return fail(decoder.error().with_code_prefix());
    huff = std::move(*decoder);
  } else if (h.compression != kCompressionNone && h.compression != kCompressionPalmDoc) {
    return fail(fmt::format("unsupported Kindle compression type {}", h.compression));
  }

  std::vector<std::uint8_t> rawml;
  rawml.reserve(std::min<std::uint64_t>(h.text_length, kRawmlLimit));
  for (std::uint64_t i = first; i < last_end; ++i) {
    // One text record at a time: the compressed text is never held whole.
    const std::vector<std::uint8_t> record = BQ_TRY(ctx.record(i));
    auto text = strip_trailing_entries(record, h.trailing_flags);
    if (!text) return fail(text.error().with_code_prefix());
    const std::uint64_t budget = rawml.size() >= kRawmlLimit ? 0 : kRawmlLimit - rawml.size();
    if (h.compression == kCompressionNone) {
      rawml.insert(rawml.end(), text->begin(), text->end());
    } else {
      auto out = huff ? decompress_huff(*huff, *text, budget) : decompress_palmdoc(*text, budget);
      if (!out) return fail(out.error().with_code_prefix());
      rawml.insert(rawml.end(), out->begin(), out->end());
    }
    if (rawml.size() > kRawmlLimit) return fail("rawml output exceeds the configured limit");
  }
  return rawml;
}

// The book's parts rebuilt from the skeletons and their fragments.
Result<std::vector<KindleSection>> rebuild_kf8_parts(
    ByteSpan flow, const KindleIndex& skeletons, const KindleIndex& fragments,
    const std::map<std::uint64_t, std::string>& labels, std::uint32_t encoding) {
  std::vector<KindleSection> sections;
  std::size_t cursor = 0;
  std::uint64_t base = 0;
  std::uint64_t total = 0;
  std::uint64_t moved = 0;
  for (std::size_t i = 0; i < skeletons.entries.size(); ++i) {
    const KindleIndexEntry& skel = skeletons.entries[i];
    const std::uint64_t fragment_count = BQ_TRY(tag_value(skel, 1, 0));
    const std::uint64_t skel_start = BQ_TRY(tag_value(skel, 6, 0));
    const std::uint64_t skel_length = BQ_TRY(tag_value(skel, 6, 1));
    if (skel_start + skel_length > flow.size()) return fail("SKEL part out of XHTML flow bounds");
    std::vector<std::uint8_t> part(flow.begin() + skel_start,
                                   flow.begin() + skel_start + skel_length);
    std::optional<std::uint32_t> fid;
    for (std::uint64_t f = 0; f < fragment_count; ++f) {
      if (cursor >= fragments.entries.size()) return fail("FRAG entry missing for SKEL part");
      const KindleIndexEntry& frag = fragments.entries[cursor];
      const std::uint64_t insert = BQ_TRY(parse_insert_label(frag.label));
      if (insert < base) return fail("FRAG insert position before current SKEL part");
      if (BQ_TRY(tag_value(frag, 3, 0)) != i)
        return fail("FRAG file number does not match SKEL part");
      if (!fid) {
        if (const auto* seq = frag.tag(4); seq && !seq->empty()) fid = seq->front();
      }
      const std::uint64_t data_start = BQ_TRY(tag_value(frag, 6, 0));
      const std::uint64_t data_length = BQ_TRY(tag_value(frag, 6, 1));
      const std::uint64_t at = skel_start + skel_length + data_start;
      if (at > flow.size() || data_length > flow.size() - at) {
        return fail("FRAG data out of XHTML flow bounds");
      }
      if (total + part.size() + data_length > kSectionBytesLimit) {
        return fail(std::string(kSectionLimitMessage));
      }
      const std::uint64_t where = std::min<std::uint64_t>(insert - base, part.size());
      moved += part.size() - where;
      if (moved > kMovedBytesLimit) return fail(std::string(kSectionLimitMessage));
      part.insert(part.begin() + where, flow.begin() + at, flow.begin() + at + data_length);
      ++cursor;
    }
    total += part.size();
    if (total > kSectionBytesLimit) return fail(std::string(kSectionLimitMessage));
    KindleSection section =
        make_section(section_text(part, encoding), static_cast<std::uint32_t>(i));
    if (fid) section.href = kindle_position_id(*fid, 0);
    if (auto label = labels.find(i); label != labels.end()) section.chapter_label = label->second;
    sections.push_back(std::move(section));
    base += part.size();
  }
  return sections;
}

Result<std::vector<KindleSection>> flow_sections(ByteSpan rawml,
                                                 const std::vector<ByteRange>& flows,
                                                 std::uint32_t encoding) {
  std::vector<KindleSection> sections;
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < flows.size(); ++k) {
    total += flows[k].end - flows[k].start;
    if (total > kSectionBytesLimit) return fail(std::string(kSectionLimitMessage));
    const ByteSpan bytes = rawml.subspan(flows[k].start, flows[k].end - flows[k].start);
    sections.push_back(make_section(section_text(bytes, encoding), static_cast<std::uint32_t>(k)));
  }
  return sections;
}

bool ascii_prefix_iequals(ByteSpan bytes, std::size_t pos, std::string_view word) {
  if (pos > bytes.size() || bytes.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    std::uint8_t c = bytes[pos + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c - 'A' + 'a');
    if (c != static_cast<std::uint8_t>(word[i])) return false;
  }
  return true;
}

struct SectionChoice {
  std::vector<KindleSection> sections;
  std::string_view kind;
  std::vector<std::string> notes;
};

Result<SectionChoice> choose_sections(const KindleHeaderContext& ctx, ByteSpan rawml) {
  const MobiHeader& h = ctx.header;
  if (h.skeleton_index && h.fragment_index) {
    const auto fdst = BQ_TRY(read_fdst_sections(ctx, rawml.size()));
    if (fdst) {
      const KindleIndex skeletons = BQ_TRY(read_kf8_index(ctx, *h.skeleton_index));
      const KindleIndex fragments = BQ_TRY(read_kf8_index(ctx, *h.fragment_index));
      if (!skeletons.entries.empty() && !fragments.entries.empty()) {
        auto labels = build_kf8_navigation_labels(ctx, fragments.entries);
        const ByteRange xhtml = fdst->front();
        auto parts = BQ_TRY(rebuild_kf8_parts(
            rawml.subspan(xhtml.start, xhtml.end - xhtml.start), skeletons, fragments,
            labels ? *labels : std::map<std::uint64_t, std::string>{}, h.text_encoding));
        return SectionChoice{std::move(parts), kSourceKf8SkelFrag, {}};
      }
    }
  }
  const auto fdst = BQ_TRY(read_fdst_sections(ctx, rawml.size()));
  if (fdst) {
    auto sections = BQ_TRY(flow_sections(rawml, *fdst, h.text_encoding));
    return SectionChoice{std::move(sections), kSourceKf8Fdst, {std::string(kFlowNote)}};
  }
  return SectionChoice{split_mobi6_pagebreaks(rawml, h.text_encoding), kSourceMobi6PageBreak, {}};
}

// The KF8 header of a combined file, when record 0 names a valid boundary.
Result<std::optional<std::uint64_t>> kf8_header_record(const KindleHeaderContext& ctx) {
  const MobiHeader& h = ctx.header;
  const std::vector<std::uint8_t> record0 = BQ_TRY(ctx.record(0));
  const std::uint64_t exth_at = std::uint64_t{h.header_length} + 16;
  if (!(h.exth_flags & kExthFlag) || record0.size() < std::uint64_t{h.header_length} + 28 ||
      !has_magic(record0, exth_at, "EXTH")) {
    return std::nullopt;
  }
  const auto boundary = find_kf8_boundary(ByteSpan(record0).subspan(exth_at));
  if (!boundary || !*boundary) return std::nullopt;
  const std::uint64_t u = **boundary;
  if (u < 1 || u >= ctx.records.size()) return std::nullopt;
  const std::vector<std::uint8_t> before = BQ_TRY(ctx.record(u - 1));
  if (before.size() < 8 || !has_magic(before, 0, "BOUNDARY")) return std::nullopt;
  const std::vector<std::uint8_t> kf8 = BQ_TRY(ctx.record(u));
  if (kf8.size() <= 19 || !has_magic(kf8, 16, "MOBI")) return std::nullopt;
  return u;
}

Result<ExtractedBookText> extract(archive::ArchiveSource file,
                                  std::chrono::steady_clock::time_point started) {
  auto records = read_palmdb_records(file, file.length());
  if (!records) return fail(records.error().with_code_prefix());
  KindleHeaderContext ctx = BQ_TRY(read_kindle_header(std::move(file), std::move(*records), 0));
  if (const auto kf8 = BQ_TRY(kf8_header_record(ctx))) {
    ctx = BQ_TRY(read_kindle_header(ctx.file, std::move(ctx.records), *kf8));
  }
  if (ctx.header.encryption_type != 0) return fail("encrypted Kindle file is not supported");

  const std::vector<std::uint8_t> rawml = BQ_TRY(decompress_text(ctx));
  SectionChoice choice = BQ_TRY(choose_sections(ctx, rawml));

  std::vector<KindleSection> kept;
  std::uint64_t searchable = 0;
  for (KindleSection& section : choice.sections) {
    if (text::trim_unicode_whitespace(section.text).empty()) continue;
    searchable += book_extractor::count_searchable_chars(section.text);
    kept.push_back(std::move(section));
  }

  ExtractedBookText out;
  out.extractor = std::string(kKindleExtractorLabel);
  out.format = book_extractor::BookTextFormat::kMobi;
  out.searchable_chars = searchable;
  out.notes = std::move(choice.notes);
  out.notes.push_back(fmt::format("Kindle native extraction used {} sections from MOBI version {}.",
                                  choice.kind, ctx.header.file_version));
  out.chunks = build_kindle_chunks(kept, choice.kind, ctx.header.file_version);
  out.elapsed_ms = book_extractor::elapsed_ms_since(started);
  return out;
}

}  // namespace

Result<ExtractedBookText> extract_kindle_text(const std::filesystem::path& path) {
  const auto started = std::chrono::steady_clock::now();
  auto file = book_extractor::open_book_file(path);
  if (!file) {
    return fail(std::move(file).error().context(
        fmt::format("cannot read Kindle file {}", utf8_lossy(path.string()))));
  }
  return extract(std::move(*file), started);
}

Result<ExtractedBookText> extract_kindle_text_from_bytes(ByteSpan bytes) {
  return extract(book_extractor::book_bytes_source(bytes), std::chrono::steady_clock::now());
}

std::vector<KindleSection> split_mobi6_pagebreaks(ByteSpan rawml, std::uint32_t text_encoding) {
  std::vector<std::size_t> positions{0};
  std::size_t pos = 0;
  while (pos < rawml.size()) {
    if (rawml[pos] != '<') {
      ++pos;
      continue;
    }
    const auto close = std::find(rawml.begin() + pos + 1, rawml.end(), '>');
    if (close == rawml.end()) break;
    std::size_t name = pos + 1;
    while (name < rawml.size() &&
           (rawml[name] == ' ' || rawml[name] == '\t' || rawml[name] == '\n' ||
            rawml[name] == '\f' || rawml[name] == '\r')) {
      ++name;
    }
    if (ascii_prefix_iequals(rawml, name, "mbp:")) name += 4;
    if (ascii_prefix_iequals(rawml, name, "pagebreak")) positions.push_back(pos);
    pos = static_cast<std::size_t>(close - rawml.begin()) + 1;
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());

  std::vector<KindleSection> sections;
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const std::size_t start = positions[k];
    const std::size_t end = k + 1 < positions.size() ? positions[k + 1] : rawml.size();
    KindleSection section =
        make_section(section_text(rawml.subspan(start, end - start), text_encoding),
                     static_cast<std::uint32_t>(k));
    section.href = fmt::format("filepos:{}", start);
    sections.push_back(std::move(section));
  }
  return sections;
}

std::vector<ExtractedTextChunk> build_kindle_chunks(const std::vector<KindleSection>& sections,
                                                    std::string_view source_kind,
                                                    std::uint32_t mobi_version) {
  std::vector<ExtractedTextChunk> chunks;
  const std::vector<book_extractor::LocatorExtra> extra = {
      {"source_kind", std::string(source_kind)},
      {"mobi_version", static_cast<std::int64_t>(mobi_version)}};
  for (const KindleSection& section : sections) {
    const std::vector<std::string> segments = text::split_text_segments(section.text);
    for (std::size_t k = 0; k < segments.size(); ++k) {
      ExtractedTextChunk chunk;
      chunk.text = segments[k];
      chunk.href = section.href;
      chunk.chapter_label = book_extractor::chunk_chapter_label(section.chapter_label);
      chunk.section_index = section.section_index;
      chunk.chunk_index = static_cast<std::uint32_t>(k);
      chunk.source_snapshot = book_extractor::chunk_source_snapshot(chunk.text);
      if (!chunk.source_snapshot) chunk.source_snapshot = section.source_snapshot;
      chunk.locator_json = book_extractor::chunk_locator_json("foliate", chunk, extra);
      chunks.push_back(std::move(chunk));
    }
  }
  return chunks;
}

}  // namespace bq::formats::mobi
