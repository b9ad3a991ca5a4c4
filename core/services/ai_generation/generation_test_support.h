// What the tests of the stored generations share: a stop registry held in
// memory, standing in for the application's.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/services/ai_generation/generation_status.h"

namespace bq::services::ai_generation::test_support {

// The generations whose stop was asked, as the application's registry keeps
// them: a stream worker may ask from another thread.
class MemoryStopRegistry : public GenerationStopRegistry {
 public:
  void request(std::string_view id) override {
    std::lock_guard lock(mutex_);
    ids_.insert(std::string(id));
  }
  bool requested(std::string_view id) override {
    std::lock_guard lock(mutex_);
    return ids_.contains(std::string(id));
  }
  void clear(std::string_view id) override {
    std::lock_guard lock(mutex_);
    ids_.erase(std::string(id));
  }

 private:
  std::mutex mutex_;
  std::set<std::string> ids_;
};

}  // namespace bq::services::ai_generation::test_support
