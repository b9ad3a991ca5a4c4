// The reset of the account's remote log is FileBackedV3Store::reset_remote_log
// (remote_reset.cpp): every object under Brindlequay/v3 is deleted and the
// engine's local view returns to that of a device that never loaded
// anything. This header only names the root it clears.
#pragma once

#include <string_view>

namespace bq::sync::engine {

inline constexpr std::string_view kRemoteLogRoot = "Brindlequay/v3";

}  // namespace bq::sync::engine
