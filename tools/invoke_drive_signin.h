// What bq-invoke signs in to the drives with: the drives' sign-in services,
// the opener of a sign-in page, and what a session waits for before it
// ends. The program's own services here; a test build of the tool links
// another definition that points them at its loopback drives.
#pragma once

#include <functional>

#include "app/oauth_loopback/oauth_loopback_runtime.h"
#include "core/services/cloud_sync/drive_signin/drive_signin_backend.h"

namespace bq::tools {

struct InvokeDriveSignIn {
  cloud_sync::drive_signin::DriveSignInServices services;
  app::oauth_loopback::UrlOpener opener;
  // Called once the commands (and --wait) are done, before the session's
  // threads are stopped; empty when there is nothing to wait for.
  std::function<void()> finish;
};

InvokeDriveSignIn invoke_drive_signin();

}  // namespace bq::tools
