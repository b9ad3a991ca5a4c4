// The desktop store against a real Secret Service (the private gnome-keyring
// of testing/secrets/with_private_keyring.sh) and against a session bus that
// nobody answers on.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/services/secret_store/secret_store.h"
#include "testing/scoped_env.h"

namespace bq::secret_store {
namespace {

TEST(DesktopSecretStore, ReadsAndWritesOnTheServiceItConnectedTo) {
  // The two tests are gated in opposite ways on this variable, so a given environment runs one and
  // skips the other.
  if (!std::getenv("BQ_PRIVATE_KEYRING")) GTEST_SKIP() << "run by with_private_keyring.sh";
  auto store = open_desktop_secret_store();
  store->connect();
  // Connecting a second time must do no harm to the calls that follow.
  store->connect();
  ASSERT_TRUE(store->write("Brindlequay.Test", "key", "a test secret", "s3cr3t"));
  const auto read = store->read("Brindlequay.Test", "key");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, "s3cr3t");
  ASSERT_TRUE(store->remove("Brindlequay.Test", "key"));
  // Reading a removed entry succeeds with no value; absence is not an error.
  const auto gone = store->read("Brindlequay.Test", "key");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
}

TEST(DesktopSecretStore, ConnectingToNoServiceLeavesTheFailureToTheCalls) {
  if (std::getenv("BQ_PRIVATE_KEYRING")) GTEST_SKIP() << "needs a bus without a secret service";
  // Set before the store is used, so that its first contact already goes to a socket that does not
  // exist.
  const test_support::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS",
                                       "unix:path=/nonexistent/bq-no-bus");
  auto store = open_desktop_secret_store();
  // Returns normally despite the dead bus; the read after it has to report the failure, with the
  // unavailable code.
  store->connect();
  const auto read = store->read("Brindlequay.Test", "key");
  ASSERT_FALSE(read);
  EXPECT_TRUE(is_secret_service_unavailable(read.error())) << read.error().display();
}

}  // namespace
}  // namespace bq::secret_store
