// One page of account-scope records: what a push claims and what a pull
// delivers, seven lists in this order.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/domain/reading_session_slice_entry.h"
#include "core/domain/sync_entities.h"
#include "core/domain/sync_scope_entries.h"

namespace bq::sync::local_state {

struct AccountRecordSet {
  // The writing device; the apply does not use it.
  std::string device_uuid;
  std::vector<domain::CloudUserAccountEntry> user_accounts;
  std::vector<domain::CloudUserAiProfileEntry> ai_profiles;
  std::vector<domain::CloudUserFontEntry> fonts;
  std::vector<domain::CloudSettingEntry> settings;
  std::vector<domain::CloudDeviceEntry> devices;
  std::vector<domain::CloudReadingPositionEntry> reading_positions;
  std::vector<domain::CloudReadingSessionSliceEntry> reading_session_slices;

  bool operator==(const AccountRecordSet&) const = default;
};

// The lists of a scope load as the apply takes them; the records of the
// load that did not read are not among them.
inline AccountRecordSet account_record_set(domain::AccountScopeEntries entries) {
  AccountRecordSet set;
  set.user_accounts = std::move(entries.user_accounts);
  set.ai_profiles = std::move(entries.ai_profiles);
  set.fonts = std::move(entries.fonts);
  set.settings = std::move(entries.settings);
  set.devices = std::move(entries.devices);
  set.reading_positions = std::move(entries.reading_positions);
  set.reading_session_slices = std::move(entries.reading_session_slices);
  return set;
}

}  // namespace bq::sync::local_state
