// Small pure conversions of the library commands: the model-service
// protocol name and the origin of a loopback sign-in redirect.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bq::app::commands {

enum class LlmProtocol { kOpenai, kAnthropic, kGoogle };

// Trimmed and ASCII-lowered "openai", "anthropic" or "google"; none otherwise.
std::optional<LlmProtocol> parse_llm_protocol(std::string_view text);

// "http://localhost:<port>" as written in `redirect` (port 1 to 65535, one
// leading "+" allowed), without its path; none for anything else.
std::optional<std::string> loopback_redirect_origin(std::string_view redirect);

}  // namespace bq::app::commands
