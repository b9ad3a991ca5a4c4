// bq-ipc-names: writes the front end's copy of the back end's names: the
// commands that have a handler, the shell commands that pages are granted,
// the events that pass between the back end and its pages, and the codes a
// failed command replies with. The front end's invoke, listen and emit take
// only these names and its tables of error sentences are keyed by these
// codes, so its type check refuses a misspelt or unregistered one. Beside
// them it writes the commands' reply types, from the reply shapes of the
// command table and the records they name, which the command tests hold
// the handlers' replies to.
//
//   bq-ipc-names NAMES REPLIES           write NAMES (web/src/ipc/names.ts) and
//                                        REPLIES (web/src/ipc/reply_types.ts)
//   bq-ipc-names --check NAMES REPLIES   exit 1 when either differs from what
//                                        would be written
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command_registry.h"
#include "app/commands/import_commands.h"
#include "app/commands/library_organize_preview_commands.h"
#include "app/commands/reader_translation_commands.h"
#include "app/commands/reply_records.h"
#include "app/commands/theme_package_commands.h"
#include "app/commands/window_commands.h"
#include "app/ipc/channel.h"
#include "app/ipc/error_codes.h"
#include "app/ipc/reply_shapes.h"
#include "app/jobs/job_queue.h"
#include "app/oauth_loopback/oauth_signin_thread.h"
#include "app/shell/command_access.h"
#include "app/shell/command_line_open.h"
#include "app/shell/main_window_bootstrap.h"
#include "app/shell/native_page_layer.h"
#include "app/shell/pdf_turn_layer.h"
#include "app/shell/reader_presentation.h"
#include "app/shell/script_watchdog.h"
#include "app/shell/shell_resources.h"
#include "app/shell/user_input_witness.h"
#include "app/state/change_events.h"
#include "core/services/cloud_sync/activity/activity_log.h"
#include "core/utils/files.h"

namespace {

namespace app = bq::app;

// An event by the name the front end gives its constant.
struct EventName {
  std::string_view constant;
  std::string_view wire;
};

// What the back end sends to its pages.
const EventName kSentEvents[] = {
    {"kCoreDomainChangesEvent", app::kCoreDomainChangesEvent},
    {"kAiActionStreamEvent", app::kAiActionStreamEvent},
    {"kLibraryOrganizeProgressEvent", app::commands::kLibraryOrganizeProgressEvent},
    {"kBookImportQueueChangedEvent", app::commands::kBookImportQueueChangedEvent},
    {"kCloudSyncDirectiveChangedEvent", app::jobs::kCloudSyncDirectiveChanged},
    {"kExternalBookImportEvent", app::shell::kExternalBookImport},
    {"kMenuEvent", app::shell::kMenuEvent},
    {"kWidgetOpenEvent", app::shell::kWidgetOpen},
    {"kMainRevealedEvent", app::commands::kMainRevealedEvent},
    {"kReaderPresentedEvent", app::shell::kReaderPresentedEvent},
    {"kReaderOpenBookEvent", app::shell::kReaderOpenBook},
    {"kReaderThemePackageSavedEvent", app::commands::kReaderThemePackageSavedEvent},
    {"kReaderTranslationProgressEvent", app::commands::kReaderTranslationProgressEvent},
    {"kJobProgressEvent", bq::cloud_sync::kJobProgressEvent},
    {"kGoogleDriveAuthCompletedEvent", app::oauth_loopback::kGoogleDriveAuthCompleted},
    {"kOneDriveAuthCompletedEvent", app::oauth_loopback::kOneDriveAuthCompleted},
    {"kGoogleDriveAuthFailedEvent", app::oauth_loopback::kGoogleDriveAuthFailed},
    {"kOneDriveAuthFailedEvent", app::oauth_loopback::kOneDriveAuthFailed},
    {"kChannelEvent", app::kChannelEvent},
    {"kBackgroundHostEvent", app::shell::kBackgroundHost},
    {"kLibraryPickBooksEvent", app::shell::kLibraryPickBooks},
    {"kCommandLineBookFailedEvent", app::shell::kCommandLineBookFailed},
    {"kReaderOpenSettingsEvent", app::shell::kReaderOpenSettings},
    {"kLibraryNoticeEvent", app::shell::kLibraryNotice},
    {"kBookInputEvent", app::shell::kBookInputEvent},
};

// What the back end listens for from its pages.
const EventName kHeardEvents[] = {
    {"kWindowBootstrapReadyEvent", app::shell::kWindowBootstrapReady},
    {"kReaderAheadReadyEvent", app::shell::kReaderAheadReady},
    {"kReaderAheadShownEvent", app::shell::kReaderAheadShown},
    {"kReaderAheadOwnPageEvent", app::shell::kReaderAheadOwnPage},
    {"kPdfTurnAheadEvent", app::shell::kPdfTurnAhead},
    {"kBackgroundDutiesTakenEvent", app::shell::kBackgroundDutiesTaken},
    {"kTrayImportEvent", app::shell::kTrayImport},
    {"kReaderOpenSettingsEvent", app::shell::kReaderOpenSettings},
    {"kLibraryNoticeEvent", app::shell::kLibraryNotice},
    {"kReaderBookScriptsEvent", app::shell::kReaderBookScripts},
};

void append_union(std::string& out, std::string_view type, const std::vector<std::string>& names) {
  out += fmt::format("export type {} =\n", type);
  for (const std::string& name : names) out += fmt::format("  | '{}'\n", name);
  out.back() = ';';
  out += '\n';
}

// An event that pages send each other through the shell is in both lists;
// its constant is written once, where it first appears.
void append_events(std::string& out, std::string_view type, std::span<const EventName> events,
                   std::span<const EventName> written = {}) {
  for (const EventName& e : events) {
    const bool known = std::any_of(written.begin(), written.end(),
                                   [&](const EventName& w) { return w.constant == e.constant; });
    if (!known) out += fmt::format("export const {} = '{}';\n", e.constant, e.wire);
  }
  out += fmt::format("export type {} =", type);
  for (const EventName& e : events) out += fmt::format("\n  | typeof {}", e.constant);
  out += ";\n";
}

std::string names_module() {
  std::vector<std::string> commands;
  for (const auto& entry : app::commands::registered_commands()) commands.emplace_back(entry.name);

  std::string out =
      "// The back end's names, written by bq-ipc-names from its command registry,\n"
      "// the shell's granted commands, its event constants and its error codes.\n"
      "// Do not edit: run `cmake --build build --target update_ipc_names` after\n"
      "// changing them (the ipc_names_current test fails while this file differs).\n"
      "\n"
      "// The program's commands that have a handler.\n";
  append_union(out, "CommandName", commands);
  out += "\n// The shell's commands that the program's pages are granted.\n";
  append_union(out, "ShellCommandName", app::shell::granted_shell_commands());
  out += "\n// Events the back end sends to its pages.\n";
  append_events(out, "BackEndEvent", kSentEvents);
  out += "\n// Events the back end listens for from its pages.\n";
  append_events(out, "FrontEndEvent", kHeardEvents, kSentEvents);
  out += "\n// The codes a failed command replies with and a sync run records.\n";
  const auto codes = app::reply_error_codes();
  append_union(out, "ErrorCode", std::vector<std::string>(codes.begin(), codes.end()));
  return out;
}

// A record as an interface when it is an object (or records and an
// object joined, which it extends), else as a type.
std::string record_declaration(const bq::app::ReplyShapes::Record& record) {
  using Kind = bq::app::ShapeType::Kind;
  const std::string name =
      record.param ? fmt::format("{}<{}>", record.name, *record.param) : record.name;
  const bq::app::ShapeType& type = record.type;
  if (type.kind == Kind::kObject)
    return fmt::format("export interface {} {}\n", name, bq::app::shape_typescript(type, 0, true));
  if (type.kind == Kind::kIntersection && type.items.back().kind == Kind::kObject &&
      std::all_of(type.items.begin(), type.items.end() - 1,
                  [](const bq::app::ShapeType& t) { return t.kind == Kind::kRef; })) {
    std::string bases;
    for (auto it = type.items.begin(); it != type.items.end() - 1; ++it)
      bases += (bases.empty() ? "" : ", ") + bq::app::shape_typescript(*it);
    return fmt::format("export interface {} extends {} {}\n", name, bases,
                       bq::app::shape_typescript(type.items.back(), 0, true));
  }
  // A long union gets a member per line.
  const std::string line = bq::app::shape_typescript(type);
  if (type.kind == Kind::kUnion && (line.size() > 90 || line.find('\n') != std::string::npos)) {
    std::string out = fmt::format("export type {} =", name);
    for (const bq::app::ShapeType& member : type.items) {
      const std::string text = bq::app::shape_typescript(member, 2);
      out += fmt::format("\n  | {}", member.kind == Kind::kIntersection ? "(" + text + ")" : text);
    }
    return out + ";\n";
  }
  return fmt::format("export type {} = {};\n", name, bq::app::shape_typescript(type));
}

std::string replies_module() {
  const bq::app::ReplyShapes& shapes = app::commands::reply_shapes();
  std::string out =
      "// The back end's command replies, written by bq-ipc-names from the reply\n"
      "// shapes of its command table and the records they name, which the\n"
      "// command tests hold every reply to. Do not edit: run\n"
      "// `cmake --build build --target update_ipc_names` after changing them.\n";
  for (const auto& record : shapes.records()) {
    out += '\n';
    out += bq::app::doc_comment(record.doc, 0);
    out += record_declaration(record);
  }
  out +=
      "\n// What each command replies with; a command not listed here replies with\n"
      "// nothing the front end reads (its reply is `unknown`).\n"
      "export interface CommandReplies {\n";
  auto entry = [&](std::string_view name, std::string_view reply) {
    const bq::app::ShapeType type = bq::app::parse_shape(reply);
    shapes.check_references(type);
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
    out += bq::app::doc_comment(bq::app::shape_doc(reply), 2);
    out += fmt::format("  {}: {};\n", plain ? std::string(name) : fmt::format("'{}'", name),
                       bq::app::shape_typescript(type, 2));
  };
  for (const auto& command : app::commands::registered_commands())
    if (!command.reply.empty()) entry(command.name, command.reply);
  const auto& granted = app::shell::granted_shell_commands();
  for (const auto& command : app::shell::shell_command_replies()) {
    if (std::find(granted.begin(), granted.end(), command.name) == granted.end())
      throw std::invalid_argument(fmt::format("{} is not a granted shell command", command.name));
    entry(command.name, command.reply);
  }
  out += "}\n";
  return out;
}

int usage() {
  std::fputs("usage: bq-ipc-names [--check] NAMES REPLIES\n", stderr);
  return 2;
}

// Writes `text` to `file` through a staged copy, or with `check` only
// compares them; false (with the reason on stderr) when either fails.
bool write_or_check(const std::filesystem::path& file, const std::string& text, bool check) {
  if (check) {
    auto current = bq::read_file_bytes(file);
    if (current && std::string(current->begin(), current->end()) == text) return true;
    fmt::print(stderr,
               "{} does not match the back end's names and reply shapes; run "
               "`cmake --build build --target update_ipc_names`\n",
               file.string());
    return false;
  }
  const std::filesystem::path staged = file.string() + ".staged";
  {
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      fmt::print(stderr, "cannot write {}\n", staged.string());
      return false;
    }
  }
  if (auto st = bq::replace_file_atomically(staged, file); !st) {
    fmt::print(stderr, "{}\n", st.error().display());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const bool check = !args.empty() && args.front() == "--check";
  if (args.size() != (check ? 3u : 2u)) return usage();
  std::string replies;
  try {
    replies = replies_module();
  } catch (const std::invalid_argument& e) {
    fmt::print(stderr, "a reply shape does not hold: {}\n", e.what());
    return 1;
  }
  const bool names_ok =
      write_or_check(std::filesystem::path(args[args.size() - 2]), names_module(), check);
  const bool replies_ok = write_or_check(std::filesystem::path(args.back()), replies, check);
  return names_ok && replies_ok ? 0 : 1;
}
