// libFuzzer entry: the FB2 body conversion over arbitrary bytes must never
// crash. Each run converts into a fresh staging directory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/services/publication/fb2_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("bq-fb2-body-fuzz-" + std::to_string(::getpid()));
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::filesystem::create_directories(root / "sections", ec);
  std::filesystem::create_directories(root / "resources", ec);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)bq::publication::convert_fb2_body_text(bytes, root);
  return 0;
}
