// The update commands of a deb or rpm installation: the check, the install
// with progress on a channel, and its cancel. What they reach (the update
// service, the package tools, the desktop's opener) is a managed state, so
// that tests can point it at services of their own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"
#include "core/services/linux_updates/update_install.h"
#include "core/utils/error.h"

namespace bq::app::commands {

struct LinuxUpdateServices {
  // The update service; this build's by default.
  std::function<Result<const linux_updates::UpdateServiceClient*>()> client =
      linux_updates::shared_update_client;
  linux_updates::DownloadOptions download;
  std::function<Result<std::string>()> detect_target = linux_updates::detect_linux_package_target;
  std::string pkcon = "pkcon";
  // The desktop's default application for a file (xdg-open by default).
  std::function<Status(const std::filesystem::path&)> open_with_default_app;
  std::string program_version;
};

struct LinuxUpdateState {
  LinuxUpdateServices services;
  linux_updates::LinuxUpdateSlot slot;
};

// Registers the update state; without it the commands use this build's
// services.
void register_linux_update_state(AppHandle& app, LinuxUpdateServices services);

void linux_update_check(AppHandle& app, InvokeRequest request);
void linux_update_install(AppHandle& app, InvokeRequest request);
void linux_update_cancel(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
