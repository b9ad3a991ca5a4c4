/*
 * Collects decoder output under a byte limit and passes it to a vector at once or to a writer in
 * full blocks. The writer sees a last partial block only through finish, so a caller must end with
 * it; for a vector finish does nothing.
 */
#include "formats/mobi/mobi_output.h"

namespace bq::formats::mobi {
namespace {

tl::unexpected<bq::Error> writer_failed() {
  return mobi_fail(kIoError, "MOBI output writer failed");
}

}  // namespace

bq::Status MobiOutput::write(ByteSpan bytes) {
  // Testing the size first keeps the subtraction from wrapping. With limit 10 and total 8, two
  // bytes pass and three are refused before any of them is stored.
  if (bytes.size() > limit_ || total_ > limit_ - bytes.size()) {
    return mobi_fail(kLimitExceeded, "MOBI output exceeds the configured limit");
  }
  if (vector_) {
    // The vector is the staging area itself: the caller sees only the end result.
    vector_->insert(vector_->end(), bytes.begin(), bytes.end());
  } else {
    std::size_t taken = 0;
    // One large write can fill several blocks: 100000 bytes into an empty stage deliver 65536 and
    // leave 34464 staged.
    while (taken < bytes.size()) {
      const std::size_t room = kMobiStagingBytes - staging_.size();
      const std::size_t n = std::min(room, bytes.size() - taken);
      staging_.insert(staging_.end(), bytes.begin() + taken, bytes.begin() + taken + n);
      taken += n;
      if (staging_.size() == kMobiStagingBytes) {
        if (!(*writer_)(ByteSpan(staging_))) return writer_failed();
        staging_.clear();
      }
    }
  }
  total_ += bytes.size();
  return {};
}

bq::Status MobiOutput::finish() {
  if (writer_ && !staging_.empty()) {
    if (!(*writer_)(ByteSpan(staging_))) return writer_failed();
    staging_.clear();
  }
  return {};
}

}  // namespace bq::formats::mobi
