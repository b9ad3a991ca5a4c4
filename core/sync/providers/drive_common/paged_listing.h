// The listing of a whole drive folder, one page request at a time, guarded
// against a service that never stops: a cursor followed twice fails with
// "file-backed list cursor repeated", and a cursor after the 10000th page
// with "file-backed list page limit exceeded".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/records/remote_listing.h"
#include "core/utils/error.h"

namespace bq::sync::drive_common {

// Called as (folder path, cursor or none); the cursor given is the previous
// page's next cursor, trimmed.
using PageRequest = std::function<Result<records::ListingPage>(
    const std::string& folder, const std::optional<std::string>& cursor)>;

// The pages in the order fetched. A page request error ends the listing
// with that error unchanged; the pages fetched so far are dropped.
Result<std::vector<records::ListingPage>> list_all_pages(const PageRequest& page_request,
                                                         std::string_view folder);

}  // namespace bq::sync::drive_common
