// The cover step of a run: the due cover receipts of the run's account, a
// few at a time for as long as the step's time lasts, each handed to the
// cover apply; a failure becomes a retry with a capped back-off on the
// receipt (or a permanent stop for an unusable image) and the next book is
// tried.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/domain/change_batch.h"
#include "core/services/cloud_sync/covers/remote_cover_apply.h"

namespace bq::cloud_sync {

inline constexpr std::string_view kCoverAccountChanged = "cloud cover account changed";

// The books whose covers the apply changed.
Result<domain::CoreDomainChangeBatch> transfer_pending_covers(const CoverApplyContext& context,
                                                              ContentObjectStore& store,
                                                              std::string_view account_key,
                                                              int64_t now);

}  // namespace bq::cloud_sync
