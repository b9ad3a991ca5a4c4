// bq-sync as a user runs it: against lighttpd's WebDAV and the loopback S3
// server, one process per command, the secret from the environment only.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/utils/sha256.h"
#include "core/utils/uuid.h"
#include "testing/sync/s3_servers.h"
#include "testing/sync/server_process.h"
#include "testing/sync/webdav_servers.h"

namespace bq::sync::testing {
namespace {

using nlohmann::json;

// The UUID in the name gives each call an empty directory of its own, also when several test
// processes run at once.
std::filesystem::path fresh_dir(std::string_view name) {
  auto dir = std::filesystem::temp_directory_path() /
             fmt::format("bq-sync-tool-{}-{}", name, new_uuid_string());
  std::filesystem::create_directories(dir);
  return dir;
}

// The defaults stand for a program that could not be run: no test expects exit code -1, so a check
// of the exit code fails as well.
struct Reply {
  int exit_code = -1;
  json body;
  std::string stderr_text;
};

// googletest builds a new fixture for each test, so tests share no files. Each run() is a process
// of its own; what one command leaves for the next is only what lies on the server, in a data
// directory or in files under work_.
class BqSyncTool : public ::testing::Test {
 protected:
  // Runs the tool once, with the connection options ahead of the command and its arguments, and
  // returns what it answered. Stdout must be a single JSON value for failing commands too, as the
  // tests read the error from it.
  Reply run(const std::vector<std::string>& connection, const std::string& secret,
            std::vector<std::string> command) {
    ServerCommand c;
    c.program = BQ_SYNC_PROGRAM;
    c.arguments = connection;
    c.arguments.insert(c.arguments.end(), command.begin(), command.end());
    c.environment = {{"BQ_SYNC_SECRET", secret}};
    auto out = run_program_to_exit(c);
    // EXPECT and an early return, because googletest's ASSERT macros can only be used in functions
    // that return void.
    EXPECT_TRUE(out) << out.error().chain();
    if (!out) return {};
    // With exceptions turned off, text that is not JSON gives a discarded value, so the check
    // below can show the raw output in place of a parse exception.
    Reply reply{out->exit_code, json::parse(out->stdout_text, nullptr, false), out->stderr_text};
    EXPECT_FALSE(reply.body.is_discarded()) << out->stdout_text << out->stderr_text;
    return reply;
  }

  // The stream is a temporary that closes at the end of its statement, so the bytes are in the
  // file before a tool process opens it. An existing file of that name is replaced.
  std::filesystem::path write(std::string_view name, std::string_view bytes) {
    auto path = work_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // A file that cannot be opened reads as an empty string, so a missing download shows up as a
  // mismatch in the comparison.
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path work_ = fresh_dir("work");
};

// Every command once, on the two kinds of store that honour conditional
// writes, with the answers a script can read.
TEST_F(BqSyncTool, EveryCommandOnWebDavAndS3) {
  auto webdav = WebDavTestServer::start(WebDavServerKind::kLighttpd, work_ / "dav");
  ASSERT_TRUE(webdav) << webdav.error().chain();
  auto s3 = S3TestServer::start(work_);
  ASSERT_TRUE(s3) << s3.error().chain();
  const auto ca = work_ / "ca-of-s3.pem";
  // The tool is a separate process and gets the server's CA through --ca-file, which is why the
  // certificate is needed as a file with a known path.
  std::filesystem::copy_file((*s3)->http_options().ca_file.value(), ca);
  // The secret is kept apart from the connection options because run() passes it through the
  // environment and not on the command line.
  struct Store {
    std::string name;
    std::vector<std::string> connection;
    std::string secret;
  };
  const Store stores[] = {
      {"webdav",
       {"--webdav", (*webdav)->url(), "--user", (*webdav)->user()},
       (*webdav)->password()},
      {"s3",
       {"--ca-file", ca.string(), "--s3", (*s3)->endpoint(), "--bucket", "books", "--region",
        "us-east-1", "--key-id", (*s3)->options().key_id, "--path-style"},
       (*s3)->options().secret},
  };
  for (const auto& store : stores) {
    SCOPED_TRACE(store.name);
    const auto& conn = store.connection;
    const auto book = write("book-" + store.name + ".epub", "the book's bytes");
    const std::string path = "Brindlequay/books/" + store.name + "/b.epub";

    auto probe = run(conn, store.secret, {"probe"});
    EXPECT_EQ(probe.exit_code, 0);
    // Compares the whole body, so an additional member in the answer would fail here too.
    EXPECT_EQ(probe.body, json({{"conditional_writes", true}}));

    // put makes the missing folders; put-new refuses an existing object.
    auto put = run(conn, store.secret, {"put", path, book.string()});
    ASSERT_EQ(put.exit_code, 0) << put.body.dump() << put.stderr_text;
    EXPECT_EQ(put.body["path"], path);
    // The text "the book's bytes" is 16 bytes long, and the file is written in binary mode, so no
    // line ending can change that.
    EXPECT_EQ(put.body["size_bytes"], 16);
    // The same file again: put-new fails because the object exists, even though the bytes are
    // equal.
    auto again = run(conn, store.secret, {"put-new", path, book.string()});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.body["error"]["storage_error"], "PreconditionFailed");

    auto stat = run(conn, store.secret, {"stat", path});
    EXPECT_EQ(stat.exit_code, 0);
    EXPECT_EQ(stat.body["size_bytes"], 16);
    const auto back = work_ / ("back-" + store.name);
    auto get = run(conn, store.secret, {"get", path, back.string()});
    EXPECT_EQ(get.exit_code, 0) << get.body.dump();
    EXPECT_EQ(read(back), "the book's bytes");

    // A head: created without an ETag, replaced with the current one, and
    // a write with the old one loses.
    const std::string head = "Brindlequay/v3/heads/" + store.name + ".json";
    // No ETag argument here, which asks for the head to be created.
    auto created =
        run(conn, store.secret, {"update-head", head, write("h1", "{\"g\":1}").string()});
    ASSERT_EQ(created.exit_code, 0) << created.body.dump();
    // The conversion to a string throws if the member is missing or not a string, so the exit code
    // is asserted first.
    const std::string first_etag = created.body["etag"];
    // first_etag is still the current one at this point, so this replacement goes through and
    // makes it out of date for the write after it.
    auto next = run(conn, store.secret,
                    {"update-head", head, write("h2", "{\"g\":2}").string(), first_etag});
    EXPECT_EQ(next.exit_code, 0) << next.body.dump();
    // Two writers that both read the first head would end up here: the second one's ETag names a
    // version that is gone, and its write must not replace the newer head.
    auto lost = run(conn, store.secret,
                    {"update-head", head, write("h3", "{\"g\":33}").string(), first_etag});
    EXPECT_EQ(lost.exit_code, 1);
    EXPECT_EQ(lost.body["error"]["storage_error"], "PreconditionFailed");

    // The head written above lies under Brindlequay/v3/heads, outside the listed folder, so the
    // book is the one object expected.
    auto list = run(conn, store.secret, {"list", "Brindlequay/books/" + store.name});
    EXPECT_EQ(list.exit_code, 0);
    ASSERT_EQ(list.body["objects"].size(), 1u) << list.body.dump();
    EXPECT_EQ(list.body["objects"][0]["path"], path);

    EXPECT_EQ(run(conn, store.secret, {"delete", path}).exit_code, 0);
    // Stat of a missing object is a failure with a message and exit code 1, not an empty answer
    // with exit code 0.
    auto gone = run(conn, store.secret, {"stat", path});
    EXPECT_EQ(gone.exit_code, 1);
    EXPECT_EQ(gone.body["error"]["message"], "no object at " + path);
  }
}

// A wrong password blocks the account in the data directory's database:
// the next call is refused before anything is sent.
TEST_F(BqSyncTool, WrongPasswordBlocksTheAccountOfTheDataDirectory) {
  auto webdav = WebDavTestServer::start(WebDavServerKind::kLighttpd, work_ / "dav");
  ASSERT_TRUE(webdav) << webdav.error().chain();
  // The data directory is what carries the block from one process to the next; both calls below
  // must name the same one.
  const std::vector<std::string> conn = {"--data-dir", (work_ / "data").string(),
                                         "--webdav",   (*webdav)->url(),
                                         "--user",     (*webdav)->user()};
  // The object does not exist either, but the server checks the password first, so the answer is
  // 401 and not a missing object.
  auto refused = run(conn, "not the password", {"stat", "Brindlequay/x"});
  EXPECT_EQ(refused.exit_code, 1);
  const auto& error = refused.body["error"];
  EXPECT_EQ(error["storage_error"], "RemoteFailure");
  EXPECT_EQ(error["kind"], "authentication");
  EXPECT_EQ(error["http_status"], 401);
  EXPECT_EQ(error["provider"], "webdav");

  // The password is right this time. A refusal now can only come from the state kept in the data
  // directory, since the server would accept the login.
  auto blocked = run(conn, (*webdav)->password(), {"stat", "Brindlequay/x"});
  EXPECT_EQ(blocked.exit_code, 1);
  EXPECT_EQ(blocked.body["error"]["code"], "cloud_provider_blocked") << blocked.body.dump();
}

// Content objects through the store: named by digest, a cover checked by
// digest after download, and no direct delete of current-layout content.
TEST_F(BqSyncTool, ContentObjectsAreNamedByDigestAndGuarded) {
  auto webdav = WebDavTestServer::start(WebDavServerKind::kLighttpd, work_ / "dav");
  ASSERT_TRUE(webdav) << webdav.error().chain();
  const std::vector<std::string> conn = {"--webdav", (*webdav)->url(), "--user", (*webdav)->user()};
  const std::string& pw = (*webdav)->password();
  const auto book = write("b.epub", "book bytes");
  const auto font = write("f.ttf", "font bytes");
  const auto cover = write("c.png", "cover bytes");

  for (const auto& [kind, file] :
       {std::pair{"book", book}, std::pair{"font", font}, std::pair{"cover", cover}}) {
    std::vector<std::string> command = {"put-object", kind, file.string()};
    // Only the cover is put with a key. `kind` is a const char*, so it is wrapped in a string_view
    // to compare the text and not the pointers.
    if (std::string_view(kind) == "cover") command.insert(command.end(), {"--key", "k/1"});
    auto put = run(conn, pw, command);
    ASSERT_EQ(put.exit_code, 0) << kind << ": " << put.body.dump();
    // The returned path is relative to the store's root, so joined to the document root it names
    // the file on the server's disk.
    const std::string path = put.body["cloud_path"];
    // The server's own file hashes to the name the object got.
    const auto stored = (*webdav)->document_root() / path;
    ASSERT_TRUE(std::filesystem::exists(stored)) << stored;
    // The digest is computed from the local file, independently of the tool, then looked for in
    // the object's path and compared with the bytes that the server holds.
    const std::string digest = sha256_hex(read(file));
    EXPECT_NE(path.find(digest), std::string::npos) << path;
    EXPECT_EQ(sha256_hex(read(stored)), digest);
  }

  // Puts the same cover under the same key again to get its path for the checks below, as the
  // paths in the loop above are local to it.
  auto cover_put = run(conn, pw, {"put-object", "cover", cover.string(), "--key", "k/1"});
  const std::string cover_path = cover_put.body["cloud_path"];
  const std::string cover_digest = sha256_hex(read(cover));
  // The expected digest is passed on the command line; the downloaded bytes are compared with it,
  // and a match ends with exit code 0.
  EXPECT_EQ(
      run(conn, pw, {"verify-cover", cover_path, cover_digest, (work_ / "v1").string()}).exit_code,
      0);
  // Changed on the server: the download no longer has the recorded digest.
  std::ofstream((*webdav)->document_root() / cover_path, std::ios::binary) << "other bytes";
  // Same path and same expected digest as before, so the changed bytes on the server are the only
  // reason to fail. The output goes to v2, apart from the good copy in v1.
  auto changed = run(conn, pw, {"verify-cover", cover_path, cover_digest, (work_ / "v2").string()});
  EXPECT_EQ(changed.exit_code, 1);
  EXPECT_EQ(changed.body["error"]["message"], "cloud cover hash mismatch");

  // The refusal must also leave the object alone, which is why its file is looked for on the
  // server afterwards.
  auto refused = run(conn, pw, {"delete-objects", cover_path});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.body["error"]["message"], "v3_content_delete_requires_reference_aware_gc");
  EXPECT_TRUE(std::filesystem::exists((*webdav)->document_root() / cover_path));
}

// Exit code 2 means that the command line or environment does not fit, while 1 is a command that
// was tried and failed. The cases cover a missing argument, an unknown command, one argument too
// many for update-head, and engine commands without --data-dir.
TEST_F(BqSyncTool, UsageErrorsExitTwo) {
  // No test server is started for this address: these mistakes have to be found before the tool
  // needs a connection. A tool that tried the network first would be expected to end with 1.
  const std::vector<std::string> conn = {"--webdav", "http://127.0.0.1:9", "--user", "u"};
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {"probe"}},  // no secret in the environment
      {"pw", {"stat"}},
      {"pw", {"fly", "Brindlequay/x"}},
      {"pw", {"update-head", "a", "b", "c", "d"}},
      // The engine commands work on a data directory's account.
      {"pw", {"commit-notes", "3"}},
      {"pw", {"load", "notes"}},
  };
  for (const auto& [secret, command] : cases) {
    // Started directly and not through run(), which would also require JSON on stdout; only the
    // exit code is checked here.
    ServerCommand c;
    c.program = BQ_SYNC_PROGRAM;
    c.arguments = conn;
    c.arguments.insert(c.arguments.end(), command.begin(), command.end());
    c.environment = {{"BQ_SYNC_SECRET", secret}};
    auto out = run_program_to_exit(c);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->exit_code, 2) << command[0];
  }
}

// The engine commands on the account of a data directory: synthetic notes
// that a repeat commits no second time, a load that counts them, the
// overview and a full-inventory repair; on a store with conditional writes
// and on one without (head-generation anchors).
TEST_F(BqSyncTool, EngineCommandsWorkOnTheAccountOfTheDataDirectory) {
  for (WebDavServerKind kind : {WebDavServerKind::kLighttpd, WebDavServerKind::kRclone}) {
    SCOPED_TRACE(kind == WebDavServerKind::kLighttpd ? "lighttpd" : "rclone");
    // Each kind of server gets its own store and data directory. The counts below hold only from
    // an empty start: notes left by the first pass would be included in the load of the second.
    const auto dir = fresh_dir("engine");
    auto webdav = WebDavTestServer::start(kind, dir / "dav");
    ASSERT_TRUE(webdav) << webdav.error().chain();
    const std::vector<std::string> conn = {"--data-dir", (dir / "data").string(),
                                           "--webdav",   (*webdav)->url(),
                                           "--user",     (*webdav)->user()};
    const std::string& pw = (*webdav)->password();

    // Twenty notes small enough to go out together, so one transaction is expected for all of
    // them.
    auto first = run(conn, pw, {"commit-notes", "20", "--bytes", "100", "--seed", "s1"});
    ASSERT_EQ(first.exit_code, 0) << first.body.dump() << first.stderr_text;
    EXPECT_TRUE(first.body["commit_id"].is_string()) << first.body.dump();
    EXPECT_EQ(first.body["transactions"], 1);
    EXPECT_EQ(first.body["committed"], 20);

    // Count, size and seed are the same as before, so the same notes come out and none is left to
    // commit. The command still succeeds, with 0 committed.
    auto repeat = run(conn, pw, {"commit-notes", "20", "--bytes", "100", "--seed", "s1"});
    ASSERT_EQ(repeat.exit_code, 0) << repeat.body.dump();
    EXPECT_EQ(repeat.body["committed"], 0) << repeat.body.dump();

    // Another seed makes other notes, so all 5 are new to the store.
    auto more = run(conn, pw, {"commit-notes", "5", "--seed", "s2"});
    ASSERT_EQ(more.exit_code, 0) << more.body.dump();
    EXPECT_EQ(more.body["committed"], 5);

    auto load = run(conn, pw, {"load", "notes"});
    ASSERT_EQ(load.exit_code, 0) << load.body.dump();
    // 20 from the first run, 0 from the repeat and 5 from the second seed make 25.
    EXPECT_EQ(load.body["entities"], 25);
    // Three processes have committed, but they share a data directory and with it one writer
    // identity.
    EXPECT_EQ(load.body["writers"], 1);
    EXPECT_EQ(load.body["degraded"], false);
    EXPECT_EQ(load.body["problems"], json::array());

    auto overview = run(conn, pw, {"overview"});
    ASSERT_EQ(overview.exit_code, 0) << overview.body.dump();
    EXPECT_EQ(overview.body["note_count"], 25);
    // Only notes were committed, so the overview has no book to count.
    EXPECT_EQ(overview.body["book_count"], 0);

    auto repair = run(conn, pw, {"repair"});
    ASSERT_EQ(repair.exit_code, 0) << repair.body.dump();
    EXPECT_EQ(repair.body["kind"], "full_inventory");
  }
}

// Here --data-dir is given, so the refusals come from the engine commands' own arguments and not
// from a missing data directory.
TEST_F(BqSyncTool, EngineCommandUsageErrorsExitTwo) {
  const std::vector<std::string> conn = {
      "--data-dir", (work_ / "data").string(), "--webdav", "http://127.0.0.1:9", "--user", "u"};
  // A count of zero, a size that is not a number, an unknown option, too much text, an unknown
  // scope and an argument that overview does not take. The first of the large cases asks for 3 x
  // 99999999999 = 299999999997 bytes of note text.
  const std::vector<std::vector<std::string>> cases = {
      {"commit-notes", "0"},
      {"commit-notes", "3", "--bytes", "many"},
      {"commit-notes", "3", "--colour", "red"},
      // More note text than is built in memory: refused, not a failed allocation.
      {"commit-notes", "3", "--bytes", "99999999999"},
      {"commit-notes", "2000000"},
      {"load", "shelves"},
      {"overview", "now"},
  };
  for (const auto& command : cases) {
    ServerCommand c;
    c.program = BQ_SYNC_PROGRAM;
    c.arguments = conn;
    c.arguments.insert(c.arguments.end(), command.begin(), command.end());
    c.environment = {{"BQ_SYNC_SECRET", "pw"}};
    auto out = run_program_to_exit(c);
    ASSERT_TRUE(out);
    // The last word is printed as well, since several cases share the command name commit-notes.
    EXPECT_EQ(out->exit_code, 2) << command[0] << " " << command.back();
  }
}

// The local commands need no storage: the due notes of one library as a
// page, read without claiming them, applied to another library.
TEST_F(BqSyncTool, EntriesOfOneLibraryApplyToAnother) {
  // Both libraries get the book 'bk', because the note refers to it and that reference has to hold
  // in library b too once the page is applied. The connection closes at the end of each pass.
  for (const char* name : {"a", "b"}) {
    std::filesystem::create_directories(work_ / name);
    auto conn = db::Connection::open(work_ / name / "data.db");
    ASSERT_TRUE(conn);
    ASSERT_TRUE(db::initialize_library_schema(*conn));
    ASSERT_TRUE(
        conn->exec("INSERT INTO books (uuid, title, path, added_at, updated_at) VALUES ('bk', 'T', "
                   "'books/t.epub', 1, 1)"));
  }
  {
    // The inner scope closes this connection before the tool opens the same database from its own
    // process.
    auto a = db::Connection::open(work_ / "a" / "data.db");
    // The rows are inserted without any mark of a push, so both count as due. The block belongs to
    // the note through note_uuid and is listed apart from it in the page.
    ASSERT_TRUE(a->exec(
        "INSERT INTO notes (uuid, content, related_book_uuid, created_at, updated_at) VALUES "
        "('n1', 'hello', 'bk', 1, 10); INSERT INTO note_blocks (block_uuid, note_uuid, "
        "block_type, payload_json, created_at, updated_at) VALUES ('b1', 'n1', 'text', '{}', 1, "
        "11)"));
  }
  const std::string dir_a = (work_ / "a").string();
  const std::string dir_b = (work_ / "b").string();
  Reply page = run({"--data-dir", dir_a}, "", {"entries", "notes"});
  ASSERT_EQ(page.exit_code, 0) << page.stderr_text;
  // Asserted, because the next lines index the first item.
  ASSERT_EQ(page.body["notes"].size(), 1u);
  EXPECT_EQ(page.body["notes"][0]["uuid"], "n1");
  EXPECT_EQ(page.body["blocks"][0]["block_uuid"], "b1");
  // Read without claiming: the same rows come again.
  EXPECT_EQ(run({"--data-dir", dir_a}, "", {"entries", "notes"}).body, page.body);

  // The page goes to the second library exactly as the tool printed it, which shows that the
  // output of entries is valid input for apply-page.
  const auto file = write("page.json", page.body.dump());
  Reply applied = run({"--data-dir", dir_b}, "", {"apply-page", "notes", file.string()});
  ASSERT_EQ(applied.exit_code, 0) << applied.stderr_text;
  EXPECT_EQ(applied.body["applied_notes"], 1);
  EXPECT_EQ(applied.body["applied_blocks"], 1);
  // If applied rows counted as due, library b would push back what it had just received.
  Reply again = run({"--data-dir", dir_b}, "", {"entries", "notes"});
  EXPECT_EQ(again.body["notes"].size(), 0u) << "applied rows arrive synced";

  // A notes page under another scope. Its members are visited in sorted order, so "blocks" is met
  // before "notes" and is the one named. The arguments themselves fit, hence exit code 1 and not
  // 2.
  Reply wrong = run({"--data-dir", dir_b}, "", {"apply-page", "ask_book", file.string()});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.body["error"]["message"], "unknown page list \"blocks\"");
}

}  // namespace
}  // namespace bq::sync::testing
