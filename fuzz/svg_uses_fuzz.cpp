// libFuzzer entry: the count of a document's `<use>` copies never crashes
// and never runs away, and a document it bounds keeps its length, only
// `<use>` elements blanked: every byte it changed is now a space. The
// input's first byte picks the bound, so that small bounds, which most
// inputs pass, are fuzzed too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/services/reader_resource/svg_uses.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint64_t bound = data[0] < 128 ? data[0] : bq::reader_resource::kMostUseCopies;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto bounded = bq::reader_resource::without_runaway_uses(text, bound);
  if (!bounded) return 0;
  if (bounded->size() != text.size()) std::abort();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((*bounded)[i] != text[i] && (*bounded)[i] != ' ') std::abort();
  }
  return 0;
}
