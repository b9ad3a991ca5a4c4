// The four speech clients against the loopback speech server: real MP3 of
// the sentence over each wire protocol, and the text of each fault.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/services/tts/clients/huoshan_tts_client.h"
#include "core/services/tts/clients/tts_client_common.h"
#include "testing/tts/speech_server.h"

namespace bq::tts {
namespace {

using nlohmann::json;
using testing::check_speech_audio;

constexpr const char* kKey = "sk-loopback-secret";
constexpr const char* kSentence = "Reading aloud from the loopback speech server.";

class TtsClientsTest : public ::testing::Test {
 protected:
  // The server is shared by the tests, so each one starts from a script that holds just the key
  // and not the fault rules an earlier test set.
  void SetUp() override { ASSERT_TRUE(server()->set_script(json{{"api_key", kKey}})); }

  // The blanks around keys, voices and models and the surplus slashes in base URLs are part of the
  // test: the requests checked below must carry the trimmed values and clean paths.
  static TtsConfig config(std::string provider) {
    TtsConfig c;
    c.provider = provider;
    c.api_key = std::string("  ") + kKey + " ";
    c.speed = 1.0f;
    if (provider == "elevenlabs") {
      c.base_url = server()->url("/v1/");
      c.model = "eleven_v3";
      c.voice = " loop/voice ";
    } else if (provider == "mimo") {
      c.base_url = server()->url("/v1");
      c.model = "mimo-v2.5-tts";
      c.voice = "Mia";
    } else if (provider == "huoshan") {
      c.base_url = server()->url("/api/v3/tts/unidirectional");
      c.model = " seed-icl-2.0 ";
      c.voice = "BV001_streaming";
    } else {
      c.base_url = server()->url("/v1///");
      c.model = "loop-tts";
      c.voice = " voice_abc ";
    }
    return c;
  }

  // Dereferences the new client without a null test, so the provider in the config must not be
  // "system". No language is passed; a test that needs one builds its own request.
  static Result<std::string> synthesize(const TtsConfig& c, TtsHttp http = new_tts_http_client(),
                                        std::string text = kSentence) {
    TtsSynthesisRequest request{"s1", 1, "m1", std::move(text), std::nullopt};
    return make_tts_synthesizer(c.provider, std::move(http))->synthesize(c, request);
  }

  // Gives the newest entry of the server's log, so it has to be called before another request goes
  // out.
  static json last_request() {
    auto log = server()->log();
    EXPECT_TRUE(log && !log->empty());
    return log && !log->empty() ? log->back() : json::object();
  }

  static testing::SpeechServer* server() { return &testing::shared_speech_server(); }
};

TEST_F(TtsClientsTest, EachProtocolReturnsTheSpokenSentence) {
  for (const char* provider : {"openai", "siliconflow", "elevenlabs", "mimo", "huoshan"}) {
    SCOPED_TRACE(provider);
    TtsConfig c = config(provider);
    // Speeds other than 1 show how each protocol carries them: as a number, within a spoken
    // instruction, or as a percentage offset.
    if (std::string(provider) == "elevenlabs") c.speed = 2.0f;
    if (std::string(provider) == "mimo") c.speed = 1.3f;
    if (std::string(provider) == "huoshan") c.speed = 0.8f;
    auto audio = synthesize(c);
    // ASSERT leaves the whole test, so the providers after a failed one are not tried; EXPECT lets
    // the loop go on.
    ASSERT_TRUE(audio) << audio.error().display();
    auto checked = check_speech_audio(*audio, kSentence);
    EXPECT_TRUE(checked) << checked.error().display();
    const json request = last_request();
    const json& headers = request["headers"];
    const json& body = request["body"];
    const std::string provider_id = provider;
    if (provider_id == "openai" || provider_id == "siliconflow") {
      EXPECT_EQ(request["path"], "/v1/audio/speech");
      EXPECT_EQ(headers["authorization"], std::string("Bearer ") + kKey);
      EXPECT_EQ(body["input"], kSentence);
      EXPECT_EQ(body["response_format"], "mp3");
      // Only OpenAI's own service names a custom voice by an object.
      const json voice = provider_id == "openai" ? json{{"id", "voice_abc"}} : json("voice_abc");
      EXPECT_EQ(body["voice"], voice);
    } else if (provider_id == "elevenlabs") {
      EXPECT_EQ(request["path"], "/v1/text-to-speech/loop%2Fvoice");
      EXPECT_EQ(request["query"], "?output_format=mp3_44100_128");
      EXPECT_EQ(headers["xi-api-key"], kKey);
      // The key travels in xi-api-key alone, without a bearer header beside it.
      EXPECT_EQ(headers.count("authorization"), 0u);
      // The configured 2.0 goes out as 1.2. The long digits are the float nearest to 1.2 widened
      // to double, which is why the dumped text is compared.
      EXPECT_EQ(body["voice_settings"]["speed"].dump(), "1.2000000476837158");
      EXPECT_EQ(body["model_id"], "eleven_v3");
    } else if (provider_id == "mimo") {
      EXPECT_EQ(request["path"], "/v1/chat/completions");
      EXPECT_EQ(body["model"], "mimo-v2.5-tts");
      EXPECT_EQ(body["stream"], false);
      EXPECT_EQ(body["audio"], (json{{"format", "mp3"}, {"voice", "Mia"}}));
      // Must be an ASSERT, because indexing a const array past its end below would be undefined.
      ASSERT_EQ(body["messages"].size(), 2u);
      EXPECT_EQ(body["messages"][0]["content"],
                "Read at approximately 1.3 times normal speed, preserve natural pauses, and do "
                "not add or omit text.");
      EXPECT_EQ(body["messages"][1], (json{{"role", "assistant"}, {"content", kSentence}}));
    } else {
      EXPECT_EQ(request["path"], "/api/v3/tts/unidirectional");
      EXPECT_EQ(headers["x-api-key"], kKey);
      EXPECT_EQ(headers["x-api-resource-id"], "seed-icl-2.0");
      EXPECT_EQ(headers["x-api-request-id"].get<std::string>().size(), 36u);
      // The configured voice BV001_streaming is not sent as it stands; this speaker goes out in
      // its place. The speech_rate of -20 below comes from speed 0.8, which is 20 percent under
      // normal.
      EXPECT_EQ(body["req_params"]["speaker"], "zh_female_vv_uranus_bigtts");
      EXPECT_EQ(body["req_params"]["audio_params"],
                (json{{"format", "mp3"}, {"sample_rate", 24000}, {"speech_rate", -20}}));
    }
  }
}

TEST_F(TtsClientsTest, UrlsKeepTheBaseQueryAndFindTheSpeechPath) {
  TtsConfig eleven = config("elevenlabs");
  // The base URL's own query must survive and come first, with output_format joined to it by '&'.
  eleven.base_url = server()->url("/v1?region=eu");
  ASSERT_TRUE(synthesize(eleven));
  EXPECT_EQ(last_request()["path"], "/v1/text-to-speech/loop%2Fvoice");
  EXPECT_EQ(last_request()["query"], "?region=eu&output_format=mp3_44100_128");
  TtsConfig speech = config("openai");
  // This base already ends in the speech path, which must not be appended a second time, with or
  // without the trailing slash.
  speech.base_url = server()->url("/v1/audio/speech/");
  ASSERT_TRUE(synthesize(speech));
  EXPECT_EQ(last_request()["path"], "/v1/audio/speech");
}

TEST_F(TtsClientsTest, MimoInstructionFollowsLanguageOrText) {
  // The instruction is sent only when the speed differs from normal, and its language comes from
  // the language field or, when that is absent or blank, from the text.
  const struct {
    // 1 + 1/8388608 is the next float above 1 and still counts as normal speed. 1.04 does not: it
    // is sent with an instruction although one decimal rounds it to 1.0.
    float speed;
    // "ZH-cn" gives the Chinese instruction for an English text, so case is ignored. A blank
    // leaves the choice to the text, while "z" is a language of its own and gives English even for
    // a Chinese text.
    std::optional<std::string> language;
    const char* text;
    const char* instruction;  // none: only the assistant message goes out
  } cases[] = {
      {1.0f, std::nullopt, "Hello", nullptr},
      {1.0f + 1.0f / 8388608.0f, std::nullopt, "Hello", nullptr},
      {1.3f, "ZH-cn", "Hello", "请以约 1.3 倍正常语速朗读，保持自然停顿，不增删原文。"},
      {0.8f, std::nullopt, "Hello",
       "Read at approximately 0.8 times normal speed, preserve natural pauses, and do not add or "
       "omit text."},
      {1.04f, " ", "你好", "请以约 1.0 倍正常语速朗读，保持自然停顿，不增删原文。"},
      {1.5f, "z", "你好",
       "Read at approximately 1.5 times normal speed, preserve natural pauses, and do not add or "
       "omit text."},
  };
  for (const auto& c : cases) {
    TtsConfig mimo = config("mimo");
    mimo.speed = c.speed;
    TtsSynthesisRequest request{"s", 1, "m", c.text, c.language};
    auto audio = make_tts_synthesizer("mimo", new_tts_http_client())->synthesize(mimo, request);
    ASSERT_TRUE(audio) << audio.error().display();
    const json messages = last_request()["body"]["messages"];
    // Checks the count before messages[0] is read; without an instruction the sentence is the only
    // message.
    ASSERT_EQ(messages.size(), c.instruction ? 2u : 1u) << c.speed;
    if (c.instruction) {
      EXPECT_EQ(messages[0], (json{{"role", "user"}, {"content", c.instruction}}));
    }
  }
}

TEST_F(TtsClientsTest, FaultsGiveTheirTexts) {
  // Longer than the 240 characters the huoshan client shows of a plain text body. The case that
  // uses it adds blanks at both ends, which must be trimmed before the cut.
  const std::string long_text(300, 'x');
  // Each row pairs one fault rule with the full display text it must give. A message is trimmed
  // and its inner whitespace collapsed, so "busy\n  now" reads "busy now". In the 429 row the
  // nested message wins and the number beside it does no harm. A huoshan_code is reported in place
  // of an HTTP status, with "unknown error" when no message comes along.
  const struct {
    const char* provider;
    json rule;
    std::string expected;
  } cases[] = {
      {"openai", {{"fault", {{"status", 201}}}}, "tts request failed: HTTP 201"},
      {"elevenlabs", {{"fault", {{"status", 204}}}}, "tts request failed: HTTP 204"},
      {"openai",
       {{"fault",
         {{"status", 429}, {"body", {{"error", {{"message", " slow down "}}}, {"message", 7}}}}}},
       "tts request failed: HTTP 429: slow down"},
      {"elevenlabs",
       {{"fault", {{"status", 400}, {"body", {{"detail", {{"message", "bad voice"}}}}}}}},
       "tts request failed: HTTP 400: bad voice"},
      {"openai", {{"fault", "html"}}, "tts provider returned non-audio content"},
      {"elevenlabs", {{"fault", "oversized"}}, "tts response exceeds size limit"},
      {"mimo", {{"fault", "bad_base64"}}, "MiMo TTS response contained invalid audio data"},
      {"mimo",
       {{"fault", {{"status", 200}, {"body", {{"choices", json::array()}}}}}},
       "MiMo TTS response did not contain audio"},
      {"mimo",
       {{"fault", {{"status", 503}, {"body", {{"error", {{"message", "busy\n  now"}}}}}}}},
       "tts request failed: HTTP 503: busy now"},
      {"huoshan",
       {{"fault", {{"huoshan_code", 45000001}, {"message", "quota exceeded"}}}},
       "tts request failed: 45000001 quota exceeded"},
      {"huoshan", {{"fault", {{"huoshan_code", 3}}}}, "tts request failed: 3 unknown error"},
      {"huoshan",
       {{"fault", {{"status", 403}, {"logid", "abc"}, {"body", {{"Message", "quota"}}}}}},
       "tts request failed: HTTP 403: quota (logid: abc)"},
      {"huoshan",
       {{"fault", {{"status", 500}, {"body", " " + long_text + " "}}}},
       "tts request failed: HTTP 500: " + long_text.substr(0, 240)},
      {"huoshan", {{"fault", {{"status", 502}, {"body", ""}}}}, "tts request failed: HTTP 502"},
  };
  for (const auto& c : cases) {
    // A fresh script for each row leaves just that row's fault in force.
    ASSERT_TRUE(server()->set_script(json{{"api_key", kKey}, {"rules", json::array({c.rule})}}));
    auto audio = synthesize(config(c.provider));
    ASSERT_FALSE(audio) << c.expected;
    EXPECT_EQ(audio.error().display(), c.expected);
  }
  // A wrong key: the service's message, never the key itself.
  TtsConfig wrong = config("openai");
  // No new script is set here, so the server still expects kKey from the last round of the loop.
  wrong.api_key = "sk-wrong";
  auto refused = synthesize(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "tts request failed: HTTP 401: invalid api key");
  ASSERT_TRUE(server()->set_script(
      json{{"api_key", kKey}, {"rules", json::array({{{"fault", "bad_base64"}}})}}));
  auto bad_chunk = synthesize(config("huoshan"));
  ASSERT_FALSE(bad_chunk);
  // rfind with position 0 is a prefix test; the rest of the text is left open.
  EXPECT_EQ(bad_chunk.error().display().rfind("invalid base64", 0), 0u)
      << bad_chunk.error().display();
}

TEST_F(TtsClientsTest, AStalledBodyEndsAtTheTimeOutOrTheCancelFlag) {
  ASSERT_TRUE(server()->set_script(
      json{{"api_key", kKey}, {"rules", json::array({{{"fault", "stall"}}})}}));
  TtsHttp http = new_tts_http_client();
  // Replaces the default of 120 seconds, so the stalled body ends soon. The helper takes http by
  // value, and the copy keeps this limit.
  http.timeout = std::chrono::milliseconds(800);
  const auto started = std::chrono::steady_clock::now();
  auto timed_out = synthesize(config("openai"), http);
  ASSERT_FALSE(timed_out);
  // Only the presence of a text is checked, as its wording comes from the transport layer.
  EXPECT_FALSE(timed_out.error().display().empty());

  ASSERT_TRUE(server()->set_script(
      json{{"api_key", kKey}, {"rules", json::array({{{"fault", "stall"}}})}}));
  // The flag turns true 300 ms from now, while this client keeps its 120 second limit. The lambda
  // holds cancel_at by reference, which is sound because synthesize returns before the variable
  // goes away.
  const auto cancel_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  auto cancelled =
      synthesize(config("openai"),
                 new_tts_http_client([&] { return std::chrono::steady_clock::now() > cancel_at; }));
  ASSERT_FALSE(cancelled);
  // Covers both requests. 20 seconds is far below the 120 second limit, so the second one can pass
  // only if the cancel flag ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(HuoshanStreamDecoder, LinesInAnyPiecesUntilTheFinishLine) {
  // Blank lines and "\r\n" endings are accepted, and null data or message counts as absent. The
  // line with code 20000000 ends the stream: data on it is not added, and the code 9 after it is
  // never reported. A last line without a newline is still decoded, which gives the "d" of "abcd".
  // Three base64 characters fail because the length must be a multiple of 4.
  const struct {
    std::vector<std::string> pieces;
    std::string expected;  // the audio, or "error: " and the text
  } cases[] = {
      {{"{\"code\":0,\"data\":\"YWJj\"}\r\n\n{\"code\":20000000,\"data\":\"eHl6\"}\n"}, "abc"},
      // Split inside a line; no finish line: what was collected.
      {{"{\"code\":0,\"da", "ta\":\"YWJj\"}\n{\"code\":0,\"data\":\"ZA==\"}"}, "abcd"},
      {{"{\"code\":0,\"data\":\"YWJj\"}\n{\"code\":20000000}\n{\"code\":9}\n"}, "abc"},
      {{"{\"code\":20000000}\n"}, "error: tts provider returned empty audio"},
      {{"{\"code\":0,\"data\":null,\"message\":null}\n"},
       "error: tts provider returned empty audio"},
      {{"{\"code\":7}\n"}, "error: tts request failed: 7 unknown error"},
      {{"{\"code\":7,\"message\":\"busy\"}\n"}, "error: tts request failed: 7 busy"},
      {{"{\"code\":0,\"data\":\"YWJ\"}\n"}, "error: invalid base64 length 3"},
      {{"\xff\xfe\n"}, "error: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    HuoshanStreamDecoder decoder;
    // Result needs a starting value; each path through the loop below replaces it before the
    // comparison.
    Result<std::string> audio = fail("unset");
    bool more = true;
    for (const auto& piece : c.pieces) {
      auto fed = decoder.feed(piece);
      if (!fed) {
        audio = fail(fed.error());
        more = false;
        break;
      }
      // False means the finish line was seen. more stays true, so finish() still runs and hands
      // over the audio or reports that there was none.
      if (!*fed) break;
    }
    if (more) audio = decoder.finish();
    // Folds both outcomes into one string, so a single column of the table can hold either.
    EXPECT_EQ(audio ? *audio : "error: " + audio.error().display(), c.expected) << c.pieces[0];
  }
  // Lines must be bare JSON: a "data: " prefix, as event streams have, is refused by feed itself
  // rather than kept until finish().
  HuoshanStreamDecoder not_json;
  auto refused = not_json.feed("data: {\"code\":0}\n");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("parse error"), std::string::npos);
}

TEST(TtsClientHelpers, EndpointUrlsAndMessages) {
  // The known ending is removed and added again, so a full endpoint URL comes back unchanged apart
  // from blanks and slashes.
  EXPECT_EQ(tts_endpoint_url(" https://h/v1/chat/completions/ ", "chat/completions"),
            "https://h/v1/chat/completions");
  EXPECT_EQ(tts_endpoint_url("https://h/v1/models", "chat/completions"),
            "https://h/v1/chat/completions");
  EXPECT_EQ(tts_endpoint_url("https://h/v1/", "models"), "https://h/v1/models");
  EXPECT_EQ(extract_tts_error_message(R"({"message":"  top  "})"), "top");
  // The number at /detail/message ends the search, so the usable top-level message is not
  // returned.
  EXPECT_EQ(extract_tts_error_message(R"({"detail":{"message":5},"message":"x"})"), std::nullopt);
  EXPECT_EQ(extract_tts_error_message("not json"), std::nullopt);
  // One byte per character here, so size() counts the characters kept of the 600.
  EXPECT_EQ(extract_tts_error_message(json{{"message", std::string(600, 'm')}}.dump())->size(),
            512u);
}

}  // namespace
}  // namespace bq::tts
