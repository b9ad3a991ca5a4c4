// The one rule of every immutable upload of the engine (and of the head
// replace): when the provider answers that a parent collection is missing,
// every parent collection of the path is created, outermost first, and the
// write is repeated exactly once. The repeat's outcome stands.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/sync/records/references.h"
#include "core/sync/storage/storage_provider.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

using UploadCall = std::function<Result<records::CloudFileBackedObjectMetadata>()>;

Result<records::CloudFileBackedObjectMetadata> with_parent_collections(
    storage::FileBackedStorageProvider& provider, std::string_view path, const UploadCall& upload);

Result<records::CloudFileBackedObjectMetadata> put_immutable_with_parents(
    storage::FileBackedStorageProvider& provider, const std::string& path, std::string_view bytes);

}  // namespace bq::sync::engine
