// The engine names the typed scope entries as its own: they are plain
// records of the domain, shared with the library-side apply.
#pragma once

#include "core/domain/sync_scope_entries.h"

namespace bq::sync::engine {

using domain::AccountScopeEntries;
using domain::AskBookScopeEntries;
using domain::ChangedScopeEntries;
using domain::entity_identity;
using domain::entry_version;
using domain::NotesScopeEntries;
using domain::StructuredScopeEntries;

}  // namespace bq::sync::engine
