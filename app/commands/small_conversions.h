// Small pure conversions of the library commands: the model-service
// protocol name and the origin of a loopback sign-in redirect.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/domain/llm_config.h"

namespace bq::app::commands {

using domain::LlmProtocol;
using domain::parse_llm_protocol;

// "http://localhost:<port>" as written in `redirect` (port 1 to 65535, one
// leading "+" allowed), without its path; none for anything else.
std::optional<std::string> loopback_redirect_origin(std::string_view redirect);

}  // namespace bq::app::commands
