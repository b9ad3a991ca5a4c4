// Typed entries of the synchronised kinds, one list per kind, grouped by
// scope: what a scope load makes of the remote records, and what a commit
// turns into change records. Also each kind's identity (the text that
// names one entity of the kind) and the book its records belong to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/domain/reading_session_slice_entry.h"
#include "core/domain/sync_entities.h"

namespace bq::sync::engine {

struct AccountScopeEntries {
  std::vector<domain::CloudUserAccountEntry> user_accounts;
  std::vector<domain::CloudUserAiProfileEntry> ai_profiles;
  std::vector<domain::CloudUserFontEntry> fonts;
  std::vector<domain::CloudSettingEntry> settings;
  std::vector<domain::CloudDeviceEntry> devices;
  std::vector<domain::CloudReadingPositionEntry> reading_positions;
  std::vector<domain::CloudReadingSessionSliceEntry> reading_session_slices;
  bool operator==(const AccountScopeEntries&) const = default;
};

struct StructuredScopeEntries {
  std::vector<domain::CloudBookmarkEntry> bookmarks;
  std::vector<domain::CloudHighlightEntry> highlights;
  std::vector<domain::CloudTranslationBlockEntry> translation_blocks;
  std::vector<domain::CloudBookTtsProgressEntry> tts_progress;
  std::vector<domain::CloudBookFolderEntry> folders;
  std::vector<domain::CloudBookFolderMembershipEntry> folder_memberships;
  std::vector<domain::CloudBookTagEntry> tags;
  bool operator==(const StructuredScopeEntries&) const = default;
};

struct NotesScopeEntries {
  std::vector<domain::CloudNoteEntry> notes;
  std::vector<domain::CloudNoteBlockEntry> note_blocks;
  bool operator==(const NotesScopeEntries&) const = default;
};

struct AskBookScopeEntries {
  std::vector<domain::CloudAskBookThreadEntry> threads;
  std::vector<domain::CloudAskBookMessageEntry> messages;
  bool operator==(const AskBookScopeEntries&) const = default;
};

// The local changes of a commit over several scopes; an absent holder
// contributes nothing.
struct ChangedScopeEntries {
  const AccountScopeEntries* account = nullptr;
  const StructuredScopeEntries* structured = nullptr;
  const NotesScopeEntries* notes = nullptr;
  const AskBookScopeEntries* ask_book = nullptr;
};

// The later of an entry's update and deletion times.
template <class T>
int64_t entry_version(const T& entry) {
  return std::max(entry.updated_at, entry.deleted_at.value_or(0));
}

// The text that names one entity of the entry's kind: the entity id of its
// change records and the key under which a scope load keeps one entry.
inline const std::string& entity_identity(const domain::CloudUserAccountEntry& e) {
  return e.account_uuid;
}
inline const std::string& entity_identity(const domain::CloudUserAiProfileEntry& e) {
  return e.profile_key;
}
inline const std::string& entity_identity(const domain::CloudSettingEntry& e) { return e.key; }
inline const std::string& entity_identity(const domain::CloudDeviceEntry& e) {
  return e.device_uuid;
}
inline std::string entity_identity(const domain::CloudReadingPositionEntry& e) {
  return e.book_uuid + ":" + e.device_uuid;
}
inline const std::string& entity_identity(const domain::CloudBookFolderMembershipEntry& e) {
  return e.book_uuid;
}
inline const std::string& entity_identity(const domain::CloudNoteBlockEntry& e) {
  return e.block_uuid;
}
inline const std::string& entity_identity(const domain::CloudAskBookMessageEntry& e) {
  return e.message_uuid;
}
// Every other kind is named by its uuid.
template <class T>
const std::string& entity_identity(const T& e) {
  return e.uuid;
}

}  // namespace bq::sync::engine
