// Streamed model answers from the loopback model server through the model
// call dispatch, for each wire family: how long after the server wrote a
// chunk its delta reached the caller's sink (p50, p99, max and the first
// delta), and the client's own CPU time per delta (the calling thread's CPU
// time over the whole call, divided by the deltas).
//   bq_llm_stream_bench [DELTAS] [GAP_MS]   (default 400 and 5)
// Run with TMPDIR under /dev/shm.
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ai/clients/dispatch.h"
#include "core/ai/clients/endpoint_catalogue.h"
#include "testing/ai/model_server.h"

using namespace bq;
using namespace bq::ai::clients;

namespace {

double unix_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t index =
      std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  const int deltas = argc > 1 ? std::atoi(argv[1]) : 400;
  const int gap_ms = argc > 2 ? std::atoi(argv[2]) : 5;
  auto server = ai::testing::ModelServer::start();
  if (!server) {
    fmt::print(stderr, "cannot start the model server: {}\n", server.error().display());
    return 1;
  }
  std::vector<std::string> pieces;
  for (int i = 0; i < deltas; ++i) pieces.push_back(fmt::format("word{} ", i));

  LlmEndpointCatalogue openai_table = builtin_llm_endpoint_catalogue();
  openai_table.profiles.front().host_patterns = {"127.0.0.1"};

  struct Family {
    const char* name;
    std::optional<LlmProtocol> protocol;
    const char* path;
    bool responses;
  };
  const Family families[] = {{"chat completions", std::nullopt, "/v1", false},
                             {"responses", std::nullopt, "/v1", true},
                             {"anthropic messages", LlmProtocol::kAnthropic, "/v1", false},
                             {"google generateContent", LlmProtocol::kGoogle, "/v1beta", false}};
  fmt::print("{} deltas, {} ms apart\n", deltas, gap_ms);
  fmt::print("{:<24} {:>9} {:>9} {:>9} {:>9} {:>12}\n", "family", "first ms", "p50 ms", "p99 ms",
             "max ms", "cpu us/delta");
  for (const Family& family : families) {
    nlohmann::json rules = nlohmann::json::array(
        {{{"reply", {{"deltas", pieces}}}, {"fault", {{"delay_ms", gap_ms}}}}});
    if (!(*server)->set_script({{"rules", rules}}) || !(*server)->reset()) return 1;
    LlmClientSet clients = build_llm_client_set();
    if (family.responses) clients.catalogue = &openai_table;
    LlmConfig config;
    config.base_url = (*server)->url(family.path);
    config.api_key = "sk-bench";
    config.model = "loopback-small";
    config.protocol = family.protocol;
    LlmRequest request;
    request.messages.push_back({"user", "go", {}, std::nullopt, std::nullopt});
    request.web_search = family.responses;
    std::vector<double> arrivals;
    arrivals.reserve(deltas);
    const double cpu_start = thread_cpu_us();
    auto reply = stream_llm_request(clients, config, request, [&](std::string_view) {
      arrivals.push_back(unix_ms());
      return true;
    });
    const double cpu = thread_cpu_us() - cpu_start;
    if (!reply) {
      fmt::print(stderr, "{}: {}\n", family.name, reply.error().display());
      return 1;
    }
    auto log = (*server)->log();
    if (!log || log->empty()) return 1;
    std::vector<double> written;
    for (const auto& chunk : (*log)[0]["chunks"]) written.push_back(chunk["at_ms"].get<double>());
    std::vector<double> latency;
    for (const double at : arrivals) {
      // The chunk that carried the delta: the last one written before it arrived.
      auto it = std::upper_bound(written.begin(), written.end(), at);
      if (it == written.begin()) continue;
      latency.push_back(at - *(it - 1));
    }
    if (latency.empty()) return 1;
    fmt::print("{:<24} {:>9.3f} {:>9.3f} {:>9.3f} {:>9.3f} {:>12.1f}\n", family.name,
               latency.front(), percentile(latency, 0.5), percentile(latency, 0.99),
               *std::max_element(latency.begin(), latency.end()),
               cpu / static_cast<double>(arrivals.size()));
  }
  return 0;
}
