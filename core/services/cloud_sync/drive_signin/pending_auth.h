// The pending authorization a drive sign-in stores when it starts and its
// completion checks: the state sent to the browser, the loopback redirect and
// when it was stored. Both drives keep it in the same shape.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/record.h"

namespace bq::cloud_sync::drive_signin {

// How long a started sign-in may wait for its callback, in seconds.
inline constexpr int64_t kPendingAuthLifetimeSeconds = 600;

struct PendingAuthState {
  std::string state;
  std::string redirect_uri;
  int64_t created_at = 0;
};
BQ_JSON_RECORD(PendingAuthState, "PendingAuthState", field("state", &PendingAuthState::state),
               field("redirect_uri", &PendingAuthState::redirect_uri),
               field("created_at", &PendingAuthState::created_at))

}  // namespace bq::cloud_sync::drive_signin
