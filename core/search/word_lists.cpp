/*
 * Caches decoded posting lists under one lock; each use stamps its entry from a rising clock, and
 * the smallest stamp goes first when room is needed.
 */
#include "core/search/word_lists.h"

namespace bq::search {

std::shared_ptr<const WordList> WordLists::find(const std::string& term, uint64_t revision) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto at = kept_.find(term);
  // A list of another revision is a miss but stays, still counted, until replaced or evicted.
  if (at == kept_.end() || at->second.list->revision != revision) return nullptr;
  at->second.used = ++clock_;
  return at->second.list;
}

void WordLists::keep(const std::string& term, std::shared_ptr<const WordList> list) {
  const size_t size = list->bytes() + term.size();
  if (size > kMaxBytes) return;
  std::lock_guard<std::mutex> hold(lock_);
  // The term's old list is subtracted first, so replacing it with one of equal size evicts nothing
  // else.
  if (const auto at = kept_.find(term); at != kept_.end()) {
    bytes_ -= at->second.list->bytes() + term.size();
    kept_.erase(at);
  }
  // A search still reading a list let go of holds it until it is done.
  while (!kept_.empty() && bytes_ + size > kMaxBytes) {
    auto oldest = kept_.begin();
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    bytes_ -= oldest->second.list->bytes() + oldest->first.size();
    kept_.erase(oldest);
  }
  bytes_ += size;
  kept_.emplace(term, Kept{std::move(list), ++clock_});
}

size_t WordLists::bytes() {
  std::lock_guard<std::mutex> hold(lock_);
  return bytes_;
}

}  // namespace bq::search
