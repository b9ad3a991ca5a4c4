// libFuzzer entry: WWW-Authenticate values of a catalogue's 401 split into
// challenges and answered, one header value per line of the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/online_library/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> values;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    values.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const auto challenges = bq::online_library::split_authenticate_challenges(values);
  auto value = bq::online_library::authorization_for_challenges(challenges, "/opds?q=1", "reader",
                                                                "pw", "0a4f113b");
  if (value && value->find('\n') != std::string::npos) __builtin_trap();
  return 0;
}
