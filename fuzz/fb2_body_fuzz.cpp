// libFuzzer entry: the FB2 body conversion over arbitrary bytes must never
// crash. Each run converts into a fresh staging directory, which is removed
// when the fuzzer exits.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/services/publication/fb2_body.h"

namespace {

struct StagingRoot {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("bq-fb2-body-fuzz-" + std::to_string(::getpid()));
  ~StagingRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const StagingRoot staging;
  const std::filesystem::path& root = staging.path;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::filesystem::create_directories(root / "sections", ec);
  std::filesystem::create_directories(root / "resources", ec);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)bq::publication::convert_fb2_body_text(bytes, root);
  return 0;
}
