// Readers of the index that the lanes of searches take for their own use,
// one thread at a time each. Only the index code includes this header.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/search/ranked_documents.h"

namespace bq::search {

class IndexReader;
class ReaderPool;

// Readers taken from the pool, given back when the last reference goes:
// a lane that ends after its search has moved on keeps them until then.
struct HeldIndexReaders final : ShardReaders {
  HeldIndexReaders(ReaderPool& from) : pool(&from) {}
  ~HeldIndexReaders() override;
  HeldIndexReaders(const HeldIndexReaders&) = delete;
  HeldIndexReaders& operator=(const HeldIndexReaders&) = delete;

  ReaderPool* pool;
  std::vector<IndexReader*> readers;
};

class ReaderPool {
 public:
  ReaderPool();
  // Waits until every reader is back.
  ~ReaderPool();
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // `count` readers that no one else holds, each at `revision`, opened from
  // `paths` when too few are free; null when they cannot be brought there.
  // Under the index lock, as every change of the readers is made.
  std::shared_ptr<HeldIndexReaders> take(size_t count,
                                         const std::vector<std::filesystem::path>& paths,
                                         const std::vector<uint64_t>& revision);
  // Once every reader is back, `change` on each of them.
  void change_all(const std::function<void(IndexReader&)>& change);
  // Once every reader is back, closes them all.
  void clear();

 private:
  friend struct HeldIndexReaders;
  void give_back(const std::vector<IndexReader*>& readers);
  // The lock, held once no reader is out.
  std::unique_lock<std::mutex> all_back();

  std::mutex lock_;
  std::condition_variable back_;
  std::deque<std::unique_ptr<IndexReader>> readers_;
  // The readers no one holds, the last given back last.
  std::vector<IndexReader*> free_;
  size_t out_ = 0;
};

}  // namespace bq::search
