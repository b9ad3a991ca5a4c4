// Reading an FB2 file whole under a size bound, and the path forms its
// messages use.
#pragma once

#include "core/utils/files.h"

namespace bq::formats::fb2 {

using ::bq::display_path;
using ::bq::FileReadError;
using ::bq::read_file_bounded;

}  // namespace bq::formats::fb2
