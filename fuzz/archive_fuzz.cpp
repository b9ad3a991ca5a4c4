// libFuzzer entry: opens the input in both modes under small limits and
// materialises every entry. Built only with -DBQ_FUZZ=ON and clang.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/archive/archive.h"

namespace ar = bq::formats::archive;

// Both passes share one copy of the input. Results are discarded, since a refused archive or entry
// is an ordinary outcome and only a crash counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
  ar::ArchiveLimits limits;
  limits.max_source_bytes = 1 << 20;
  limits.max_central_directory_bytes = 1 << 16;
  limits.max_entries = 256;
  limits.max_entry_name_bytes = 1024;
  limits.max_entry_output_bytes = 1 << 20;
  // 4 MiB, four times the entry bound, so a single entry within its own bound cannot reach it.
  limits.max_total_output_bytes = 4 << 20;
  limits.ratio_check_threshold_bytes = 1 << 16;
  limits.max_compression_ratio = 100;
  for (bool book_mode : {true, false}) {
    auto index = ar::open_archive_bytes(bytes, limits, book_mode);
    // An input refused in one mode is still tried in the other, hence no early return.
    if (!index) continue;
    for (const ar::ArchiveEntry& entry : index->entries()) {
      (void)ar::find_entry_by_name(*index, entry.name);
      (void)ar::materialize_entry(*index, entry.index);
      (void)ar::materialize_entry_cancellable(*index, entry.index, nullptr, nullptr);
    }
  }
  return 0;
}
