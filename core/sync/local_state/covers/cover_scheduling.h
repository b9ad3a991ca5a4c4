// When the cover-transfer step of a run is needed: the account's
// "cover_transfer" intent kept due at the earliest pending receipt, and
// the bootstrap that gives books of the library receipts for a new account.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db/connection.h"
#include "core/utils/error.h"

namespace bq::sync::local_state {

// Schedules (or brings forward) the account's cover-transfer intent from its
// pending receipts; failed receipts never wait more than 60 seconds past
// now, and a pending bootstrap makes the intent due now. Nothing happens
// while synchronisation is off or `account_key` is not the current account.
Status schedule_cover_transfer(db::Connection& conn, std::string_view account_key, int64_t now);

// One bootstrap batch of the current account: receipts (and selections
// where missing) for up to 32 covered books without a receipt; marks the
// account observed, and complete once a batch comes out short.
Status bootstrap_cover_receipts(db::Connection& conn, int64_t now);

}  // namespace bq::sync::local_state
