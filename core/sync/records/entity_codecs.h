// The codecs of the synchronised entity records: each record type's entity
// type name and scope, its JSON text (keys in field order), its JSON value
// (the payload of a change record, keys in byte order), its strict readers
// from both, and the typed selection of its records out of change records.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/domain/reading_session_slice_entry.h"
#include "core/domain/sync_entities.h"
#include "core/json/record.h"
#include "core/sync/records/change_record.h"
#include "core/utils/error.h"

namespace bq::sync::records {

struct EntityKind {
  std::string_view entity_type;
  CloudSyncScope scope = CloudSyncScope::Account;
};

// The entity type and scope of each record type; records of other kinds
// add their own specialisation beside their declaration.
template <class T>
inline constexpr EntityKind kEntityKind{};

template <class T>
concept SyncEntity = json::Record<T> && !kEntityKind<T>.entity_type.empty();

template <>
inline constexpr EntityKind kEntityKind<domain::CloudNoteEntry>{"note", CloudSyncScope::Notes};
template <>
inline constexpr EntityKind kEntityKind<domain::CloudNoteBlockEntry>{"note_block",
                                                                     CloudSyncScope::Notes};
template <>
inline constexpr EntityKind kEntityKind<domain::CloudAskBookThreadEntry>{"ask_book_thread",
                                                                         CloudSyncScope::AskBook};
template <>
inline constexpr EntityKind kEntityKind<domain::CloudAskBookMessageEntry>{"ask_book_message",
                                                                          CloudSyncScope::AskBook};
template <>
inline constexpr EntityKind kEntityKind<domain::CloudUserAccountEntry>{"user_account",
                                                                       CloudSyncScope::Account};
template <>
inline constexpr EntityKind kEntityKind<domain::CloudUserAiProfileEntry>{"user_ai_profile",
                                                                         CloudSyncScope::Account};
template <>
inline constexpr EntityKind kEntityKind<domain::CloudSettingEntry>{"setting",
                                                                   CloudSyncScope::Account};
template <>
inline constexpr EntityKind kEntityKind<domain::CloudDeviceEntry>{"cloud_device",
                                                                  CloudSyncScope::Account};
template <>
inline constexpr EntityKind kEntityKind<domain::CloudUserFontEntry>{"user_font",
                                                                    CloudSyncScope::Account};
template <>
inline constexpr EntityKind kEntityKind<domain::CloudReadingPositionEntry>{"reading_position",
                                                                           CloudSyncScope::Account};
template <>
inline constexpr EntityKind kEntityKind<domain::CloudReadingSessionSliceEntry>{
    "reading_session_slice", CloudSyncScope::Account};
template <>
inline constexpr EntityKind kEntityKind<domain::CloudBookmarkEntry>{"bookmark",
                                                                    CloudSyncScope::Structured};
template <>
inline constexpr EntityKind kEntityKind<domain::CloudHighlightEntry>{"highlight",
                                                                     CloudSyncScope::Structured};
template <>
inline constexpr EntityKind kEntityKind<domain::CloudBookTagEntry>{"book_tag",
                                                                   CloudSyncScope::Structured};
template <>
inline constexpr EntityKind kEntityKind<domain::CloudBookFolderEntry>{"book_folder",
                                                                      CloudSyncScope::Structured};
template <>
inline constexpr EntityKind kEntityKind<domain::CloudBookFolderMembershipEntry>{
    "book_folder_membership", CloudSyncScope::Structured};
template <>
inline constexpr EntityKind kEntityKind<domain::CloudBookTtsProgressEntry>{
    "book_tts_progress", CloudSyncScope::Structured};
template <>
inline constexpr EntityKind kEntityKind<domain::CloudTranslationBlockEntry>{
    "translation_block", CloudSyncScope::Structured};

namespace detail {

template <class M>
nlohmann::json to_value(const M& v);

// The members of a record in an object; a member the text writer leaves out
// is left out here too.
template <json::Record T>
nlohmann::json record_to_value(const T& v) {
  nlohmann::json out = nlohmann::json::object();
  json::detail::each_field(json::Codec<T>::def(), [&](const auto& f, size_t) {
    using M = std::decay_t<decltype(f.get(v))>;
    if constexpr (json::detail::is_optional<M>::value) {
      if (!f.get(v) && !(f.bits & json::null_when_absent.bits)) return true;
    }
    if constexpr (json::detail::is_vector<M>::value) {
      if (f.get(v).empty() && (f.bits & json::omit_when_empty.bits)) return true;
    }
    out[std::string(f.name)] = to_value(f.get(v));
    return true;
  });
  return out;
}

template <class M>
nlohmann::json to_value(const M& v) {
  if constexpr (std::is_same_v<M, std::string>) {
    return v;
  } else if constexpr (std::is_same_v<M, bool>) {
    return v;
  } else if constexpr (std::is_integral_v<M>) {
    // A JSON value keeps a non-negative integer as unsigned.
    if constexpr (std::is_signed_v<M>) {
      if (v < 0) return static_cast<int64_t>(v);
    }
    return static_cast<uint64_t>(v);
  } else if constexpr (std::is_floating_point_v<M>) {
    if (!std::isfinite(v)) return nullptr;
    return static_cast<double>(v);
  } else if constexpr (json::detail::is_optional<M>::value) {
    if (!v) return nullptr;
    return to_value(*v);
  } else if constexpr (json::detail::is_vector<M>::value) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : v) out.push_back(to_value(e));
    return out;
  } else if constexpr (json::Record<M>) {
    return record_to_value(v);
  } else {
    // A member with a codec of its own: its canonical text, read back.
    return json::parse(json::write(v)).value();
  }
}

}  // namespace detail

// Compact JSON text with every field in field order, absent values as null.
template <SyncEntity T>
std::string entry_to_json(const T& entry) {
  return json::write(entry);
}

// The record as a JSON object holding every field; written out, its keys
// come in ascending byte order.
template <SyncEntity T>
nlohmann::json entry_to_value(const T& entry) {
  return detail::record_to_value(entry);
}

// Reads one record from JSON text (object or array form; white space around
// it); failures carry the line and column.
template <SyncEntity T>
Result<T> entry_from_json(std::string_view text) {
  return json::read_text<T>(text);
}

// Reads one record from a JSON value, as found in a change record's payload.
template <SyncEntity T>
Result<T> entry_from_value(const nlohmann::json& value) {
  return json::read_value<T>(value);
}

// The later of a change record's `updated_at` and `deleted_at`.
inline int64_t change_time(const CloudFileBackedChangeRecord& record) {
  return std::max(record.updated_at, record.deleted_at.value_or(0));
}

// The records of T's entity type among `records`, in order, read from their
// payloads; with a cursor, only those changed at or after it. The first
// payload that does not read fails the whole selection.
template <SyncEntity T>
Result<std::vector<T>> decode_entity_payloads(std::span<const CloudFileBackedChangeRecord> records,
                                              std::optional<int64_t> cursor = std::nullopt) {
  std::vector<T> out;
  for (const CloudFileBackedChangeRecord& record : records) {
    if (record.entity_type != kEntityKind<T>.entity_type) continue;
    if (cursor && change_time(record) < *cursor) continue;
    auto entry = entry_from_value<T>(record.payload.value);
    if (!entry) return tl::unexpected(std::move(entry).error());
    out.push_back(std::move(*entry));
  }
  return out;
}

}  // namespace bq::sync::records
