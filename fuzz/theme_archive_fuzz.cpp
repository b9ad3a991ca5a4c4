// libFuzzer entry: reads the input as a theme package (archive, manifest,
// stylesheets and assets) and, as text, through the stylesheet guard and
// the typography scan. Built only with -DBQ_FUZZ=ON and clang.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/services/theme_packages/package_archive.h"
#include "core/services/theme_packages/stylesheet_guard.h"
#include "core/services/theme_packages/typography_scan.h"

namespace tp = bq::theme_packages;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)tp::read_theme_package_zip(bytes);
  const std::set<std::string> declared = {"assets/a.png", "assets/b.woff2"};
  (void)tp::validate_theme_stylesheet(bytes, declared);
  std::set<std::string> owned;
  (void)tp::collect_css_owned_typography(bytes, owned);
  return 0;
}
