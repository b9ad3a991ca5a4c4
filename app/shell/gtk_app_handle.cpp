/*
 * Gives code on other threads a queued way to reach the web shell, and gives the window commands a
 * direct one. Events are turned into text on the calling thread, then posted through
 * on_main_with_shell, which looks the shell up again when the task runs and drops the task if it
 * is gone. Host works on the shell without queuing. Both sides read the shell pointer from the one
 * mutex-guarded Target, so a single detach() cuts them off together.
 */
#include "app/shell/gtk_app_handle.h"

#include <fmt/format.h>
#include <glib.h>
#include <gtk/gtk.h>

#include "app/shell/bridge_script.h"
#include "app/shell/main_loop_task.h"
#include "app/shell/page_languages.h"
#include "app/shell/reader_presentation.h"
#include "core/utils/error_codes.h"

namespace bq::app::shell {

// The window operations of the commands, over the shell; main thread only.
class GtkAppHandle::Host final : public WindowHost {
 public:
  explicit Host(GtkAppHandle& owner) : owner_(owner) {}

  bool has_window(std::string_view label) const override {
    return shell() && shell()->window(label);
  }
  bool has_webview(std::string_view label) const override {
    return shell() && shell()->webview(label);
  }
  std::string window_of_webview(std::string_view label) const override {
    return shell() ? shell()->window_of_webview(label) : std::string();
  }
  Status unminimize_window(std::string_view label) override {
    GtkWindow* w = BQ_TRY(window(label));
    gtk_window_deiconify(w);
    return {};
  }
  Status show_window(std::string_view label) override { return BQ_TRY(live())->show_window(label); }
  Status focus_window(std::string_view label) override {
    return BQ_TRY(live())->focus_window(label);
  }
  Status destroy_window(std::string_view label) override {
    GtkWindow* w = BQ_TRY(window(label));
    gtk_widget_destroy(GTK_WIDGET(w));
    return {};
  }
  Status set_window_title(std::string_view label, std::string_view title) override {
    GtkWindow* w = BQ_TRY(window(label));
    gtk_window_set_title(w, std::string(title).c_str());
    return {};
  }
  Status show_webview(std::string_view label) override {
    return BQ_TRY(live())->show_webview(label);
  }
  Status close_webview(std::string_view label) override {
    return BQ_TRY(live())->close_webview(label);
  }
  Status focus_webview(std::string_view label) override {
    return BQ_TRY(live())->focus_webview(label);
  }
  // A label's position in this list is the index build_window takes, since both go by the order of
  // the shell's options. The list is empty once the shell is detached.
  std::vector<std::string> window_definition_labels() const override {
    std::vector<std::string> labels;
    if (WebShell* s = shell()) {
      for (const auto& d : s->options().windows) labels.push_back(d.label);
    }
    return labels;
  }
  Status build_window(size_t index) override {
    WebShell* s = BQ_TRY(live());
    const auto& definitions = s->options().windows;
    if (index >= definitions.size())
      return fail(
          Error(error_code::kShellTargetMissing, fmt::format("no window definition {}", index)));
    // A copy, so that create_window does not work on a reference into the shell's own options.
    const WindowDefinition definition = definitions[index];
    return s->create_window(definition);
  }
  void close_batch_theme_sessions(std::string_view label) override {
    // Empty until set_window_sessions_closer is called, and calling an empty std::function throws.
    if (owner_.close_window_sessions_) owner_.close_window_sessions_(owner_, label);
  }
  void set_embedded_reader_presented(bool presented) override {
    // The shell:: qualifier picks the namespace's function. Unqualified, the name would find this
    // member, which would then call itself without end.
    shell::set_embedded_reader_presented(presented);
  }
  Status create_embedded_reader(bool allow_javascript, std::string_view book_origin) override {
    return shell::create_embedded_reader(*BQ_TRY(live()), allow_javascript, book_origin);
  }
  Status present_embedded_reader(bool reader) override {
    return shell::present_embedded_reader(*BQ_TRY(live()), reader);
  }
  bool has_embedded_reader() const override {
    return shell() && shell::has_embedded_reader(*shell());
  }
  bool embedded_reader_presented() const override {
    return shell() && shell::embedded_reader_presented(*shell());
  }
  void set_page_language(std::string_view language) override {
    if (WebShell* s = shell()) set_page_languages(s->context(), language);
  }

 private:
  WebShell* shell() const { return owner_.shell(); }
  // Turns a detached shell into an error the command can answer with, where shell() alone gives
  // null. window() builds on it, so a missing shell and an unknown label share an error code but
  // keep their own messages.
  Result<WebShell*> live() const {
    if (WebShell* s = shell()) return s;
    return fail(Error(error_code::kShellTargetMissing, "the desktop shell is gone"));
  }
  Result<GtkWindow*> window(std::string_view label) const {
    WebShell* s = BQ_TRY(live());
    if (GtkWindow* w = s->window(label)) return w;
    return fail(Error(error_code::kShellTargetMissing, fmt::format("window {} not found", label)));
  }

  GtkAppHandle& owner_;
};

GtkAppHandle::GtkAppHandle(std::filesystem::path app_data_dir, WebShell* shell)
    : app_data_dir_(std::move(app_data_dir)),
      target_(std::make_shared<Target>()),
      host_(std::make_unique<Host>(*this)) {
  // No lock is needed yet: the target has not been handed to a task or another thread.
  target_->shell = shell;
}

WindowHost* GtkAppHandle::window_host() { return host_.get(); }

// Events are written out where they are sent from, and only their text goes
// to the main loop: a copy of the payload's JSON values handed over would be
// made on this thread and freed on that one, and the main thread would write
// it out between the window's frames.
void GtkAppHandle::emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) {
  on_main_with_shell(
      [text = event_delivery_text(event, payload)](WebShell& shell) { shell.emit_text(text); });
}

// Tasks still queued share ownership of the target, so they may outlive this object; after the
// detach they find a null shell rather than a stale one.
GtkAppHandle::~GtkAppHandle() { detach(); }

WebShell* GtkAppHandle::shell() const { return target_->current(); }

void GtkAppHandle::detach() {
  std::lock_guard lock(target_->mutex);
  target_->shell = nullptr;
}

// The target is not consulted here: a task posted this way runs even after detach(). Work that
// needs the shell goes through on_main_with_shell.
void GtkAppHandle::run_on_main(std::function<void()> task) { post_to_main_loop(std::move(task)); }

void GtkAppHandle::on_main_with_shell(std::function<void(WebShell&)> use) {
  // Captures the shared target and not `this`, because the handle may be destroyed before the main
  // loop gets to the task.
  run_on_main([target = target_, use = std::move(use)] {
    // The lock covers the read of the pointer, not the call of `use`. The shell therefore has to
    // stay alive until the task returns, which holds when it is detached and destroyed on the main
    // thread.
    if (WebShell* shell = target->current()) use(*shell);
  });
}

void GtkAppHandle::emit_ordered_text(std::string_view event, const std::string& payload_text) {
  // The payload comes as JSON text already, so there are no JSON values to write out here.
  on_main_with_shell([text = event_delivery_text_of_json_text(event, payload_text)](
                         WebShell& shell) { shell.emit_text(text); });
}

void GtkAppHandle::emit(std::string_view event, const nlohmann::json& payload) {
  on_main_with_shell(
      [text = event_delivery_text(event, payload)](WebShell& shell) { shell.emit_text(text); });
}

void GtkAppHandle::emit_to(std::string_view window_label, std::string_view event,
                           const nlohmann::json& payload) {
  // The label is copied into the task because the caller's view may be gone by the time the task
  // runs.
  on_main_with_shell([label = std::string(window_label), text = event_delivery_text(event, payload)](
                         WebShell& shell) { shell.emit_text_to(label, text); });
}

}  // namespace bq::app::shell
