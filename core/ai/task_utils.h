// Small pieces the AI tasks share: the prompt overrides the user stored,
// the rule that picks a request's prompt locale, and the normalisation of
// context segments.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/ai/context_segments.h"
#include "core/ai/prompt_blocks.h"
#include "core/db/connection.h"
#include "core/services/settings/settings_store.h"
#include "core/utils/error.h"

namespace bq::ai {

// Every kind's trimmed, non-blank override; a read that fails counts as
// no override.
PromptOverrides load_prompt_overrides(db::Connection& conn);

// The interface language of the settings wins over the locale the front end
// sent; when neither names a prompt locale the prompts are in English, as
// the interface is.
void apply_prompt_locale(const settings::SettingsStore& store, std::optional<std::string>& locale);

// The segments with text, trimmed, their blank optional texts removed; or
// "missing note genius context" when none has text.
Result<std::vector<AskBookContextSegment>> collect_context_segments(
    const std::vector<AskBookContextSegment>& segments);

// True when the context is one to three located book excerpts (with text,
// a book and a position) and the selection is empty or those same excerpts:
// the reader is asking about the page in view.
bool is_current_page_excerpt_set(const std::vector<AskBookContextSegment>& context,
                                 const std::vector<AskBookContextSegment>* selected);

}  // namespace bq::ai
