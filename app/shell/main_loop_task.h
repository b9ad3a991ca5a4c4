// Hands a task to the GTK main loop from any thread.
#pragma once

#include <glib.h>

#include <functional>

namespace bq::app::shell {

// Runs `task` on the main loop at `priority`; never inline, and safe from
// any thread (the default main context is the GTK loop's).
void post_to_main_loop(std::function<void()> task, int priority = G_PRIORITY_DEFAULT);

}  // namespace bq::app::shell
