/*
 * Queues a callable as a GLib idle source that runs it once; the heap-allocated Task is freed by
 * the source's destroy notify, so it is also released if the source goes away before running.
 */
#include "app/shell/main_loop_task.h"

#include <utility>

namespace bq::app::shell {

namespace {

struct Task {
  std::function<void()> run;
};

gboolean run_task(gpointer data) {
  static_cast<Task*>(data)->run();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

void post_to_main_loop(std::function<void()> task, int priority) {
  g_idle_add_full(priority, run_task, new Task{std::move(task)}, free_task);
}

}  // namespace bq::app::shell
