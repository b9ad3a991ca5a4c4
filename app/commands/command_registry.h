// The dispatcher's table: the commands whose handlers exist, by exact name.
#pragma once

#include <span>
#include <stdexcept>
#include <string_view>

#include "app/commands/command_catalog.h"
#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

// Takes the whole request and replies exactly once, on every path.
using CommandHandler = void (*)(AppHandle& app, InvokeRequest request);

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  CommandHandler handler;
  // The shape of a successful reply (app/ipc/reply_shapes.h), naming the
  // records of reply_records.h; empty while not described. The front end's
  // reply types are written from it and the command tests hold every reply
  // to it.
  std::string_view reply = {};
};

// An entry for a catalogued name, with the catalog's kind. A name missing
// from the catalog does not compile.
consteval CommandEntry command(std::string_view name, CommandHandler handler,
                               std::string_view reply = {}) {
  const size_t i = catalog_index(name);
  if (i == kCommandCatalog.size()) throw std::logic_error("not a command name");
  return {kCommandCatalog[i].name, kCommandCatalog[i].kind, handler, reply};
}

// The registered entry with exactly this name, or null.
const CommandEntry* find_command(std::string_view name);
std::span<const CommandEntry> registered_commands();

}  // namespace bq::app::commands
