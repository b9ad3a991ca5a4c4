// bq-invoke's drive sign-in for the end-to-end tests: the Google Drive and
// OneDrive services pointed at the loopback mocks (or a fault proxy in front
// of one) named by the environment, and a browser that follows a sign-in
// page to the mock and the mock's redirect to the loopback listener.
//
//   BQ_GOOGLE_MOCK_URL      https://127.0.0.1:PORT serving the Google mock's
//                           paths (OAuth, userinfo, Drive v3)
//   BQ_MICROSOFT_MOCK_URL   https://127.0.0.1:PORT serving the Microsoft
//                           mock's paths (identity platform, Graph)
//   BQ_DRIVE_MOCK_CA        the CA file both are trusted with
//
// The browser is a child `curl` started by the opener; a session waits for
// it before it ends, and it ends once the listener has answered, that is
// once the sign-in completed or failed.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/services/cloud_sync/drive_signin/google_drive_backend.h"
#include "core/services/cloud_sync/drive_signin/onedrive_backend.h"
#include "testing/sync/google_mock_server.h"
#include "tools/invoke_drive_signin.h"

extern char** environ;

namespace bq::tools {

namespace {

namespace ds = cloud_sync::drive_signin;

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// "https://127.0.0.1:PORT" → "127.0.0.1:PORT".
std::string host_of(const std::string& base) {
  const size_t start = base.find("://");
  return start == std::string::npos ? base : base.substr(start + 3);
}

// The browsers started, each waited for by the session's end.
struct Browsers {
  std::mutex mutex;
  std::vector<pid_t> children;

  Status open(const std::string& url, const std::string& ca) {
    static const char* kScript =
        "location=$(curl -s --cacert \"$1\" -o /dev/null -w '%{redirect_url}' \"$2\") && "
        "[ -n \"$location\" ] && curl -s --max-time 120 -o /dev/null \"$location\"";
    std::vector<std::string> args = {"bash", "-c", kScript, "browser", ca, url};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (const int failed = posix_spawnp(&pid, "bash", nullptr, nullptr, argv.data(), environ)) {
      return fail(std::string("the test browser did not start: ") + std::strerror(failed));
    }
    std::lock_guard lock(mutex);
    children.push_back(pid);
    return {};
  }

  void wait_all() {
    std::lock_guard lock(mutex);
    for (pid_t pid : children) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    children.clear();
  }
};

}  // namespace

InvokeDriveSignIn invoke_drive_signin() {
  const std::string google = env_text("BQ_GOOGLE_MOCK_URL");
  const std::string microsoft = env_text("BQ_MICROSOFT_MOCK_URL");
  const std::string ca = env_text("BQ_DRIVE_MOCK_CA");
  ds::GoogleDriveConfigOf google_config = [google, ca](const ds::DriveSignInEnvironment& env) {
    auto config = ds::default_google_drive_config(env);
    config.client_id = std::string(sync::testing::kMockClientId);
    config.client_secret = std::string(sync::testing::kMockClientSecret);
    config.endpoints.authorize_url = google + "/o/oauth2/v2/auth";
    config.endpoints.token_url = google + "/token";
    config.endpoints.revoke_url = google + "/revoke";
    config.endpoints.userinfo_url = google + "/v1/userinfo";
    config.endpoints.api_base = google + "/drive/v3";
    config.endpoints.upload_base = google + "/upload/drive/v3";
    config.endpoints.trusted_api_hosts = {host_of(google)};
    if (!ca.empty()) config.ca_file = ca;
    return config;
  };
  ds::OneDriveContextOf onedrive_context = [microsoft, ca](const ds::DriveSignInEnvironment& env) {
    auto context = ds::default_onedrive_context(env);
    context.endpoints.authorize_url = microsoft + "/consumers/oauth2/v2.0/authorize";
    context.endpoints.token_url = microsoft + "/consumers/oauth2/v2.0/token";
    context.endpoints.graph_base = microsoft + "/v1.0";
    context.endpoints.client_id = "00000000-0000-4000-8000-00000000b0a7";
    if (!ca.empty()) context.endpoints.ca_file = ca;
    return context;
  };
  auto browsers = std::make_shared<Browsers>();
  InvokeDriveSignIn signin;
  signin.services = ds::DriveSignInServices{ds::google_drive_signin_backend(google_config),
                                            ds::onedrive_signin_backend(onedrive_context)};
  signin.opener = [browsers, ca](const std::string& url) { return browsers->open(url, ca); };
  signin.finish = [browsers] { browsers->wait_all(); };
  return signin;
}

}  // namespace bq::tools
