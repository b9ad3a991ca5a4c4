// Reading a whole book file into memory.
#pragma once

#include "core/utils/files.h"

namespace bq::formats::mobi {

using ::bq::read_file_bytes;

}  // namespace bq::formats::mobi
