// The program's fixed application context: the configuration (identity, the
// main window's definition, the asset-protocol scope and the build
// settings), the package information, the default window icon, the
// capability sets of the windows and the embedded front-end assets. Nothing
// here is read from a file; it is built once at start and never changes.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "app/shell/app_scheme.h"
#include "app/shell/semver.h"
#include "app/shell/web_shell.h"

namespace bq::app::shell {

// The compiled front-end assets as the caller hands them in.
struct AppAssets {
  AssetLookup lookup;
  // "'sha256-…'" of every script asset.
  std::span<const char* const> script_hashes;
  // Hashes of inline scripts and styles per page; the set has none.
  std::map<std::string, std::vector<std::string>> page_hashes;
};

// A URL taken apart by GUri.
struct ParsedUrl {
  std::string text;  // as GUri writes it back
  std::string scheme;
  std::string host;
  int port = -1;  // -1 when the URL gives none
  std::string path;
};

struct AppConfiguration {
  std::string product_name;
  // A second name field holding the same text as `product_name`.
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  std::vector<std::string> asset_protocol_scope;
  // Build settings: where the build takes the front end from and the
  // development server; the built program uses neither.
  std::string frontend_dist;
  ParsedUrl dev_url;
  // Inputs of packaging, in order; the running program reads none of them.
  std::vector<std::string> bundle_icons;
  // Per-plugin settings; empty.
  std::map<std::string, nlohmann::json> plugins;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string package_name;
  std::string authors;
  std::string description;
};

// Which shell commands the windows may call (the tables of
// command_access.h, carried with the context).
struct CapabilitySets {
  std::vector<std::string> window_labels;
  std::vector<std::string> granted_commands;  // sorted full names
  std::vector<std::string> opener_url_scope;
  bool own_commands_restricted = false;
  // The keys of the shell's permission manifests, sorted.
  std::vector<std::string> permission_manifests;
};

struct AppContext {
  AppConfiguration config;
  PackageInfo package;
  WindowIcon default_window_icon;
  CapabilitySets capabilities;
  AppAssets assets;
};

// Built once at start, on the start-up thread.
AppContext build_application_context(AppAssets assets);

// The context's definition labelled "main", else its first; null when it has
// none.
const WindowDefinition* main_window_definition(const AppConfiguration& config);

// The shell's options as the context gives them; the caller adds the
// directories.
ShellOptions shell_options_from(const AppContext& context);

// The program's compiled asset set, as run() hands it in.
AppAssets embedded_app_assets();

}  // namespace bq::app::shell
