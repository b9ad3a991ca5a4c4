// How much of an answer the two drive request layers hold in memory. A
// metadata or listing answer is a few kilobytes to a few megabytes; the
// bound keeps a broken or hostile server from making the program read and
// parse an answer of any size. An error answer is only searched for its
// code, so far less of it is read.
#pragma once

#include <cstddef>

namespace bq::sync::drive_common {

inline constexpr std::size_t kJsonAnswerLimit = std::size_t{64} << 20;
inline constexpr std::size_t kErrorAnswerLimit = std::size_t{64} << 10;

}  // namespace bq::sync::drive_common
