#include "app/shell/stopped_scripts_record.h"

#include <cstdint>

namespace bq::app::shell {

namespace {

constexpr size_t kBookNameLimit = 4096;
constexpr size_t kScriptedLimit = 16;
// A section's index in the book's spine.
constexpr std::int64_t kIndexLimit = 1 << 20;

bool is_index(const nlohmann::json& value) {
  return value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
         value.get<std::int64_t>() < kIndexLimit;
}

// The index at `name`, null when it is not one.
nlohmann::json index_at(const nlohmann::json& record, const char* name) {
  const auto found = record.find(name);
  return found != record.end() && is_index(*found) ? *found : nlohmann::json(nullptr);
}

}  // namespace

std::optional<nlohmann::json> scripts_record_of(const nlohmann::json& record) {
  if (!record.is_object()) return std::nullopt;
  const auto book = record.find("book");
  if (book == record.end() || !book->is_string() ||
      book->get_ref<const std::string&>().size() > kBookNameLimit)
    return std::nullopt;
  nlohmann::json scripted = nlohmann::json::array();
  if (const auto listed = record.find("scripted"); listed != record.end() && listed->is_array())
    for (const auto& index : *listed)
      if (is_index(index) && scripted.size() < kScriptedLimit) scripted.push_back(index);
  nlohmann::json kept{{"book", *book},
                      {"loading", index_at(record, "loading")},
                      {"shown", index_at(record, "shown")},
                      {"scripted", std::move(scripted)}};
  if (auto preparing = index_at(record, "preparing"); !preparing.is_null())
    kept["preparing"] = std::move(preparing);
  return kept;
}

std::string StoppedScriptsRecord::answer(std::string_view message) {
  const nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
  if (!parsed.is_object()) return "null";
  if (const auto keep = parsed.find("keep"); keep != parsed.end()) {
    if (auto record = scripts_record_of(*keep)) running_ = std::move(record);
    return "null";
  }
  const auto take = parsed.find("take");
  if (take == parsed.end() || !take->is_string() || !stopped_) return "null";
  // Taken once, by the book that was stopped.
  std::optional<nlohmann::json> kept = std::move(stopped_);
  stopped_.reset();
  if ((*kept)["book"] != *take) return "null";
  return kept->dump();
}

void StoppedScriptsRecord::stopped(StopCause cause) {
  stopped_ = std::move(running_);
  running_.reset();
  if (!stopped_) return;
  nlohmann::json& kept = *stopped_;
  if (cause == StopCause::kBusy && !kept["scripted"].empty()) kept["loading"] = nullptr;
  // The surface names the section loading, else the one shown with
  // scripts, else the last loaded with scripts, else the one shown: for a
  // book that held the page by itself, the one being prepared, else the
  // one shown.
  if (cause == StopCause::kLayout) {
    if (kept.contains("preparing")) kept["loading"] = kept["preparing"];
    kept["scripted"] = nlohmann::json::array();
  }
}

void StoppedScriptsRecord::opened_afresh() { stopped_.reset(); }

}  // namespace bq::app::shell
