// libFuzzer entry: the replies of the model services over any bytes. The
// first byte picks the family (chat completions, Responses, Anthropic
// Messages, Google) and whether the rest is a streamed answer, read through
// the server-sent-event readers in pieces whose size the second byte sets,
// or a whole JSON body with its tool calls.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/clients/anthropic_client.h"
#include "core/ai/clients/google_client.h"
#include "core/ai/clients/openai_client.h"
#include "core/ai/clients/wire_support.h"
#include "core/net/http_client.h"

namespace {

using namespace bq::ai::clients;

// A 200 event stream whose body is the input, handed out in pieces.
class BytesResponse final : public bq::net::HttpResponse {
 public:
  BytesResponse(std::string_view body, size_t piece) : body_(body), piece_(piece) {}
  uint16_t status() const override { return 200; }
  const std::vector<bq::net::HttpHeader>& headers() const override { return headers_; }
  bq::net::HttpResult<size_t> read(std::span<char> buffer) override {
    const size_t n = std::min({buffer.size(), piece_, body_.size() - at_});
    std::copy_n(body_.data() + at_, n, buffer.data());
    at_ += n;
    return n;
  }

 private:
  std::string_view body_;
  size_t piece_;
  size_t at_ = 0;
  std::vector<bq::net::HttpHeader> headers_ = {{"Content-Type", "text/event-stream", false}};
};

void check_reply(const bq::Result<LlmReply>& reply) {
  if (!reply) return;
  if (reply->content.size() > kMaxLlmBodyBytes) __builtin_trap();
  for (const LlmToolCall& call : reply->tool_calls) {
    if (call.id.empty() && call.name.empty()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const size_t piece = 1 + data[1] % 64 * 97;
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::vector<LlmToolDefinition> tools = {{"library.search", "", Json::object(), false},
                                                {"tags__list", "", Json::object(), true}};
  const int family = mode % 4;
  if ((mode / 4) % 2 == 0) {
    BytesResponse response(body, piece);
    std::string deltas;
    const LlmDeltaSink sink = [&](std::string_view delta) {
      deltas.append(delta);
      return deltas.size() < (size_t{1} << 16) || (mode & 0x80) == 0;
    };
    const auto wait = std::chrono::milliseconds(0);
    bq::Result<LlmReply> reply = [&] {
      switch (family) {
        case 0:
          return read_chat_completions_stream(response, sink, wait);
        case 1:
          return read_responses_stream(response, tools, sink, wait);
        case 2:
          return read_anthropic_stream(response, sink, wait);
        default:
          return read_google_stream(response, sink, wait);
      }
    }();
    check_reply(reply);
    // Every reader but Responses (whose completed response wins) answers
    // with the text it streamed, and never past the bound.
    if (reply && family != 1 && reply->content != deltas) __builtin_trap();
    if (deltas.size() > kMaxLlmStreamTextBytes) __builtin_trap();
    return 0;
  }
  switch (family) {
    case 0:
      check_reply(read_chat_completions_reply(body, tools));
      break;
    case 1: {
      const Json value = Json::parse(body, nullptr, false);
      if (!value.is_discarded()) check_reply(parse_responses_output(value, tools));
      break;
    }
    case 2:
      check_reply(read_anthropic_reply(body));
      break;
    default:
      check_reply(read_google_reply(body));
      break;
  }
  return 0;
}
