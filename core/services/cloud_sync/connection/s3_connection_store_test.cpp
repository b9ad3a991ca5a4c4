/*
 * Runs the S3 connection store against an in-memory secret store. One test saves a connection and
 * checks both the exact stored text and the form that comes back; the other writes entries by hand
 * and expects each read to fail.
 */
#include "core/services/cloud_sync/connection/s3_connection_store.h"

#include <gtest/gtest.h>

#include "testing/secrets/memory_secret_store.h"

namespace bq::cloud_sync::connection {
namespace {

domain::S3ConnectionInput input() {
  domain::S3ConnectionInput in;
  // The trailing slash matters: the saved text must still have it, while the loaded endpoint must
  // not.
  in.config = {"https://s3.example.org/", "books", "eu-west-1", "lib", true};
  in.access_key_id = "AKID";
  in.secret_access_key = "secret";
  return in;
}

TEST(S3ConnectionStoreTest, SavesCompactJsonAndLoadsItValidated) {
  testing::MemorySecretStore secrets;
  // An empty store is no error for load, although read_s3_connection_secret fails on one in the
  // next test.
  EXPECT_EQ(*load_s3_connection_secret(secrets), std::nullopt);

  ASSERT_TRUE(save_s3_connection_secret(secrets, input()));
  EXPECT_EQ(*secrets.read(kS3SecretService, kS3SecretAccount),
            R"({"config":{"endpoint":"https://s3.example.org/","bucket":"books",)"
            R"("region":"eu-west-1","prefix":"lib","path_style":true},"access_key_id":"AKID",)"
            R"("secret_access_key":"secret","session_token":null})");
  const auto loaded = load_s3_connection_secret(secrets);
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "" : loaded.error().display());
  EXPECT_EQ((*loaded)->first.config.endpoint, "https://s3.example.org");
  EXPECT_FALSE((*loaded)->first.session_token);
  EXPECT_EQ((*loaded)->second, *domain::s3_account_id((*loaded)->first.config));
}

TEST(S3ConnectionStoreTest, DamagedOrInvalidSecretsFail) {
  testing::MemorySecretStore secrets;
  EXPECT_FALSE(read_s3_connection_secret(secrets));
  struct Case {
    const char* text;
    const char* part;
  };
  for (const Case& c : {
           // Broken JSON, a missing secret_access_key that the error must name, and an entry with
           // both keys but an http endpoint.
           Case{"not json", ""},
           Case{R"({"config":{"endpoint":"https://x","bucket":"b","region":"r","prefix":"",)"
                R"("path_style":false},"access_key_id":"a"})",
                "secret_access_key"},
           Case{R"({"config":{"endpoint":"http://x","bucket":"b","region":"r","prefix":"",)"
                R"("path_style":false},"access_key_id":"a","secret_access_key":"s"})",
                ""},
       }) {
    ASSERT_TRUE(secrets.write(kS3SecretService, kS3SecretAccount, "x", c.text));
    const auto read = load_s3_connection_secret(secrets);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().display().find(c.part), std::string::npos) << read.error().display();
  }
  // A store that cannot be read must give an error, not the empty optional that means no entry.
  secrets.set_unavailable(true);
  EXPECT_FALSE(load_s3_connection_secret(secrets));
}

}  // namespace
}  // namespace bq::cloud_sync::connection
