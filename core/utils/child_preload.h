// The libraries this process asks the dynamic loader to load first in the
// processes it starts (LD_PRELOAD), and the environment for a program that
// should not get them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bq {

// `current`, a preload list (names separated by spaces or colons), with each
// of `libraries` that is not in it yet added at its end, so what the user
// preloads stays first.
std::string preload_list_with(std::string_view current, std::span<const std::string> libraries);

// Adds `libraries` to this process's LD_PRELOAD, for the processes it starts
// from now on. The value from before the first call is kept for
// `environment_for_other_programs`. Changes the environment: call it before
// any other thread starts.
void preload_in_children(std::span<const std::string> libraries);

// LD_PRELOAD as this process was started with it; none when it was unset.
std::optional<std::string> preload_as_started();

// This process's environment ("NAME=value" entries) with LD_PRELOAD as it
// was started, for a program that is not one of the web engine's.
std::vector<std::string> environment_for_other_programs();

}  // namespace bq
