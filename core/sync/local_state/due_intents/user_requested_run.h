// A run the user asks for (Sync now) runs. It goes through the pause that a
// passing failure left behind (a stalled transfer, a server that was down
// or did not answer, a full store), and the book uploads still waiting out
// their retry time are tried in it. A pause the provider asked for (it
// limits requests, or named a time to come back) and a failure only the
// user can mend (a refused password, a missing bucket) still hold it back.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db/connection.h"

namespace bq::sync::local_state {

// Whether a provider block of this class gives way to a run the user asks
// for (trimmed, ASCII case ignored).
bool user_run_lifts_block(std::string_view error_class);

// For the moment the user asks for a run: lifts the provider's block where
// `user_run_lifts_block` allows and makes the failed book uploads due now.
Status lift_pauses_for_user_run(db::Connection& conn, std::string_view account_key, int64_t now);

// A full store that an earlier version recorded as waiting for the user
// (which held every run back until the connection was saved again) is no
// longer held as such.
Status forget_full_store_user_wait(db::Connection& conn, std::string_view account_key);

}  // namespace bq::sync::local_state
