// Each wire client against the loopback model server: deltas in order, a
// stopping sink, each family's error answers, stream faults, the bounds on
// what a service may send, tool calls, model lists and web search.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "core/ai/clients/dispatch.h"
#include "core/ai/clients/endpoint_catalogue.h"
#include "core/ai/clients/model_listing.h"
#include "core/ai/clients/web_search.h"
#include "testing/ai/model_server.h"

namespace bq::ai::clients {
namespace {

using testing_server = ::bq::ai::testing::ModelServer;

// Responses has no protocol value of its own. It shares config() with chat and is reached through
// the OpenAI table set in clients() and the web_search flag set in request().
enum class Family { kChat, kResponses, kAnthropic, kGoogle };
// The loops of the tests run over this array, so a new family goes untested in them until it is
// added here.
constexpr Family kFamilies[] = {Family::kChat, Family::kResponses, Family::kAnthropic,
                                Family::kGoogle};

// Labels a SCOPED_TRACE so that a failure inside a loop says which family it came from. The switch
// has no default, which lets the compiler warn when an enumerator is missing.
const char* family_name(Family f) {
  switch (f) {
    case Family::kChat:
      return "chat";
    case Family::kResponses:
      return "responses";
    case Family::kAnthropic:
      return "anthropic";
    case Family::kGoogle:
      return "google";
  }
  return "";
}

// Loopback hosts are otherwise the generic vendor: this table makes them
// OpenAI, whose web search goes through the Responses API.
const LlmEndpointCatalogue& openai_loopback_table() {
  // Built once on first use and kept until the program ends. LlmClientSet holds only a pointer to
  // a catalogue, so the table must outlive every set that points at it.
  static const LlmEndpointCatalogue table = [] {
    LlmEndpointCatalogue t = builtin_llm_endpoint_catalogue();
    // Relies on the first built-in profile being the OpenAI one. If the order of the built-in
    // table changes, the Responses cases here would run against another vendor's rules.
    t.profiles.front().host_patterns = {"127.0.0.1"};
    return t;
  }();
  return table;
}

// Loopback as the search-augmented vendor, its search service included.
const LlmEndpointCatalogue& deepseek_loopback_table() {
  static const LlmEndpointCatalogue table = [] {
    LlmEndpointCatalogue t = builtin_llm_endpoint_catalogue();
    // The profile is looked up by name, so its place in the table does not matter. If no profile
    // had this name, loopback would stay generic and web search would be refused.
    for (auto& profile : t.profiles) {
      if (profile.name == "deepseek") profile.host_patterns = {"127.0.0.1"};
    }
    // The search service has its own host and scheme, apart from the profile. Both must point at
    // the loopback server, which speaks plain HTTP, for the search request to land in the same log
    // as the model calls.
    t.deepseek_search_host = "127.0.0.1";
    t.deepseek_search_scheme = "http";
    return t;
  }();
  return table;
}

// One server serves the whole suite and is reset before each test. A test scripts the answers,
// makes a call with the clients, config and request of one family, then checks the reply, the
// deltas and, where it matters, the server's request log.
class ClientsAgainstServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = testing_server::start();
    ASSERT_TRUE(started) << started.error().display();
    // Ownership passes to the raw static pointer here and ends with the delete in
    // TearDownTestSuite. When the start fails, the assertion above returns first and server_ stays
    // null.
    server_ = std::move(*started).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // A failed start leaves server_ null. This fatal check stops the test before its body can use
    // the pointer.
    ASSERT_NE(server_, nullptr);
    ASSERT_TRUE(server_->reset());
  }

  // Puts the rules into the script object, replacing any "rules" key in `extra`, and sends it to
  // the server. A failed assertion returns only from this helper: the test is marked as failed,
  // yet its body goes on.
  static void script(Json rules, Json extra = Json::object()) {
    extra["rules"] = std::move(rules);
    ASSERT_TRUE(server_->set_script(extra));
  }

  static LlmClientSet clients(Family f) {
    LlmClientSet set = build_llm_client_set();
    // Only Responses needs a special table. For the other families loopback stays the generic
    // vendor.
    if (f == Family::kResponses) set.catalogue = &openai_loopback_table();
    return set;
  }
  // Chat and Responses get identical configs. Anthropic and Google differ in protocol, and Google
  // also in the path of its base URL.
  static LlmConfig config(Family f) {
    LlmConfig c;
    c.base_url = server_->url(f == Family::kGoogle ? "/v1beta" : "/v1");
    // The same key is written out in the model list test, where the server compares it, and in the
    // trace test, which searches for it. Change all of them together.
    c.api_key = "sk-loopback-secret";
    c.model = "loopback-small";
    if (f == Family::kAnthropic) c.protocol = LlmProtocol::kAnthropic;
    if (f == Family::kGoogle) c.protocol = LlmProtocol::kGoogle;
    return c;
  }
  static LlmRequest request(Family f, std::string text = "hello") {
    LlmRequest r;
    r.messages.push_back({"user", std::move(text), {}, std::nullopt, std::nullopt});
    r.temperature = 0.2;
    // Web search on an OpenAI endpoint goes through the Responses API, so this flag is what
    // selects that family. A test that turns it off must reach the API some other way.
    r.web_search = f == Family::kResponses;
    return r;
  }

  // Keeps the deltas beside the reply because a call can fail after some text has already reached
  // the sink, and tests check both.
  struct Streamed {
    Result<LlmReply> reply;
    std::vector<std::string> deltas;
  };
  // Runs one streamed call and records what the sink received. The sink refuses at delta number
  // `stop_after`: with 1, the first delta is stored, 1 < 1 is false, and the call is told to stop.
  // The default never stops. Without a `set`, the family's usual clients are used.
  static Streamed stream(Family f, LlmRequest r, size_t stop_after = SIZE_MAX,
                         std::optional<LlmClientSet> set = std::nullopt) {
    std::vector<std::string> deltas;
    const LlmDeltaSink sink = [&](std::string_view delta) {
      // The text is copied out of the view, and before the stop decision, so the delta that stops
      // the call is recorded too.
      deltas.emplace_back(delta);
      return deltas.size() < stop_after;
    };
    auto reply = stream_llm_request(set ? *set : clients(f), config(f), r, sink);
    return {std::move(reply), std::move(deltas)};
  }

  // Gives a readable text for a success as well, so a comparison with an expected error shows the
  // unexpected content instead of reading an error that is not there.
  static std::string error_of(const Result<LlmReply>& reply) {
    return reply ? "(no error: " + reply->content + ")" : reply.error().display();
  }

  static inline testing_server* server_ = nullptr;
};

TEST_F(ClientsAgainstServer, StreamsDeltasInOrder) {
  const std::vector<std::string> pieces = {"Hel", "lo ", "wor", "ld"};
  // In these literals the outer braces are the array of rules, the next pair is one rule object,
  // and the innermost hold a key and its value. Dropping a level would turn the array into an
  // object.
  script({{{"reply", {{"deltas", pieces}}}}});
  for (const Family f : kFamilies) {
    SCOPED_TRACE(family_name(f));
    auto out = stream(f, request(f));
    ASSERT_TRUE(out.reply) << out.reply.error().display();
    // The pieces must arrive exactly as cut, the trailing blank of "lo " included. Trimming or
    // merging them would break this even if the joined text still looked right.
    EXPECT_EQ(out.deltas, pieces);
    EXPECT_EQ(out.reply->content, "Hello world");
  }
}

TEST_F(ClientsAgainstServer, AStoppingSinkEndsTheCallWithTheTextSoFarAndClosesTheConnection) {
  // The delay slows the server down, so that the client can hang up while there is still something
  // left to send. Without it the whole answer might be written before the sink's refusal takes
  // effect.
  script({{{"reply", {{"deltas", {"one ", "two ", "three ", "four"}}}},
           {"fault", {{"delay_ms", 150}}}}});
  for (const Family f : kFamilies) {
    SCOPED_TRACE(family_name(f));
    // Empties the log so that the single entry expected below belongs to this family. The script
    // set before the loop must survive the reset, as it is not sent again.
    ASSERT_TRUE(server_->reset());
    auto out = stream(f, request(f), 1);
    // A stop asked for by the caller counts as a success, with the text received up to and
    // including the refused delta.
    ASSERT_TRUE(out.reply) << out.reply.error().display();
    EXPECT_EQ(out.reply->content, "one ");
    Json entry;
    // The server notices the closed connection some time after the client has returned, so the log
    // is polled: 50 rounds of 20 ms, about one second, ending early once the entry is closed or
    // finished.
    for (int i = 0; i < 50; ++i) {
      auto log = server_->log();
      ASSERT_TRUE(log);
      ASSERT_EQ(log->size(), 1u);
      entry = (*log)[0];
      if (entry["client_closed"] == true || entry["finished"] == true) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Closed but not finished proves that the connection was dropped in the middle of the answer,
    // not merely left unread until the server was done.
    EXPECT_EQ(entry["client_closed"], true) << entry.dump();
    EXPECT_EQ(entry["finished"], false);
  }
}

TEST_F(ClientsAgainstServer, ErrorAnswersGiveEachFamilysText) {
  // An error body that is not JSON, with CRLF line ends. The cases below expect it whole and
  // unchanged after the status.
  const std::string page =
      "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad "
      "Gateway</h1></center>\r\n</body>\r\n</html>";
  struct Case {
    const char* kind;
    Family family;
    std::string text;
  };
  // Chat, Responses and Anthropic share one prefix followed by the status, while Google writes its
  // own with the status in brackets. The rest is the message taken from the service's error body.
  const Case cases[] = {
      {"unauthorized", Family::kChat, "llm request failed: 401 Incorrect API key provided."},
      {"unauthorized", Family::kResponses, "llm request failed: 401 Incorrect API key provided."},
      {"unauthorized", Family::kAnthropic, "llm request failed: 401 invalid x-api-key"},
      {"unauthorized", Family::kGoogle,
       "google api error (401): API key not valid. Please pass a valid API key."},
      {"rate_limited", Family::kChat,
       "llm request failed: 429 Rate limit reached for requests. Please try again in 7s."},
      {"rate_limited", Family::kGoogle,
       "google api error (429): You exceeded your current quota, please check your plan and "
       "billing details."},
      {"overloaded", Family::kAnthropic, "llm request failed: 529 Overloaded"},
      {"context_length", Family::kAnthropic,
       "llm request failed: 400 prompt is too long: 215000 tokens > 200000 maximum"},
      {"bad_gateway", Family::kChat, "llm request failed: 502 " + page},
      {"bad_gateway", Family::kAnthropic, "llm request failed: 502 " + page},
      {"bad_gateway", Family::kGoogle, "google api error (502): " + page},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + family_name(c.family));
    script({{{"reply", {{"error", c.kind}}}}});
    // The whole call and the streamed one must report the same text, since an error status is
    // answered before any stream begins.
    EXPECT_EQ(
        error_of(complete_llm_request(clients(c.family), config(c.family), request(c.family))),
        c.text);
    EXPECT_EQ(error_of(stream(c.family, request(c.family)).reply), c.text);
  }
}

TEST_F(ClientsAgainstServer, StreamFaultsFailOrEndAsEachFamilyReadsThem) {
  // One fault for one family, with either an error prefix or the full content expected.
  struct Case {
    Json fault;
    Family family;
    // Empty: succeeds with `content`; otherwise the error starts with it.
    std::string error;
    std::string content;
  };
  const Json deltas = Json::array({"a", "b", "c"});
  // The same fault can mean success or failure depending on the family. Without the end marker,
  // chat and Anthropic still return "abc", while Responses and Google report a cut-off answer.
  const Case cases[] = {
      {{{"json_content_type", true}}, Family::kChat, "llm stream unsupported", ""},
      {{{"json_content_type", true}}, Family::kResponses, "llm stream unsupported", ""},
      // A finish reason and a stop reason end the answer before the
      // family's last line; Responses and Google have nothing else.
      {{{"no_end_marker", true}}, Family::kChat, "", "abc"},
      {{{"no_end_marker", true}}, Family::kResponses, "The answer was cut off.", ""},
      {{{"no_end_marker", true}}, Family::kAnthropic, "", "abc"},
      {{{"no_end_marker", true}}, Family::kGoogle, "The answer was cut off.", ""},
      {{{"stream_error_after", 2}},
       Family::kResponses,
       "The model failed to produce a response.",
       ""},
      {{{"stream_error_after", 2}}, Family::kAnthropic, "llm stream failed: Overloaded", ""},
      {{{"stream_error_after", 2}},
       Family::kGoogle,
       "google api error: Internal error encountered.",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.dump() + " " + family_name(c.family));
    script({{{"reply", {{"deltas", deltas}}}, {"fault", c.fault}}});
    auto out = stream(c.family, request(c.family));
    if (c.error.empty()) {
      ASSERT_TRUE(out.reply) << out.reply.error().display();
      EXPECT_EQ(out.reply->content, c.content);
    } else {
      // Only the beginning is compared, so an error may carry further detail after the listed
      // text.
      EXPECT_EQ(error_of(out.reply).substr(0, c.error.size()), c.error);
    }
  }
}

TEST_F(ClientsAgainstServer, StreamLinesAreReadAsEachFamilyWritesThem) {
  // Writes one chat event ended by a blank line. `finish` is pasted in as raw JSON, so a string
  // must bring its own quotes, as in R"("stop")", while the default is a bare null.
  auto chunk = [](const char* text, const char* finish = "null") {
    return std::string(R"(data: {"choices":[{"delta":{"content":")") + text +
           R"("},"finish_reason":)" + finish + "}]}\n\n";
  };
  // Here `error` may stand anywhere in the reported text, unlike the prefix in the fault test. It
  // comes last with a default so that rows expecting success can leave it out.
  struct Case {
    const char* label;
    Family family;
    std::string body;
    std::vector<std::string> deltas;
    std::string error = {};
  };
  // Each body is the exact text of a stream. Several rows put a further chunk after the end, such
  // as "b" after [DONE], to show that reading has stopped: only "a" is expected. The blank row
  // delivers both of its deltas and still fails, because an answer of nothing but blanks counts as
  // empty.
  const Case cases[] = {
      {"done without a space", Family::kChat, chunk("a") + "data:[DONE]   \n" + chunk("b"), {"a"}},
      {"comments, other fields and upper case skipped",
       Family::kChat,
       ": keep-alive\nevent: x\n" + std::string("DATA: {}\n") + chunk("a") +
           R"(data: {"choices":[]})" + "\n" + chunk("b", R"("stop")"),
       {"a", "b"}},
      {"empty data lines skipped",
       Family::kChat,
       "data:\n" + chunk("a") + "data:   \n\n" + chunk("b", R"("stop")"),
       {"a", "b"}},
      {"a finish reason ends the stream",
       Family::kChat,
       chunk("a", R"("stop")") + chunk("b"),
       {"a"}},
      {"only blanks", Family::kChat, chunk(" ") + chunk("  "), {" ", "  "}, "empty llm response"},
      {"a chunk without choices",
       Family::kChat,
       chunk("a") + "data: {\"error\":{}}\n",
       {"a"},
       "missing field `choices`"},
      {"responses: completed response wins",
       Family::kResponses,
       std::string(R"(data: {"type":"response.output_text.delta","delta":"x"})") + "\n" +
           R"(data: {"type":"response.completed","response":{"output":[{"type":"message","content":[{"type":"output_text","text":"whole"}]}]}})" +
           "\n",
       {"x"}},
      {"responses: done without deltas",
       Family::kResponses,
       "data: [DONE]\n",
       {},
       "empty llm response"},
      {"google: stops at done",
       Family::kGoogle,
       std::string(R"(data: {"candidates":[{"content":{"parts":[{"text":"g"}]}}]})") +
           "\n\n: c\ndata: [DONE]\n" +
           R"(data: {"candidates":[{"content":{"parts":[{"text":"late"}]}}]})" + "\n",
       {"g"}},
      {"google: null candidates fail",
       Family::kGoogle,
       "data: {\"candidates\":null}\n",
       {},
       "invalid type"},
      {"anthropic: repeated data prefix and a stop reason",
       Family::kAnthropic,
       std::string(
           R"(data:data:{"type":"content_block_delta","delta":{"type":"text_delta","text":"p"}})") +
           "\n" + R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"}})" + "\n" +
           R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"q"}})" +
           "\n",
       {"p"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A raw reply sends the body as given, which lets a row hold spacing, comments and odd
    // prefixes that the server's own event writing would not produce.
    script({{{"reply",
              {{"raw",
                {{"status", 200},
                 {"headers", {{"content-type", "text/event-stream"}}},
                 {"body", c.body}}}}}}});
    auto out = stream(c.family, request(c.family));
    // Checked for failing rows too: text that came before a bad line has already reached the sink
    // and is not taken back.
    EXPECT_EQ(out.deltas, c.deltas);
    if (c.error.empty()) {
      ASSERT_TRUE(out.reply) << out.reply.error().display();
      // The only Responses row that succeeds streams "x" and then completes with "whole". The
      // completed response replaces the streamed text as the content, while the sink has seen just
      // "x".
      if (c.family == Family::kResponses) {
        EXPECT_EQ(out.reply->content, "whole");
      }
    } else {
      EXPECT_NE(error_of(out.reply).find(c.error), std::string::npos) << error_of(out.reply);
    }
  }
}

TEST_F(ClientsAgainstServer, AStreamClosedCleanlyBeforeItsEndIsCutOffInEveryFamily) {
  // The chunk after which each family's stream stops: two deltas sent,
  // then the body ends cleanly without a finish or an end marker.
  struct Case {
    Family family;
    int end_after;
  };
  // The numbers count chunks, not deltas, and two of the chunks carry text. Chat therefore has 3 -
  // 2 = 1 chunk without text before the cut, Responses and Anthropic 5 - 2 = 3, and Google none.
  const Case cases[] = {
      {Family::kChat, 3}, {Family::kResponses, 5}, {Family::kAnthropic, 5}, {Family::kGoogle, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(family_name(c.family));
    script({{{"reply", {{"deltas", {"a", "b", "c"}}}}, {"fault", {{"end_after", c.end_after}}}}});
    auto out = stream(c.family, request(c.family));
    // Both deltas were delivered before the call failed, so a caller that shows deltas as they
    // come has shown part of an answer that ends in an error.
    EXPECT_EQ(out.deltas, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(error_of(out.reply), "The answer was cut off.");
  }
}

TEST_F(ClientsAgainstServer, NulIsDroppedAndBrokenJsonIsAnUnreadableReply) {
  for (const Family f : kFamilies) {
    SCOPED_TRACE(family_name(f));
    // The explicit length 3 is needed: a string built from the bare literal would end at the NUL
    // and hold only "a".
    script({{{"reply", {{"deltas", {std::string("a\0b", 3), "\0", "c"}}}}}});
    auto out = stream(f, request(f));
    ASSERT_TRUE(out.reply) << out.reply.error().display();
    EXPECT_EQ(out.reply->content, "abc");
    // Three pieces give two deltas: a piece with no text left is not handed to the sink, where an
    // empty delta could be mistaken for something else.
    EXPECT_EQ(out.deltas, (std::vector<std::string>{"ab", "c"}));
    // The same rule for a whole call, where the content is cleaned in the finished reply and no
    // sink is involved.
    script({{{"reply", {{"text", std::string("x\0y", 3)}}}}});
    auto whole = complete_llm_request(clients(f), config(f), request(f));
    ASSERT_TRUE(whole) << whole.error().display();
    EXPECT_EQ(whole->content, "xy");
  }
  // The Anthropic reader skips a line that is not an event.
  for (const Family f : {Family::kChat, Family::kResponses, Family::kGoogle}) {
    SCOPED_TRACE(family_name(f));
    script({{{"reply", {{"deltas", {"a", "b"}}}}, {"fault", {{"malformed_chunk", 1}}}}});
    // Broken JSON gives one plain message, the same for these families, without parser detail.
    EXPECT_EQ(error_of(stream(f, request(f)).reply), "The model service sent an unreadable reply.");
  }
}

TEST_F(ClientsAgainstServer, AStreamThatNeverEndsStopsAtTheAnswerBound) {
  // 16-byte deltas without end: the answer's bound ends the call long
  // before the whole stream's.
  const std::string piece = "0123456789abcdef";
  for (const Family f : kFamilies) {
    SCOPED_TRACE(family_name(f));
    script({{{"reply", {{"deltas", {piece}}}}, {"fault", {{"endless", true}}}}});
    auto out = stream(f, request(f));
    EXPECT_EQ(error_of(out.reply), "llm response too large");
    // The answer bound is 1 MiB, so at most 1048576 / 16 = 65536 deltas may reach the sink before
    // the call ends.
    EXPECT_LE(out.deltas.size(), (size_t{1} << 20) / piece.size());
  }
}

// Comment lines keep bytes flowing but carry no data. The wait must run from the last data,
// otherwise a server that sends nothing else could hold the call open.
TEST_F(ClientsAgainstServer, KeepAliveCommentsDoNotHoldASilentStreamOpen) {
  for (const Family f : kFamilies) {
    SCOPED_TRACE(family_name(f));
    // A comment every 100 ms against a wait of one second: about ten arrive within the wait, and
    // none of them may restart it.
    script({{{"reply", {{"deltas", {"a", "b"}}}},
             {"fault", {{"stall_after", 1}, {"keep_alive_ms", 100}}}}});
    LlmClientSet set = clients(f);
    // Past the wait, a guard: without the mend the comments would hold
    // the call open for ever.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The predicate holds its own copy of the deadline. This builds a fresh set, so the Responses
    // table has to be put in again on the next line.
    set = build_llm_client_set([guard] { return std::chrono::steady_clock::now() > guard; });
    if (f == Family::kResponses) set.catalogue = &openai_loopback_table();
    // Pointers are listed so that the set itself is changed and not copies of its clients. Setting
    // all three saves mapping the family to its client, as chat and Responses share the first.
    for (LlmHttpClient* client : {&set.openai_compatible, &set.anthropic, &set.google})
      client->wait_timeout = std::chrono::seconds(1);
    auto out = stream(f, request(f), SIZE_MAX, set);
    EXPECT_EQ(error_of(out.reply), "llm stream timed out: no data");
  }
}

TEST_F(ClientsAgainstServer, ABrokenStreamFailsTheCallInEveryFamily) {
  const Json deltas = Json::array({"a", "b", "c", "d"});
  // One fault breaks the connection and the other breaks the data. Neither may be passed off as a
  // complete answer, apart from the Anthropic case below.
  for (const Json& fault : {Json{{"drop_after", 2}}, Json{{"malformed_chunk", 2}}}) {
    script({{{"reply", {{"deltas", deltas}}}, {"fault", fault}}});
    for (const Family f : kFamilies) {
      SCOPED_TRACE(fault.dump() + " " + family_name(f));
      auto out = stream(f, request(f));
      // A line the Anthropic reader cannot decode is skipped by design.
      if (f == Family::kAnthropic && fault.contains("malformed_chunk")) {
        ASSERT_TRUE(out.reply) << out.reply.error().display();
        continue;
      }
      ASSERT_FALSE(out.reply) << out.reply->content;
      // Text had already arrived, so reporting an empty answer would hide the real cause.
      EXPECT_NE(out.reply.error().display(), "empty llm response");
    }
  }
}

// Three separate limits are crossed: the total of the streamed text, the length of one stream
// line, and the size of a whole reply. They all give the same error.
TEST_F(ClientsAgainstServer, OversizedAnswersFailAsTooLarge) {
  // The first row sends 9 MiB in 256 KiB pieces, 36 of them, so no single line is unusual. The
  // second sends its 2 MiB as one delta.
  const Json cases[] = {
      // Streamed text past its bound, in pieces of a normal size.
      {{"reply", {{"text_bytes", 9 << 20}, {"delta_bytes", 256 << 10}}}},
      // One stream line past its bound.
      {{"reply", {{"text_bytes", 2 << 20}, {"delta_bytes", 2 << 20}}}},
  };
  for (const Json& rule : cases) {
    script({rule});
    for (const Family f : kFamilies) {
      SCOPED_TRACE(rule.dump() + " " + family_name(f));
      EXPECT_EQ(error_of(stream(f, request(f)).reply), "llm response too large");
    }
  }
  // A reply of 33 MiB to a call that is not streamed, where neither the line nor the delta limits
  // come into play.
  script({{{"reply", {{"text_bytes", 33 << 20}}}}});
  EXPECT_EQ(error_of(complete_llm_request(clients(Family::kChat), config(Family::kChat),
                                          request(Family::kChat))),
            "llm response too large");
}

TEST_F(ClientsAgainstServer, ToolCallsComeBackUnderTheOfferedNames) {
  for (const Family f : kFamilies) {
    SCOPED_TRACE(family_name(f));
    // The wire form of a dot is "__", except for Google, which takes the name as it is. Either way
    // the reply must give back "tags.list", the name the caller offered.
    const std::string wire = f == Family::kGoogle ? "tags.list" : "tags__list";
    script({{{"reply",
              {{"tool_calls",
                {{{"id", "call_1"}, {"name", wire}, {"arguments", {{"limit", 3}}}}}}}}}});
    LlmRequest r = request(f);
    // With web search off, Responses is no longer chosen by the flag, so the branch below selects
    // it through the model name together with the tools.
    r.web_search = false;
    r.tools = {{"tags.list", "List tags", {{"type", "object"}}, false}};
    LlmClientSet set = clients(f);
    if (f == Family::kResponses) {
      LlmConfig c = config(f);
      c.model = "gpt-6.1";  // with tools: the Responses API
      auto reply = complete_llm_request(set, c, r);
      ASSERT_TRUE(reply) << reply.error().display();
      ASSERT_EQ(reply->tool_calls.size(), 1u);
      EXPECT_EQ(reply->tool_calls[0].name, "tags.list");
      // The raw output of the Responses API travels with the call as metadata, beside the name and
      // arguments read from it.
      EXPECT_TRUE(reply->tool_calls[0].provider_metadata->contains("openai_responses_output"));
      continue;
    }
    auto reply = complete_llm_request(set, config(f), r);
    ASSERT_TRUE(reply) << reply.error().display();
    ASSERT_EQ(reply->tool_calls.size(), 1u);
    EXPECT_EQ(reply->tool_calls[0].name, "tags.list");
    EXPECT_EQ(reply->tool_calls[0].arguments, Json({{"limit", 3}}));
    // Anthropic and Google make a streamed request with tools one whole
    // call, so its tool calls are kept.
    if (f == Family::kChat) continue;
    auto out = stream(f, r);
    ASSERT_TRUE(out.reply) << out.reply.error().display();
    EXPECT_EQ(out.reply->tool_calls.size(), 1u);
  }
  // `arguments_text` is sent as it stands, which makes it possible to send arguments that are not
  // valid JSON.
  script({{{"reply",
            {{"tool_calls",
              {{{"id", "c"}, {"name", "tags__list"}, {"arguments_text", "{broken"}}}}}}}});
  LlmRequest r = request(Family::kChat);
  r.tools = {{"tags.list", "", Json::object(), false}};
  // The whole call fails instead of returning a tool call without usable arguments. The error
  // names the tool by its wire form, not by the offered name.
  EXPECT_EQ(error_of(complete_llm_request(clients(Family::kChat), config(Family::kChat), r)),
            "invalid JSON arguments for tags__list");
  // Arguments nested a hundred thousand deep would end the program where
  // the call is copied or sent back to the model: they are refused as well.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  script({{{"reply",
            {{"tool_calls", {{{"id", "c"}, {"name", "tags__list"}, {"arguments_text", deep}}}}}}}});
  EXPECT_EQ(error_of(complete_llm_request(clients(Family::kChat), config(Family::kChat), r)),
            "invalid JSON arguments for tags__list");
}

TEST_F(ClientsAgainstServer, ModelListsOfEachFamily) {
  // No reply rules are needed for listing. The list holds "m-b" twice and out of order, and the
  // api_key entry makes the server refuse other keys.
  script(Json::array(), {{"models", {"m-b", "m-a", "m-b"}}, {"api_key", "sk-loopback-secret"}});
  // Responses is left out because config() gives it the same endpoint and protocol as chat.
  for (const Family f : {Family::kChat, Family::kAnthropic, Family::kGoogle}) {
    SCOPED_TRACE(family_name(f));
    const LlmClientSet set = clients(f);
    auto listed = llm_model_lister_for(set, config(f))->list_models(config(f));
    ASSERT_TRUE(listed) << listed.error().display();
    // Three names become two: the duplicate is dropped and the rest is sorted, so "m-a" comes
    // first although the server sent "m-b" before it.
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].id, "m-a");
    EXPECT_EQ((*listed)[1].id, "m-b");
    LlmConfig wrong = config(f);
    wrong.api_key = "sk-other";
    auto refused = llm_model_lister_for(set, wrong)->list_models(wrong);
    ASSERT_FALSE(refused);
    // Only the status is looked for, since the wording around it differs between families.
    EXPECT_NE(refused.error().display().find("401"), std::string::npos)
        << refused.error().display();
  }
}

TEST_F(ClientsAgainstServer, WebSearchGroundsTheRequestInTheSearchResults) {
  // The first rule answers one request only, the planning call, with two tool calls for the same
  // query. The next chat request falls through to the second rule and gets the final answer.
  script(
      {{{"path", "chat/completions"},
        {"times", 1},
        {"reply",
         {{"tool_calls",
           {{{"id", "q1"}, {"name", "brindlequay_web_search"}, {"arguments", {{"query", "moby"}}}},
            {{"id", "q2"},
             {"name", "brindlequay_web_search"},
             {"arguments", {{"query", "moby"}}}}}}}}},
       {{"path", "chat/completions"}, {"reply", {{"deltas", {"grounded"}}}}}});
  LlmClientSet set = build_llm_client_set();
  set.catalogue = &deepseek_loopback_table();
  LlmRequest r = request(Family::kChat);
  r.web_search = true;
  std::vector<std::string> deltas;
  // During the search the sink is also called with empty text to ask whether to go on, so `deltas`
  // may hold empty strings. The test therefore checks the reply's content and not the list.
  auto reply = stream_llm_request(set, config(Family::kChat), r, [&](std::string_view d) {
    deltas.emplace_back(d);
    return true;
  });
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->content, "grounded");
  auto log = server_->log();
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 3u) << log->dump();  // planning, one search for the same query, answer
  EXPECT_NE((*log)[1]["path"].get<std::string>().find("/v1/tools/search"), std::string::npos);
  // The log keeps a request body as text, so it is parsed again before its messages can be
  // checked.
  const Json final_body = Json::parse((*log)[2]["body"].get<std::string>());
  const Json& messages = final_body["messages"];
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_EQ(messages[messages.size() - 1]["role"], "tool");
  // Each of the two tool calls gets its own tool message, and both carry the result of the one
  // search that was sent.
  EXPECT_EQ(messages[messages.size() - 1]["content"], messages[messages.size() - 2]["content"]);

  // A caller that stops during the search: nothing more is sent.
  ASSERT_TRUE(server_->reset());
  // This sink refuses the very first probe, which comes before the planning request. That is why
  // the log stays empty.
  auto stopped =
      stream_llm_request(set, config(Family::kChat), r, [](std::string_view) { return false; });
  EXPECT_EQ(error_of(stopped), "web search cancelled");
  EXPECT_EQ(server_->log()->size(), 0u);
}

TEST_F(ClientsAgainstServer, TheOnDeviceModelIsUnavailableAndNothingIsSent) {
  LlmConfig c = config(Family::kChat);
  c.provider_mode = LlmProviderMode::AppleIntelligence;
  // Both entry points must refuse. The log is checked after the loop, so it covers the two calls
  // together.
  for (const bool streamed : {false, true}) {
    auto reply = streamed ? stream_llm_request(clients(Family::kChat), c, request(Family::kChat),
                                               [](std::string_view) { return true; })
                          : complete_llm_request(clients(Family::kChat), c, request(Family::kChat));
    EXPECT_EQ(error_of(reply), "apple intelligence error: unavailable on this device");
  }
  EXPECT_EQ(server_->log()->size(), 0u);
  // The same config with only the mode changed goes through, which shows that the refusal came
  // from the mode and from nothing else in the setup.
  c.provider_mode = LlmProviderMode::Custom;
  EXPECT_TRUE(complete_llm_request(clients(Family::kChat), c, request(Family::kChat)));
}

// With the built-in table loopback is the generic vendor, which has no web search. The request is
// refused before sending, so the caller never gets an answer that silently lacks the search.
TEST_F(ClientsAgainstServer, WebSearchOnAnEndpointWithoutItIsRefusedUnsent) {
  LlmRequest r = request(Family::kChat);
  r.web_search = true;
  EXPECT_EQ(error_of(complete_llm_request(clients(Family::kChat), config(Family::kChat), r)),
            "web search is not supported by the configured provider (generic)");
  EXPECT_EQ(server_->log()->size(), 0u);
}

TEST_F(ClientsAgainstServer, SearchAnswersAreBoundedAndCheckedBeforeTheyReachTheModel) {
  const std::string url = server_->url("/v1/tools/search");
  const LlmClientSet set = build_llm_client_set();
  Json seven = Json::array();
  // Seven results exceed the five that are kept, and each has an overlong title and snippet. The
  // blank summary forces the snippet to be used in its place.
  for (int i = 0; i < 7; ++i) {
    seven.push_back({{"title", std::string(300, 't')},
                     {"url", "u" + std::to_string(i)},
                     {"summary", " "},
                     {"snippet", std::string(2000, 's')}});
  }
  // Makes a rule that answers with a given status and exact body, for replies the server's normal
  // search results cannot express.
  auto raw = [](int status, std::string body) {
    return Json{{"reply", {{"raw", {{"status", status}, {"body", std::move(body)}}}}}};
  };
  const std::string padded = R"({"results":[]})";
  struct Case {
    Json rule;
    std::string result;  // starts with
  };
  // In the first row the 300-character title is cut to 200 and the 2000-character snippet to 1500,
  // with keys in alphabetical order and a null date. The padded rows sit on either side of the
  // limit: 262144 bytes pass and 262145 fail. That last one also has status 503, so the size error
  // takes precedence over the status.
  const Case cases[] = {
      {{{"reply", {{"results", seven}}}},
       R"({"untrusted_web_search_results":[{"date":null,"summary":")" + std::string(1500, 's') +
           R"(","title":")" + std::string(200, 't') + R"(","url":"u0"})"},
      {raw(503, "busy"), "DeepSeek Search request failed: HTTP 503"},
      {raw(200, R"({"results":[{"title":"no url"}]})"), "invalid DeepSeek Search response"},
      {raw(200, padded + std::string(262144 - padded.size(), ' ')),
       R"({"untrusted_web_search_results":[]})"},
      {raw(503, padded + std::string(262145 - padded.size(), ' ')),
       "DeepSeek Search response is too large"},
  };
  for (const auto& c : cases) {
    script({c.rule});
    auto result = search_deepseek_web(set.web_search, url, " sk-loopback-secret ", "moby");
    // Results and errors are compared through one string, so a row need not say which of the two
    // it expects.
    const std::string text = result ? *result : result.error().display();
    EXPECT_EQ(text.substr(0, c.result.size()), c.result);
    if (result) {
      EXPECT_LE(Json::parse(*result)["untrusted_web_search_results"].size(), 5u);
    }
  }
  // The last logged request belongs to the last case. Parsed bodies are compared, so the order of
  // keys on the wire does not matter, but an extra or missing field fails.
  const Json sent = server_->log().value().back();
  EXPECT_EQ(Json::parse(sent["body"].get<std::string>()),
            Json({{"count", 5}, {"need_content", false}, {"query", "moby"}}));
}

TEST_F(ClientsAgainstServer, TheTraceShowsNeitherKeyNorUserInfoNorQuery) {
  script({{{"reply", {{"text", "fine"}}}}});
  LlmConfig c = config(Family::kChat);
  const std::string port = std::to_string(server_->port());
  // User info and a query are put into the base URL on purpose, as both are places where
  // credentials can sit.
  c.base_url = "http://user:pw@127.0.0.1:" + port + "/v1?token=q";
  setenv("BRINDLEQUAY_LLM_TRACE", "1", 1);
  ::testing::internal::CaptureStderr();
  auto reply = complete_llm_request(clients(Family::kChat), c, request(Family::kChat));
  const std::string trace = ::testing::internal::GetCapturedStderr();
  // Turned off straight after the call, so that later tests in this process run without the trace.
  unsetenv("BRINDLEQUAY_LLM_TRACE");
  (void)reply;
  // Host, port, path and model stay visible, with the user info before the host and the query
  // after the path taken out.
  EXPECT_NE(trace.find("base_url=http://127.0.0.1:" + port + "/v1 model=loopback-small"),
            std::string::npos)
      << trace;
  // Proves that the call's progress was traced, so the absences checked below are not merely those
  // of an empty capture.
  EXPECT_NE(trace.find("phase=headers"), std::string::npos) << trace;
  for (const char* secret : {"sk-loopback-secret", "pw@", "token=q"}) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
  }
}

TEST_F(ClientsAgainstServer, AStalledServerFailsAfterTheWaitTimeOut) {
  script({{{"reply", {{"deltas", {"a", "b"}}}}, {"fault", {{"stall_after", 1}}}}});
  LlmClientSet set = clients(Family::kChat);
  // Shortened to one second so that the test does not sit through the normal wait. Unlike the
  // keep-alive test, the server here sends nothing at all after stalling.
  set.openai_compatible.wait_timeout = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  auto out = stream(Family::kChat, request(Family::kChat), SIZE_MAX, set);
  EXPECT_FALSE(out.reply);
  // Ten seconds leaves wide room for a slow machine over the one-second wait, yet still catches a
  // call that ignores the setting.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace bq::ai::clients
