// One page of account-scope records: what a push claims and what a pull
// delivers, seven lists in this order.
#pragma once

#include <string>
#include <vector>

#include "core/domain/reading_session_slice_entry.h"
#include "core/domain/sync_entities.h"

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

}  // namespace bq::sync::local_state
