// Copying a whole file into a new one, with the system's own error when it
// fails part-way: std::filesystem::copy_file reports a copy cut short (a
// full disk, a file size limit) as an input/output error and leaves the
// partial copy.
#pragma once

#include <filesystem>

#include "core/utils/error.h"

namespace bq {

// Creates `to`, which must not exist yet, with the bytes of the file
// `from`. Errors carry the system's errno (a full disk is ENOSPC); a copy
// that fails after creating `to` removes it again.
Status copy_new_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace bq
