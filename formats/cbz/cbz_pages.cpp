/*
 * Finds the page images of a comic zip and puts names in natural order. cbz_page_names filters and
 * sorts the names, while list_cbz_images opens an archive itself and reports just a count; the two
 * test for images differently, one through is_image_path and the other through kPageExtensions.
 * The order exists in two forms that must cut names alike: natural_sort_key builds the runs as
 * strings, and natural_path_order, which the sorts use, walks them in place.
 */
#include "formats/cbz/cbz_pages.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "core/utils/extensions.h"
#include "formats/book_extractor/cover_image.h"
#include "formats/text/unicode.h"

namespace bq::formats::cbz {
namespace {

// Also printed, in this order, in the error for an archive with no pages.
constexpr std::array<std::string_view, 9> kPageExtensions = {"jpg",  "jpeg", "png", "gif", "bmp",
                                                             "webp", "svg",  "jxl", "avif"};

bool is_page_image_name(std::string_view name) {
  const auto ext = file_extension(name);
  if (!ext) return false;
  return std::any_of(kPageExtensions.begin(), kPageExtensions.end(),
                     [&](std::string_view e) { return text::ascii_iequals(*ext, e); });
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Cuts the lowercased name at slashes and each segment into runs of digits and of other
// characters: "Vol 02/p10.jpg" becomes {"vol ", "2"} and {"p", "10", ".jpg"}. An empty segment
// still adds an empty list, so "a/" has two segments and "" has one.
NaturalSortKey natural_sort_key(std::string_view name) {
  const std::string lower = text::ascii_lower(name);
  NaturalSortKey key;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = lower.find('/', start);
    const std::string_view segment = std::string_view(lower).substr(
        start, slash == std::string::npos ? std::string::npos : slash - start);
    std::vector<NaturalRun> runs;
    for (std::size_t i = 0; i < segment.size();) {
      const bool digits = is_ascii_digit(segment[i]);
      std::size_t j = i;
      while (j < segment.size() && is_ascii_digit(segment[j]) == digits) ++j;
      std::string run(segment.substr(i, j - i));
      if (digits) {
        // Without leading zeros the digit count can stand for size: "002" becomes "2". All zeros
        // become a single "0", so the run isn't empty.
        const std::size_t nz = run.find_first_not_of('0');
        run = nz == std::string::npos ? "0" : run.substr(nz);
      }
      runs.push_back({digits, std::move(run)});
      i = j;
    }
    key.push_back(std::move(runs));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return key;
}

namespace {

// The runs of a name's segments read in place, as natural_sort_key cuts
// them: a comparison builds no key, which for a name of thousands of runs
// was thousands of strings per comparison.
struct RunReader {
  std::string_view name;
  // Between calls this rests on the start of a run, on a slash or at the end of the name. next
  // doesn't cross a slash, so the caller has to step over it with next_segment.
  std::size_t pos = 0;
  bool digits = false;
  std::string_view run;  // as written; digits without their leading zeros

  bool at_segment_end() const { return pos == name.size() || name[pos] == '/'; }
  // The next run of the segment; false at its end.
  bool next() {
    if (at_segment_end()) return false;
    const std::size_t start = pos;
    digits = is_ascii_digit(name[pos]);
    while (!at_segment_end() && is_ascii_digit(name[pos]) == digits) ++pos;
    run = name.substr(start, pos - start);
    if (digits) {
      const std::size_t nz = run.find_first_not_of('0');
      // The last zero is taken from the name itself, so run stays a view into it.
      run = nz == std::string_view::npos ? run.substr(run.size() - 1) : run.substr(nz);
    }
    return true;
  }
  // Past the rest of the segment and its slash; false after the last one.
  bool next_segment() {
    while (!at_segment_end()) ++pos;
    if (pos == name.size()) return false;
    ++pos;
    return true;
  }
};

// <0, 0, >0 as the runs' keys compare, ASCII case ignored: digits by their
// count first, then as std::string_view::compare, a proper prefix smaller.
int compare_read_runs(const RunReader& a, const RunReader& b) {
  // Comparing digit counts first orders long numbers without converting them, so nothing can
  // overflow: a run of 20 nines is smaller than a 1 with 20 zeros.
  if (a.digits && b.digits && a.run.size() != b.run.size()) {
    return a.run.size() < b.run.size() ? -1 : 1;
  }
  const std::size_t n = std::min(a.run.size(), b.run.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Bytes are compared unsigned, so those from 0x80 up sort after ASCII.
    const auto ca = static_cast<unsigned char>(ascii_lower(a.run[i]));
    const auto cb = static_cast<unsigned char>(ascii_lower(b.run[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.run.size() == b.run.size()) return 0;
  return a.run.size() < b.run.size() ? -1 : 1;
}

}  // namespace

bool natural_path_order(std::string_view a, std::string_view b) {
  RunReader ra{a}, rb{b};
  for (;;) {
    for (;;) {
      // Both readers advance before the comparison, which keeps them on the same run. For
      // "page2.jpg" and "page10.jpg" the runs "page" tie, then "2" has one digit and "10" has two,
      // so the first name is less.
      const bool more_a = ra.next();
      const bool more_b = rb.next();
      if (more_a != more_b) return more_b;  // the segment of fewer runs first
      if (!more_a) break;
      if (const int c = compare_read_runs(ra, rb); c != 0) return c < 0;
    }
    const bool more_a = ra.next_segment();
    const bool more_b = rb.next_segment();
    if (more_a != more_b) return more_b;  // the name of fewer segments first
    if (!more_a) break;
  }
  // Reached when the names differ at most in case or leading zeros. The raw bytes then put "a01"
  // before "a1", and equal names give false, as a sort's comparison must.
  return a < b;
}

void sort_names_small(std::vector<std::string>& names) {
  for (std::size_t i = 1; i < names.size(); ++i) {
    std::size_t j = i;
    // Swapping on a strict "less" leaves equal names in the order they came.
    while (j > 0 && natural_path_order(names[j], names[j - 1])) {
      std::swap(names[j], names[j - 1]);
      --j;
    }
  }
}

void sort_names(std::vector<std::string>& names) {
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return natural_path_order(a, b);
  });
}

Result<std::vector<std::string>> cbz_page_names(const archive::ArchiveIndex& index) {
  std::vector<std::string> names;
  for (const archive::ArchiveEntry& entry : index.entries()) {
    // Entries that aren't images are passed over before the decode check, so a broken one among
    // them doesn't fail the listing.
    if (entry.is_directory || !book_extractor::is_image_path(entry.name)) continue;
    if (entry.decode_error) {
      return fail(archive::entry_error(*entry.decode_error, archive::kPhaseMaterialize,
                                       entry.raw_name, "ZIP entry cannot be decoded")
                      .with_code_prefix());
    }
    names.push_back(entry.name);
  }
  // Both sorts give the same order, so this limit affects cost alone.
  if (names.size() <= 20) {
    sort_names_small(names);
  } else {
    sort_names(names);
  }
  return names;
}

Result<book_extractor::ExtractedBookText> list_cbz_images(const std::filesystem::path& path,
                                                          book_extractor::BookTextFormat format) {
  const auto start = std::chrono::steady_clock::now();
  auto index = archive::open_archive(path, archive::kDefaultArchiveLimits, /*book_mode=*/true);
  if (!index) {
    return fail(index.error().with_code_prefix().context(
        fmt::format("cannot open CBZ zip {}", text::utf8_lossy(path.string()))));
  }
  std::uint64_t pages = 0;
  for (const archive::ArchiveEntry& entry : index->entries()) {
    if (entry.is_directory || !is_page_image_name(entry.name)) continue;
    // One undecodable page fails the whole call, even after other pages have been counted.
    if (auto undecodable = archive::entry_decode_error(entry))
      return fail(undecodable->with_code_prefix());
    ++pages;
  }
  if (pages == 0) {
    return fail(fmt::format("CBZ contains no supported image entries; supported extensions: {}",
                            fmt::join(kPageExtensions, ", ")));
  }
  book_extractor::ExtractedBookText out;
  out.extractor = std::string(kCbzExtractorLabel);
  out.format = format;
  out.notes.push_back(
      fmt::format("CBZ contains {} supported {}; OCR is not performed, so extracted text is empty",
                  pages, pages == 1 ? "image page" : "image pages"));
  out.elapsed_ms = book_extractor::elapsed_ms_since(start);
  return out;
}

}  // namespace bq::formats::cbz
