// Turns a resource that cannot be served as it lies on disk (a compressed or
// de-obfuscated archive entry, a MOBI text run, a MOBI font) into a file of
// the session's entries directory, once per key, and hands back the file
// region to stream. Builds of one key never overlap, in one process or
// across processes; at most 4 run per process and 2 per session.
#pragma once

#include <atomic>
#include <string_view>

#include "core/services/publication/resource_materialize.h"
#include "core/services/reader_resource/reader_resource_service.h"

namespace bq::reader_resource {

using MaterializationTarget = publication::PublicationResourceTarget;

ResourceResult<FileRegion> materialize_resource(ReaderResourceService& service,
                                                ReaderResourceSession& session,
                                                std::string_view key,
                                                const MaterializationTarget& target,
                                                const std::atomic<bool>& cancel);

// Waits in 50 ms slices; "cancelled"/"materialize" once the session closes or
// `cancel` is set.
ResourceResult<void> acquire_materialization_permit(PermitCounter& counter,
                                                    const ReaderResourceSession& session,
                                                    const std::atomic<bool>& cancel);
void release_materialization_permit(PermitCounter& counter);

}  // namespace bq::reader_resource
