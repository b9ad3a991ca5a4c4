// Whether a list of change previews can be applied, exactly as previewed, to
// the library as it stands: every change is compared with a fresh snapshot
// and with the other changes of the list. Reads nothing else, writes nothing.
#pragma once

#include <vector>

#include "core/services/library_organize/change_preview.h"
#include "core/services/library_organize/library_snapshot.h"

namespace bq::library_organize {

// Titles are held to 300 characters, the limit of the metadata tool that
// applies them, so a confirmed preview cannot fail whole in the tool.
inline constexpr size_t kMaxTitleChars = 300;

// Nothing, or the message of the first stale or conflicting change.
Status check_library_organize_preview(const LibraryOrganizeSnapshot& snapshot,
                                      const std::vector<LibraryOrganizeChangePreview>& changes);

}  // namespace bq::library_organize
