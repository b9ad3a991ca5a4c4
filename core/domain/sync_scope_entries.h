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

namespace bq::domain {

// A pulled record whose payload its kind's reader refused (not JSON of the
// kind's shape, or at odds with its record). It is set aside with its
// reason among the parked records instead of being applied, so that it
// holds back no other record of its scope.
struct UnreadableSyncRecord {
  std::string scope;
  std::string entity_type;
  std::string entity_uuid;
  std::optional<std::string> book_uuid;
  // The record's change time.
  int64_t version = 0;
  // The payload as it came, as JSON text.
  std::string payload_json;
  std::string reason;
  bool operator==(const UnreadableSyncRecord&) const = default;
};

struct AccountScopeEntries {
  std::vector<CloudUserAccountEntry> user_accounts;
  std::vector<CloudUserAiProfileEntry> ai_profiles;
  std::vector<CloudUserFontEntry> fonts;
  std::vector<CloudSettingEntry> settings;
  std::vector<CloudDeviceEntry> devices;
  std::vector<CloudReadingPositionEntry> reading_positions;
  std::vector<CloudReadingSessionSliceEntry> reading_session_slices;
  // Records of the scope whose payload did not read.
  std::vector<UnreadableSyncRecord> unreadable;
  bool operator==(const AccountScopeEntries&) const = default;
};

struct StructuredScopeEntries {
  std::vector<CloudBookmarkEntry> bookmarks;
  std::vector<CloudHighlightEntry> highlights;
  std::vector<CloudTranslationBlockEntry> translation_blocks;
  std::vector<CloudBookTtsProgressEntry> tts_progress;
  std::vector<CloudBookFolderEntry> folders;
  std::vector<CloudBookFolderMembershipEntry> folder_memberships;
  std::vector<CloudBookTagEntry> tags;
  // Records of the scope whose payload did not read.
  std::vector<UnreadableSyncRecord> unreadable;
  bool operator==(const StructuredScopeEntries&) const = default;
};

struct NotesScopeEntries {
  std::vector<CloudNoteEntry> notes;
  std::vector<CloudNoteBlockEntry> note_blocks;
  // Records of the scope whose payload did not read.
  std::vector<UnreadableSyncRecord> unreadable;
  bool operator==(const NotesScopeEntries&) const = default;
};

struct AskBookScopeEntries {
  std::vector<CloudAskBookThreadEntry> threads;
  std::vector<CloudAskBookMessageEntry> messages;
  // Records of the scope whose payload did not read.
  std::vector<UnreadableSyncRecord> unreadable;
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
inline const std::string& entity_identity(const CloudUserAccountEntry& e) {
  return e.account_uuid;
}
inline const std::string& entity_identity(const CloudUserAiProfileEntry& e) {
  return e.profile_key;
}
inline const std::string& entity_identity(const CloudSettingEntry& e) { return e.key; }
inline const std::string& entity_identity(const CloudDeviceEntry& e) {
  return e.device_uuid;
}
inline std::string entity_identity(const CloudReadingPositionEntry& e) {
  return e.book_uuid + ":" + e.device_uuid;
}
inline const std::string& entity_identity(const CloudBookFolderMembershipEntry& e) {
  return e.book_uuid;
}
inline const std::string& entity_identity(const CloudNoteBlockEntry& e) {
  return e.block_uuid;
}
inline const std::string& entity_identity(const CloudAskBookMessageEntry& e) {
  return e.message_uuid;
}
// Every other kind is named by its uuid.
template <class T>
const std::string& entity_identity(const T& e) {
  return e.uuid;
}

}  // namespace bq::domain
