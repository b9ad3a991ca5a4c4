// What this build was made with for the feedback and update services: their
// base addresses (build settings, empty until the owner gives the real
// ones) and the processor architecture the program was compiled for.
#pragma once

#include <string_view>

namespace bq::diagnostics {

// What a feature answers while its base address is empty.
inline constexpr std::string_view kNotConfiguredInThisBuild = "not configured in this build";

// The feedback service's base address (scheme, host, optional port); empty
// when this build has none.
std::string_view feedback_base_url();
// The update service's base address, ending in "/app-updates/v1/"; empty
// when this build has none.
std::string_view update_base_url();

// The architecture this program was compiled for, as package names write
// it: "x86_64", "aarch64", ...
std::string_view build_architecture();

}  // namespace bq::diagnostics
