#include "tools/invoke_drive_signin.h"

#include <cstdio>

namespace bq::tools {

InvokeDriveSignIn invoke_drive_signin() {
  InvokeDriveSignIn signin;
  signin.services = cloud_sync::drive_signin::default_drive_signin_services();
  // Without a desktop the drive sign-in's page is named for whoever drives
  // this tool to open.
  signin.opener = [](const std::string& url) -> Status {
    std::fprintf(stderr, "bq-invoke: open to sign in: %s\n", url.c_str());
    return {};
  };
  return signin;
}

}  // namespace bq::tools
