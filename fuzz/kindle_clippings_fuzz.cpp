// libFuzzer entry: the clippings parser and the grouping over arbitrary
// text must never crash, and every clipping it gives has a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/services/clippings/kindle_clippings.h"
#include "core/services/clippings/kindle_matching.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cl = bq::clippings;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto clippings = cl::parse_kindle_clippings(text);
  if (!clippings) return 0;
  for (const auto& c : *clippings) {
    if (c.text.empty() || c.external_id.size() != 35) std::abort();
    (void)cl::format_kindle_location_label(c.page, c.location_start, c.location_end);
  }
  (void)cl::group_kindle_clippings(std::move(*clippings));
  return 0;
}
