// libFuzzer entry: a SMIL document, a package document's metadata, or a
// whole narrated book (an input that is a ZIP archive) never crashes the
// narration reader, and what it reads keeps its promises: every clip ends
// after it begins, every escape lands inside the document, and what is kept
// stays inside the limits of the book, each epub:type token and each SMIL
// document kept once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "formats/archive/archive.h"
#include "formats/epub/media_overlay.h"

namespace {

namespace epub = bq::formats::epub;
namespace ar = bq::formats::archive;

// The narration of the book in `data`, and what it must hold to.
void read_book(const std::uint8_t* data, std::size_t size, const epub::MediaOverlayLimits& limits) {
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
  ar::ArchiveLimits archive_limits;
  archive_limits.max_source_bytes = 1 << 20;
  archive_limits.max_entries = 256;
  archive_limits.max_entry_output_bytes = 1 << 20;
  archive_limits.max_total_output_bytes = 4 << 20;
  auto index = ar::open_archive_bytes(bytes, archive_limits, true);
  if (!index) return;
  auto overlays = epub::read_epub_media_overlays(*index, limits);
  if (!overlays) return;
  if (overlays->refused && !overlays->documents.empty()) std::abort();
  std::size_t phrases = 0;
  std::set<std::string> smils;
  for (const epub::MediaOverlayDocument& doc : overlays->documents) {
    phrases += doc.phrases.size();
    if (!smils.insert(doc.smil).second) std::abort();
  }
  if (phrases > limits.max_phrases) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  epub::MediaOverlayLimits limits;
  limits.max_bytes = 1 << 20;
  limits.max_depth = 32;
  limits.max_phrases = 1000;
  limits.max_types = 1000;
  limits.max_reply_bytes = 1 << 18;
  limits.max_read_bytes = 1 << 21;
  if (text.starts_with("PK\x03\x04")) {
    read_book(data, size, limits);
    return 0;
  }
  epub::MediaOverlayUsage usage;
  if (auto smil = epub::parse_smil(text, "OEBPS/smil/a.smil", limits, usage)) {
    const auto& phrases = smil->phrases;
    if (phrases.size() > limits.max_phrases || usage.reply_bytes > limits.max_reply_bytes ||
        usage.types > limits.max_types) {
      std::abort();
    }
    std::size_t kept_types = 0;
    for (const epub::MediaOverlayPhrase& p : phrases) {
      if (p.clip_begin < 0 || (p.clip_end && *p.clip_end <= p.clip_begin)) std::abort();
      if (p.escape_to && *p.escape_to > phrases.size()) std::abort();
      if (p.sequence && *p.sequence >= smil->sequences.size()) std::abort();
      kept_types += p.types.size();
    }
    // Each sequence names an earlier one, and every token is kept once.
    for (std::size_t i = 0; i < smil->sequences.size(); ++i) {
      if (smil->sequences[i].parent && *smil->sequences[i].parent >= i) std::abort();
      kept_types += smil->sequences[i].types.size();
    }
    if (kept_types > usage.types) std::abort();
  }
  const epub::EpubMediaMetadata meta = epub::parse_epub_media_metadata(text);
  if (meta.duration && *meta.duration < 0) std::abort();
  if (auto seconds = epub::parse_smil_clock(text.substr(0, 64)); seconds && *seconds < 0) {
    std::abort();
  }
  return 0;
}
