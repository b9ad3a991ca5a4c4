/*
 * Lets a test call commands through the real dispatcher and get each reply as an ordinary return
 * value. A call builds a request whose reply callback posts to the headless handle's main queue,
 * then pumps that queue until the reply arrives, and checks that there is just one and that it
 * fits its described shape. The helpers for success, errors and settings build on this call. Tests
 * that use the app state or the database must run manage_states() first, and teardown waits for
 * background work before the handle goes.
 */
#include "app/commands/command_test_support.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "app/commands/command_registry.h"
#include "app/commands/reply_records.h"
#include "app/external_imports.h"
#include "app/ipc/dispatch.h"
#include "app/jobs/job_queue.h"
#include "app/runtime/runtime.h"
#include "app/setup.h"
#include "app/state/change_events.h"
#include "app/state/search_states.h"
#include "core/library/queries/library_rows_test_support.h"
#include "core/services/data_export/prepared_export.h"

namespace bq::app::testing {

// A command without a table entry, or whose entry describes no reply, passes unchecked.
void expect_described_reply(std::string_view command, std::string_view json) {
  const commands::CommandEntry* entry = commands::find_command(command);
  if (!entry || entry->reply.empty()) return;
  // The false argument makes bad JSON come back as a discarded value instead of an exception, so
  // the next line can report it as a test failure.
  const nlohmann::json value = nlohmann::json::parse(json, nullptr, false);
  ASSERT_FALSE(value.is_discarded()) << command << " replied with text that is not JSON";
  const auto mismatch = commands::reply_shapes().mismatch(parse_shape(entry->reply), value);
  EXPECT_FALSE(mismatch) << command << " replied outside its described shape: " << *mismatch
                         << "\nreply: " << json.substr(0, 2000);
}

void CommandTest::SetUp() {
  // The suite, test and process id in the name keep tests running in parallel processes out of
  // each other's files. Leftovers under the same name are removed before the handle is made.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  dir_ = std::filesystem::temp_directory_path() /
         (std::string("bq_commands_") + info->test_suite_name() + "_" + info->name() + "_" +
          std::to_string(::getpid()));
  std::filesystem::remove_all(dir_);
  app_ = std::make_unique<HeadlessAppHandle>(dir_ / "app");
  // The commands' fixed replies are checked as a Chinese interface gets
  // them, whatever the machine's locale; the English ones have a test of
  // their own.
  ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
}

void CommandTest::TearDown() {
  // Background tasks hold a reference to the handle: let every one of them
  // end before the handle goes. A task may be waiting for the main thread,
  // so the main queue keeps being served meanwhile.
  if (app_) {
    // Bounds the wait, so a task that never ends delays the teardown by about a minute instead of
    // hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!runtime::Runtime::shared().wait_idle_for(std::chrono::milliseconds(5)) &&
           std::chrono::steady_clock::now() < deadline) {
      app_->pump_for(std::chrono::milliseconds(5));
    }
  }
  // The fixture lets go of the state and the handle before deleting the directory they work in.
  state_.reset();
  app_.reset();
  std::filesystem::remove_all(dir_);
}

// Setup and state opening run on the directory the handle was created with, and the state is then
// registered with the handle for the commands to find. The search states are added only on
// request.
void CommandTest::manage_states(bool search_index) {
  auto setup = run_app_setup(dir_ / "app");
  ASSERT_TRUE(setup) << setup.error().chain();
  auto state = open_app_state(*setup);
  ASSERT_TRUE(state) << state.error().chain();
  state_ = *state;
  app_->manage(state_);
  app_->manage(std::make_shared<ExternalBookImportState>());
  app_->manage(std::make_shared<jobs::JobQueue>());
  if (search_index) register_search_states(*app_);
}

CallResult CommandTest::call(const std::string& name, nlohmann::json payload,
                             std::string webview_label) {
  InvokeRequest request;
  request.command = name;
  request.payload = std::move(payload);
  // The label is copied here before the next line moves it away; swapping the two would leave the
  // window label unspecified.
  request.window_label = webview_label;
  request.webview_label = std::move(webview_label);
  return call_request(std::move(request));
}

CallResult CommandTest::call_request(InvokeRequest request) {
  // The result and the counter are shared with the callback, so a reply that comes after the wait
  // has timed out still writes to live memory.
  auto result = std::make_shared<CallResult>();
  auto replies = std::make_shared<int>(0);
  HeadlessAppHandle* app = app_.get();
  // The callback only posts to the main queue. The counter and the result are therefore written
  // while this thread pumps the queue, whichever thread replied, and need no lock.
  request.reply = [app, result, replies](InvokeReply reply) {
    app->run_on_main([result, replies, reply = std::move(reply)] {
      ++*replies;
      result->ok = reply.ok;
      result->json = reply.json;
      result->bytes = reply.bytes;
    });
  };
  // Copied because the request is moved into dispatch() while the name is still needed for the
  // shape check.
  const std::string command = request.command;
  result->dispatched = dispatch(*app_, std::move(request));
  // A request that was not dispatched is returned at once, since waiting for its reply would only
  // run into the timeout.
  if (!result->dispatched) return *result;
  EXPECT_TRUE(app_->pump_until([&] { return *replies > 0; }, std::chrono::seconds(30)))
      << "no reply";
  // A second reply would break the one-reply rule.
  app_->pump_for(std::chrono::milliseconds(0));
  EXPECT_EQ(*replies, 1);
  // Described shapes cover successful JSON replies, so errors and byte replies are left out.
  if (result->ok && !result->bytes) expect_described_reply(command, result->json);
  return *result;
}

// Returns without waiting for a reply. The caller has to pump the queue, and the replies are
// appended in the order in which the queue runs them, which shows how several commands finish
// relative to each other.
bool CommandTest::dispatch_only(const std::string& name, nlohmann::json payload,
                                std::shared_ptr<Replies> replies) {
  InvokeRequest request;
  request.command = name;
  request.payload = std::move(payload);
  request.window_label = request.webview_label = "main";
  HeadlessAppHandle* app = app_.get();
  request.reply = [app, replies, name](InvokeReply reply) {
    app->run_on_main([replies, name, ok = reply.ok] { replies->emplace_back(name, ok); });
  };
  return dispatch(*app_, std::move(request));
}

namespace {

// Anything but an error object with a string under this key is recorded as a failure and gives an
// empty string, so the calling test continues.
std::string error_member(const CallResult& reply, const char* key) {
  const auto parsed = nlohmann::json::parse(reply.json, nullptr, false);
  if (reply.ok || !parsed.is_object() || !parsed.contains(key) || !parsed[key].is_string()) {
    ADD_FAILURE() << "not an error reply: " << reply.json;
    return {};
  }
  return parsed[key].get<std::string>();
}

}  // namespace

// The ordered type keeps insertion order, so the text can be compared directly: code "busy",
// message "Wait" and a field n of 1 give {"code":"busy","message":"Wait","n":1}. A field named
// code or message replaces that value in its place.
std::string error_json(std::string_view code, std::string_view message,
                       const nlohmann::ordered_json& fields) {
  nlohmann::ordered_json body = {{"code", code}, {"message", message}};
  for (const auto& [key, value] : fields.items()) body[key] = value;
  return body.dump();
}

std::string error_text(const CallResult& reply) { return error_member(reply, "message"); }
std::string error_code(const CallResult& reply) { return error_member(reply, "code"); }

namespace rows = library::queries::test_support;

void CommandTest::exec(std::string_view sql) {
  // The guard lasts until the function returns, so the connection is free again for the next
  // command.
  auto guard = state_->main_db.lock();
  rows::exec_sql(*guard, sql);
}

int64_t CommandTest::count(std::string_view sql) {
  auto guard = state_->main_db.lock();
  return rows::count_sql(*guard, sql);
}

void CommandTest::expect_errors_containing(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    // Only the reply's message is searched, not its code. A mismatch does not stop the remaining
    // cases, and the command name in the output tells which one failed.
    const std::string text = error(c.command, c.payload);
    EXPECT_NE(text.find(c.part), std::string::npos) << c.command << ": " << text;
  }
}

std::vector<nlohmann::json> CommandTest::take_change_notices() {
  std::vector<nlohmann::json> out;
  for (const auto& event : app_->take_events()) {
    if (event.event == kCoreDomainChangesEvent) out.push_back(nlohmann::json(event.payload));
  }
  // Reduces each notice to its list of changes; at() throws if a notice has none. Assigning an
  // object its own member works because json's assignment takes its argument by value, so the copy
  // exists before the old content goes.
  for (auto& payload : out) payload = payload.at("changes");
  return out;
}

namespace {

// The reply parsed (discarded when it is no JSON), once it has been checked
// to be dispatched and to have succeeded or failed as `succeeded` says.
nlohmann::json parse_reply(const std::string& name, const CallResult& reply, bool succeeded) {
  EXPECT_TRUE(reply.dispatched) << name;
  EXPECT_EQ(reply.ok, succeeded) << name << ": " << reply.json;
  return nlohmann::json::parse(reply.json, nullptr, false);
}

}  // namespace

nlohmann::json CommandTest::ok(const std::string& name, nlohmann::json payload) {
  auto reply = call(name, std::move(payload));
  auto parsed = parse_reply(name, reply, true);
  EXPECT_FALSE(parsed.is_discarded()) << reply.json;
  return parsed;
}

std::string CommandTest::error(const std::string& name, nlohmann::json payload) {
  auto reply = call(name, std::move(payload));
  // Called for its checks alone; error_text() parses the reply again to take the message out.
  parse_reply(name, reply, false);
  return error_text(reply);
}

void CommandTest::set(const std::string& key, const std::string& value) {
  EXPECT_EQ(ok("update_setting", {{"key", key}, {"value", value}}), nullptr) << key;
}

void CommandTest::expect_save_workspaces_recorded_and_gone() {
  const auto records = app_->app_data_dir() / "tmp" / data_export::kSaveWorkspaceRecordsDir;
  // With an error code passed, a missing directory makes both queries return false, so it shows up
  // as failed expectations and not as an exception. The directory must exist, as proof that a save
  // made a record, and be empty, as proof that the record was removed.
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_directory(records, ec)) << "no save recorded its workspace";
  EXPECT_TRUE(std::filesystem::is_empty(records, ec)) << "a record outlived its save";
}

}  // namespace bq::app::testing
