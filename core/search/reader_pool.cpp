/*
 * Lends index readers to search lanes and counts those that are out. A take uses free readers
 * first and opens the rest, and the holder it returns gives them back in its destructor. Changing
 * or clearing the pool waits for the count to reach zero and keeps the lock, so no reader can be
 * lent midway. The pool owns the readers; the free list and the holders have plain pointers.
 */
#include "core/search/reader_pool.h"

#include "core/search/open_search_index.h"

namespace bq::search {

HeldIndexReaders::~HeldIndexReaders() { pool->give_back(readers); }

ReaderPool::ReaderPool() = default;

ReaderPool::~ReaderPool() { all_back(); }

std::unique_lock<std::mutex> ReaderPool::all_back() {
  std::unique_lock hold(lock_);
  back_.wait(hold, [&] { return out_ == 0; });
  return hold;
}

void ReaderPool::give_back(const std::vector<IndexReader*>& readers) {
  if (readers.empty()) return;
  // Told under the lock: the pool may go as soon as the last is back.
  std::lock_guard hold(lock_);
  free_.insert(free_.end(), readers.begin(), readers.end());
  out_ -= readers.size();
  back_.notify_all();
}

std::shared_ptr<HeldIndexReaders> ReaderPool::take(size_t count,
                                                   const std::vector<std::filesystem::path>& paths,
                                                   const std::vector<uint64_t>& revision) {
  auto held = std::make_shared<HeldIndexReaders>(*this);
  {
    std::lock_guard hold(lock_);
    // With three free and five asked, three are reused here and two are opened below.
    while (held->readers.size() < count && !free_.empty()) {
      held->readers.push_back(free_.back());
      free_.pop_back();
      ++out_;
    }
  }
  try {
    // Opened and brought up outside the lock, which lanes ending elsewhere
    // take to give theirs back.
    while (held->readers.size() < count) {
      auto reader = std::make_unique<IndexReader>(paths);
      IndexReader* taken = reader.get();
      std::lock_guard hold(lock_);
      readers_.push_back(std::move(reader));
      held->readers.push_back(taken);
      ++out_;
    }
    for (IndexReader* reader : held->readers) {
      if (reader->revision() != revision) reader->reopen();
      // Dropping the holder gives back what it took, newly opened readers included, so the count
      // stays right.
      if (reader->revision() != revision) return nullptr;
      held->groups.push_back(&reader->groups());
    }
  } catch (const Xapian::Error&) {
    return nullptr;
  }
  return held;
}

void ReaderPool::change_all(const std::function<void(IndexReader&)>& change) {
  const std::unique_lock hold = all_back();
  for (const std::unique_ptr<IndexReader>& reader : readers_) change(*reader);
}

void ReaderPool::clear() {
  const std::unique_lock hold = all_back();
  // These pointers go with their owners, under one lock.
  free_.clear();
  readers_.clear();
}

}  // namespace bq::search
