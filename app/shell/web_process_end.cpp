/*
 * Keeps the granted ends, oldest first, and refuses while three lie within the last minute.
 */
#include "app/shell/web_process_end.h"

namespace bq::app::shell {

bool RestartBudget::take(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= kWindow) ends_.pop_front();
  if (ends_.size() >= static_cast<size_t>(kRestarts)) return false;
  ends_.push_back(now);
  return true;
}

}  // namespace bq::app::shell
