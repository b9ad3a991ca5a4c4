// The headers most of the program's files include, precompiled once for a
// build without the tests (cmake/bq_user_build.cmake).
#pragma once
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/db/connection.h"
#include "core/json/record.h"
#include "core/utils/error.h"
#include "core/utils/text.h"
