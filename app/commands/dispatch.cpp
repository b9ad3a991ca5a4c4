#include "app/ipc/dispatch.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/commands/command_registry.h"
#include "app/commands/reply_language.h"
#include "app/ipc/command_frame.h"
#include "app/runtime/runtime.h"
#include "core/json/text_format.h"
#include "core/utils/log.h"

namespace bq::app {

namespace {

using commands::CommandEntry;
using commands::CommandKind;

// Keeps the one-reply rule when a handler fails by an exception: the
// failure text goes out unless the handler already replied.
// A reply that carries one of the library's fixed Chinese texts goes out in
// the interface's language.
class ReplyOnce {
 public:
  ReplyOnce(std::function<void(InvokeReply)> reply, std::filesystem::path app_dir)
      : reply_(std::move(reply)), app_dir_(std::move(app_dir)) {}

  void send(InvokeReply reply) {
    std::function<void(InvokeReply)> channel;
    {
      std::lock_guard lock(mutex_);
      channel = std::exchange(reply_, nullptr);
    }
    if (!channel) return;
    if (!reply.bytes && commands::holds_fixed_reply_text(reply.json)) {
      const std::optional<std::string> language = commands::stored_app_language(app_dir_);
      if (!commands::replies_in_chinese(language, commands::system_message_locale())) {
        reply.json = commands::english_reply_body(reply.json, reply.ok);
      }
    }
    channel(std::move(reply));
  }
  void send_error(std::string_view text) {
    std::string body;
    json::append_json_string(body, text);
    send(InvokeReply{false, std::move(body)});
  }

 private:
  std::mutex mutex_;
  std::function<void(InvokeReply)> reply_;
  std::filesystem::path app_dir_;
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
  auto channel = std::make_shared<ReplyOnce>(std::move(request.reply), app.app_data_dir());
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
  runtime::Runtime::shared().spawn_with_id(
      [entry, &app, request = std::move(request)](uint64_t id) mutable {
        run_handler(*entry, app, std::move(request), id);
      });
  return true;
}

}  // namespace bq::app
