/*
 * Finds a command by name and runs its handler, synchronous ones on the calling thread and the
 * others as a task of the shared runtime. Both ways go through run_handler, which puts a ReplyOnce
 * between the handler and the caller's reply function, so that a handler that throws is still
 * answered and a second reply is dropped.
 */
#include "app/ipc/dispatch.h"

#include <exception>
#include <memory>
#include <mutex>

#include "app/commands/command_registry.h"
#include "app/ipc/command_frame.h"
#include "app/ipc/error_reply.h"
#include "app/runtime/runtime.h"
#include "core/utils/log.h"

namespace bq::app {

namespace {

using commands::CommandEntry;
using commands::CommandKind;

// Keeps the one-reply rule when a handler fails by an exception: the
// failure text goes out unless the handler already replied.
class ReplyOnce {
 public:
  explicit ReplyOnce(std::function<void(InvokeReply)> reply) : reply_(std::move(reply)) {}

  void send(InvokeReply reply) {
    std::function<void(InvokeReply)> channel;
    {
      std::lock_guard lock(mutex_);
      // Taken out under the lock but called after it is released, so a callback that replies again
      // finds null instead of a held mutex.
      channel = std::exchange(reply_, nullptr);
    }
    if (!channel) return;
    channel(std::move(reply));
  }
  void send_error(std::string_view text) {
    send(InvokeReply{false, error_reply_body(kUnexpectedErrorCode, text)});
  }

 private:
  std::mutex mutex_;
  std::function<void(InvokeReply)> reply_;
};

std::string failure_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "command failed";
}

void run_handler(const CommandEntry& entry, AppHandle& app, InvokeRequest request,
                 uint64_t task_id) {
  // Shared, because the handler may carry the request off to another thread while the catch below
  // still needs the channel.
  auto channel = std::make_shared<ReplyOnce>(std::move(request.reply));
  request.reply = [channel](InvokeReply reply) { channel->send(std::move(reply)); };
  try {
    entry.handler(app, std::move(request));
  } catch (...) {
    const std::string text = task_id
                                 ? runtime::Runtime::panic_text(task_id, std::current_exception())
                                 : failure_text(std::current_exception());
    log::error("[Brindlequay][Commands] command {} failed: {}", entry.name, text);
    channel->send_error(text);
  }
}

}  // namespace

bool dispatch(AppHandle& app, InvokeRequest request) {
  const CommandEntry* entry = commands::find_command(request.command);
  if (!entry) return false;
  if (entry->kind == CommandKind::kSync) {
    run_handler(*entry, app, std::move(request), 0);
    return true;
  }
  // `app` is captured by reference and must outlive the task. The true returned below means only
  // that the command exists, not that it succeeded.
  runtime::Runtime::shared().spawn_with_id(
      [entry, &app, request = std::move(request)](uint64_t id) mutable {
        run_handler(*entry, app, std::move(request), id);
      });
  return true;
}

}  // namespace bq::app
