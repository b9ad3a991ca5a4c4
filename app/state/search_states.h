// The full-text index as the commands reach it: the lazily opened index
// (opened on first use, never at start-up) and the book-deletion follow-up
// that works on it.
#pragma once

#include "app/ipc/app_handle.h"

namespace bq::app {

inline constexpr const char* kSearchIndexDirName = ".fulltext_index";

// Registers the LazySearchAdapter over `.fulltext_index` in the application
// data directory and the index-backed SearchDocumentRemover.
void register_search_states(AppHandle& app);

}  // namespace bq::app
