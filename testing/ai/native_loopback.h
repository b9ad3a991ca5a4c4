// The endpoint catalogue the tool-loop tests give the model clients: the
// loopback server's host is otherwise the generic vendor, which has no
// native tool calls; this catalogue makes it a vendor that has them, ahead
// of the built-in profiles.
#pragma once

#include "core/ai/clients/endpoint_catalogue.h"

namespace bq::ai::testing {

inline const clients::LlmEndpointCatalogue& native_loopback_table() {
  static const clients::LlmEndpointCatalogue table = [] {
    clients::LlmEndpointCatalogue t = clients::builtin_llm_endpoint_catalogue();
    clients::LlmEndpointProfile loopback;
    loopback.name = "loopback-native";
    loopback.host_patterns = {"127.0.0.1"};
    loopback.native_tool_calls = true;
    t.profiles.insert(t.profiles.begin(), loopback);
    return t;
  }();
  return table;
}

}  // namespace bq::ai::testing
