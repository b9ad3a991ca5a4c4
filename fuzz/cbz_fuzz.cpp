// libFuzzer entry: a comic archive's page list and ComicInfo.xml. A ZIP
// input is read as a comic (pages in reading order, metadata, the cover);
// any other input is given to the ComicInfo readers and, line by line, to
// the page order. Nothing may crash; the pages come out in the order the
// comparison defines, and the order is a strict weak one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/archive/archive.h"
#include "formats/book_extractor/cover_image.h"
#include "formats/cbz/cbz_metadata.h"
#include "formats/cbz/cbz_pages.h"
#include "fuzz/fuzz_book_input.h"

namespace {

namespace cbz = bq::formats::cbz;
namespace ar = bq::formats::archive;

void check_order(const std::vector<std::string>& names) {
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (cbz::natural_path_order(names[i], names[i - 1])) std::abort();
  }
  for (const std::string& a : names) {
    if (cbz::natural_path_order(a, a)) std::abort();
  }
}

void read_comic(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
  if (auto index = ar::open_archive_bytes(bytes, bq::fuzz::small_book_limits(), true)) {
    if (auto pages = cbz::cbz_page_names(*index)) check_order(*pages);
  }
  static const bq::fuzz::ScratchFolder folder("bq-cbz-fuzz");
  const std::filesystem::path comic = folder.write("comic.cbz", data, size);
  (void)cbz::read_cbz_metadata(comic, std::string_view("Issue 01.cbz"));
  (void)cbz::list_cbz_images(comic, bq::formats::book_extractor::BookTextFormat::kCbz);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (bq::fuzz::is_zip_input(text)) {
    read_comic(data, size);
    return 0;
  }
  (void)cbz::read_comic_info_values(text);
  (void)bq::formats::book_extractor::comic_front_cover_index(text);
  std::vector<std::string> names;
  for (std::size_t start = 0; start < text.size() && names.size() < 64;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    names.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> small = names;
  cbz::sort_names_small(small);
  check_order(small);
  cbz::sort_names(names);
  check_order(names);
  if (names != small) std::abort();
  return 0;
}
