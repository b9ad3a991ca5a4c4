/*
 * Checks the scripted model server from the client's side, against a real server process. A test
 * installs a script, sends requests through post and then looks at the Answer, the request log or
 * both. The script has to be in place before the request it is meant for, and log entries are
 * addressed by the order in which the requests were sent.
 */
#include "testing/ai/model_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace bq::ai::testing {
namespace {

using nlohmann::json;

// GoogleTest builds a new fixture for each test, so scripts, use counts and logs never carry over
// from one test to the next.
class ModelServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = ModelServer::start();
    // A fatal failure in SetUp keeps the test body from running, so the tests can use server_
    // without a null check.
    ASSERT_TRUE(started) << started.error().display();
    server_ = std::move(*started);
  }

  struct Answer {
    uint16_t status = 0;
    std::string content_type;
    std::string body;
    // Set when sending fails and also when the body breaks off later. In the second case status
    // and content type are already filled in, so a test can check them next to the failure.
    std::optional<net::HttpFailure> failure;
  };

  // Reports transport trouble in the Answer instead of failing the test, because some tests expect
  // it. An HTTP refusal such as 401 is a normal answer here and leaves failure empty.
  Answer post(const std::string& path, const json& body, std::vector<net::HttpHeader> headers = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    net::HttpRequest request;
    request.method = "POST";
    request.url = server_->url(path);
    request.headers = std::move(headers);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body.dump();
    request.timeout = timeout;
    Answer answer;
    auto sent = client_.send(std::move(request));
    if (!sent) {
      answer.failure = sent.error();
      return answer;
    }
    answer.status = (*sent)->status();
    answer.content_type = std::string((*sent)->header("content-type").value_or(""));
    auto text = (*sent)->read_all();
    if (text) {
      answer.body = *text;
    } else {
      // The part of the body that did arrive is not kept: body stays empty.
      answer.failure = text.error();
    }
    return answer;
  }

  // Builds a chat request in which each text is a message of the user, in the given order, so the
  // last text is the last message.
  static json chat(const std::vector<std::string>& user_messages, bool stream = false) {
    json messages = json::array();
    for (const auto& text : user_messages)
      messages.push_back({{"role", "user"}, {"content", text}});
    return {{"model", "m"}, {"stream", stream}, {"messages", messages}};
  }

  // Fits whole replies only, not streams. After a failed request the body is empty and json::parse
  // throws, which GoogleTest reports as a failure of the test.
  static std::string reply_text(const Answer& answer) {
    return json::parse(answer.body)["choices"][0]["message"]["content"].get<std::string>();
  }

  std::unique_ptr<ModelServer> server_;
  net::HttpClient client_;
};

TEST_F(ModelServerTest, PicksTheRuleByTheMarkerOfTheLastMessageAndCountsItsUses) {
  // The order of the rules matters, and the log names a rule by its index: [step-2] is 0 and may
  // answer once, [step-1] is 1, the path rule is 2.
  ASSERT_TRUE(server_->set_script(
      {{"rules",
        {{{"marker", "[step-2]"}, {"times", 1}, {"reply", {{"text", "second turn"}}}},
         {{"marker", "[step-1]"}, {"reply", {{"text", "first turn"}}}},
         {{"path", "/other/"}, {"reply", {{"text", "other path"}}}}}}}));

  EXPECT_EQ(reply_text(post("/v1/chat/completions", chat({"go [step-1]"}))), "first turn");
  // A marker of an earlier message does not count: only the last one is read.
  EXPECT_EQ(reply_text(post("/v1/chat/completions", chat({"[step-1]", "[step-2] now"}))),
            "second turn");
  // The rule's one use is spent; the next rule that matches answers.
  EXPECT_EQ(reply_text(post("/v1/chat/completions", chat({"[step-2] [step-1]"}))), "first turn");
  // The message holds neither marker, so the path is what selects the rule.
  EXPECT_EQ(reply_text(post("/other/chat/completions", chat({"x"}))), "other path");

  auto log = server_->log();
  ASSERT_TRUE(log) << log.error().display();
  ASSERT_EQ(log->size(), 4u);
  // Entry 1 is the second request, answered by rule 0. Entry 2 carried both markers, but the
  // single use of rule 0 was spent, so rule 1 answered.
  EXPECT_EQ((*log)[1]["rule"], 0);
  EXPECT_EQ((*log)[2]["rule"], 1);
  EXPECT_EQ((*log)[3]["path"], "/other/chat/completions");
}

TEST_F(ModelServerTest, LogsTheTimeOfEachChunkItWrites) {
  ASSERT_TRUE(server_->set_script(
      {{"rules", {{{"reply", {{"deltas", {"a", "b", "c"}}}}, {"fault", {{"delay_ms", 60}}}}}}}));
  auto answer = post("/v1/chat/completions", chat({"x"}, true));
  ASSERT_FALSE(answer.failure) << answer.failure->message;

  auto log = server_->log();
  ASSERT_TRUE(log);
  const auto& chunks = (*log)[0]["chunks"];
  // Role, three deltas, the finish, [DONE].
  ASSERT_EQ(chunks.size(), 6u);
  // Compares neighbours, so it starts at the second chunk. The script asks for a delay of 60 ms;
  // the bound of 55 leaves 5 ms for timer inaccuracy.
  for (size_t i = 1; i < chunks.size(); ++i) {
    EXPECT_GE(chunks[i]["at_ms"].get<double>() - chunks[i - 1]["at_ms"].get<double>(), 55.0) << i;
  }
  // Taken after the whole stream was read, so the first chunk is already at least five delays,
  // about 300 ms, old. The tolerance of 5000 ms covers that and a slow machine.
  const double now_ms =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // Unix milliseconds, comparable with the test's own clock.
  EXPECT_NEAR(chunks[0]["at_ms"].get<double>(), now_ms, 5000.0);
  EXPECT_TRUE((*log)[0]["finished"].get<bool>());
}

TEST_F(ModelServerTest, StreamFaultsReachTheClientAsSent) {
  // The content type is checked in the failing cases too, so their failure has to come after the
  // headers. They cannot end with the marker, because post leaves the body empty when reading
  // fails.
  struct Case {
    std::string name;
    json fault;
    bool transport_failure;
    bool ends_with_done;
    std::string content_type;
  };
  const std::vector<Case> cases = {
      {"whole stream", json::object(), false, true, "text/event-stream"},
      {"dropped mid-stream", {{"drop_after", 2}}, true, false, "text/event-stream"},
      {"stalled", {{"stall_after", 2}}, true, false, "text/event-stream"},
      {"clean close without end marker",
       {{"no_end_marker", true}},
       false,
       false,
       "text/event-stream"},
      {"stream as application/json",
       {{"json_content_type", true}},
       false,
       true,
       "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the script of the previous case. The rule names neither marker nor path, so it
    // applies to the request whatever it says.
    ASSERT_TRUE(server_->set_script({{"rules", {{{"fault", c.fault}}}}}));
    // The stalled stream ends only through this timeout, so it is kept far below the default of 10
    // seconds.
    auto answer =
        post("/v1/chat/completions", chat({"x"}, true), {}, std::chrono::milliseconds(1500));
    EXPECT_EQ(answer.failure.has_value(), c.transport_failure);
    EXPECT_EQ(answer.content_type, c.content_type);
    EXPECT_EQ(answer.body.ends_with("data: [DONE]\n\n"), c.ends_with_done);
  }
}

TEST_F(ModelServerTest, RefusesAWrongKeyTheWayOfEachFamily) {
  // Sets a key and no rules, so requests with the right key get the server's default reply.
  ASSERT_TRUE(server_->set_script({{"api_key", "sk-right"}}));
  const json anthropic_body = {
      {"model", "m"}, {"max_tokens", 8}, {"messages", {{{"role", "user"}, {"content", "x"}}}}};
  const json google_body = {{"contents", {{{"role", "user"}, {"parts", {{{"text", "x"}}}}}}}};
  // An empty error_pointer means that no error body is expected; otherwise it is the JSON pointer
  // of the field that must equal error_value.
  struct Case {
    std::string name;
    std::string path;
    json body;
    std::vector<net::HttpHeader> headers;
    uint16_t status;
    std::string error_pointer;
    std::string error_value;
  };
  // A right key is not enough for the anthropic path: without the version header the answer is
  // 400, not 401. For google a missing key is refused with 401.
  const std::vector<Case> cases = {
      {"chat, right key",
       "/v1/chat/completions",
       chat({"x"}),
       {{"Authorization", "Bearer sk-right", true}},
       200,
       "",
       ""},
      {"chat, wrong key",
       "/v1/chat/completions",
       chat({"x"}),
       {{"Authorization", "Bearer sk-wrong", true}},
       401,
       "/error/code",
       "invalid_api_key"},
      {"anthropic, right key",
       "/v1/messages",
       anthropic_body,
       {{"x-api-key", "sk-right", true}, {"anthropic-version", "2023-06-01"}},
       200,
       "",
       ""},
      {"anthropic, wrong key",
       "/v1/messages",
       anthropic_body,
       {{"x-api-key", "sk-wrong", true}, {"anthropic-version", "2023-06-01"}},
       401,
       "/error/type",
       "authentication_error"},
      {"anthropic, no version",
       "/v1/messages",
       anthropic_body,
       {{"x-api-key", "sk-right", true}},
       400,
       "/error/type",
       "invalid_request_error"},
      {"google, right key",
       "/v1beta/models/g:generateContent",
       google_body,
       {{"x-goog-api-key", "sk-right", true}},
       200,
       "",
       ""},
      {"google, no key",
       "/v1beta/models/g:generateContent",
       google_body,
       {},
       401,
       "/error/status",
       "UNAUTHENTICATED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = post(c.path, c.body, c.headers);
    ASSERT_FALSE(answer.failure);
    EXPECT_EQ(answer.status, c.status);
    if (!c.error_pointer.empty()) {
      // For "/error/code" this reads the member code of the object error. A missing member makes
      // at throw, so a refusal in another family's shape fails the test.
      EXPECT_EQ(json::parse(answer.body).at(json::json_pointer(c.error_pointer)), c.error_value);
    }
  }
}

}  // namespace
}  // namespace bq::ai::testing
