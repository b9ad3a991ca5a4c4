// The models a configured service offers, for the settings: one GET of the
// first page of the service's list, read into sorted, unique entries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ai/clients/llm_records.h"

namespace bq::ai::clients {

struct LlmModelEntry {
  std::string id;
  std::optional<std::string> display_name;
  std::optional<std::string> owned_by;
  std::optional<int64_t> created_at;

  bool operator==(const LlmModelEntry&) const = default;
};

class LlmModelLister {
 public:
  virtual ~LlmModelLister() = default;
  // Reads only `base_url` and `api_key`. Sorted by id, ids unique.
  virtual Result<std::vector<LlmModelEntry>> list_models(const LlmConfig& config) = 0;
};

// The lister of the configuration's resolved wire protocol, on the matching
// client of the set.
std::unique_ptr<LlmModelLister> llm_model_lister_for(const LlmClientSet& clients,
                                                     const LlmConfig& config);

}  // namespace bq::ai::clients
