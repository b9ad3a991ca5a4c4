/*
 * Adapts a plain page request function to the RemoteListing interface, so that guard_list_paging
 * can run the loop and its stop rules.
 */
#include "core/sync/providers/drive_common/paged_listing.h"

namespace bq::sync::drive_common {
namespace {

// Lets the page request drive the guard that the S3 listing uses as well.
class PageRequestListing final : public records::RemoteListing {
 public:
  explicit PageRequestListing(const PageRequest& request) : request_(request) {}
  Result<records::ListingPage> list_page(const std::string& prefix,
                                         const std::optional<std::string>& cursor) override {
    return request_(prefix, cursor);
  }
  // Listing has no need to create folders, so a call here is answered with an error.
  Status ensure_collection(const std::string&) override {
    return fail("a page listing creates no folders");
  }

 private:
  // Held by reference, so the function must outlive the adapter; list_all_pages ensures this by
  // keeping the adapter local.
  const PageRequest& request_;
};

}  // namespace

Result<std::vector<records::ListingPage>> list_all_pages(const PageRequest& page_request,
                                                         std::string_view folder) {
  PageRequestListing listing(page_request);
  return records::guard_list_paging(listing, folder);
}

}  // namespace bq::sync::drive_common
