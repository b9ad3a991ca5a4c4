// The context records of AI requests, under the names the AI code uses.
// They are plain records shared with the library's conversation store, so
// they live with the other shared records.
#pragma once

#include "core/domain/context_segments.h"

namespace bq::ai {

using domain::AskBookContextKind;
using domain::AskBookContextSegment;
using domain::ReaderTranslateSectionBlockInput;

}  // namespace bq::ai
