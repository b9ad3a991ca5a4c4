/*
 * Fetches a service's model list with one GET and turns differing JSON shapes into uniform
 * entries. llm_model_lister_for resolves the endpoint's wire protocol and returns a lister fixed
 * to one family and one HTTP client. list_models then uses that family to choose the URL, the key
 * header, the error reader and the entry reader. The lister keeps no state between calls beyond
 * its family and client. Items that can't be read are dropped one by one, while a bad status or an
 * unknown overall shape fails the whole call.
 */
#include "core/ai/clients/model_listing.h"

#include <algorithm>
#include <set>

#include "core/ai/clients/anthropic_client.h"
#include "core/ai/clients/endpoint_catalogue.h"
#include "core/ai/clients/google_client.h"
#include "core/ai/clients/wire_support.h"
#include "core/json/record.h"
#include "core/utils/text.h"

namespace bq::ai::clients {

namespace {

// Anthropic items go through openai_entry as well; that family differs from kOpenAi in URL,
// headers and error text, not in how entries are read.
enum class Family { kOpenAi, kAnthropic, kGoogle };

// A member of another type counts as absent, but a blank string comes back as an empty string.
// Callers rely on that difference when they choose between falling back and dropping an item.
std::optional<std::string> string_member(const Json& item, const char* key) {
  auto found = item.find(key);
  if (found != item.end() && found->is_string())
    return trimmed(found->get_ref<const std::string&>());
  return std::nullopt;
}

// Tries the family's usual key first, then the other family's, then a bare top-level array, so
// compatible services with a slightly different envelope still list. The result points into
// `root`, which must outlive it.
const Json* item_array(const Json& root, Family family) {
  const char* first = family == Family::kGoogle ? "models" : "data";
  const char* second = family == Family::kGoogle ? "data" : "models";
  for (const char* key : {first, second}) {
    if (root.is_object() && root.contains(key) && root[key].is_array()) return &root[key];
  }
  return root.is_array() ? &root : nullptr;
}

std::optional<int64_t> integer_member(const Json& item, const char* key) {
  auto found = item.find(key);
  if (found == item.end()) return std::nullopt;
  // is_number_integer is also true for unsigned values, so those are excluded here and
  // range-checked below. A number above INT64_MAX gives no value instead of wrapping to a negative
  // one.
  if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<int64_t>();
  if (found->is_number_unsigned() && found->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    return static_cast<int64_t>(found->get<uint64_t>());
  }
  return std::nullopt;
}

std::optional<LlmModelEntry> openai_entry(const Json& item) {
  LlmModelEntry entry;
  auto id = string_member(item, "id");
  // `name` stands in only when `id` is missing or not a string; a blank `id` drops the item
  // instead.
  if (!id) id = string_member(item, "name");
  if (!id || id->empty()) return std::nullopt;
  entry.id = *id;
  for (const char* key : {"display_name", "displayName", "name"}) {
    if (auto name = string_member(item, key)) {
      // The first key holding a string ends the search, even when its value is unusable. With id
      // "m1", display_name "m1" and name "Model One", the entry gets no display name, because
      // display_name was found first and equals the id.
      if (!name->empty() && *name != entry.id) entry.display_name = *name;
      break;
    }
  }
  for (const char* key : {"owned_by", "owner", "organization"}) {
    if (auto owner = string_member(item, key)) {
      if (!owner->empty()) entry.owned_by = *owner;
      break;
    }
  }
  entry.created_at = integer_member(item, "created_at");
  // Both spellings are accepted, and created_at wins when both hold a usable integer.
  if (!entry.created_at) entry.created_at = integer_member(item, "created");
  return entry;
}

std::optional<LlmModelEntry> google_entry(const Json& item) {
  // An item that lists its methods must include generateContent, which keeps models that can't
  // answer such calls out of the list. An item without the array is kept, as nothing rules it out.
  if (auto methods = item.find("supportedGenerationMethods");
      methods != item.end() && methods->is_array()) {
    if (std::find(methods->begin(), methods->end(), Json("generateContent")) == methods->end()) {
      return std::nullopt;
    }
  }
  const char* id_key = item.contains("name") ? "name" : "id";
  std::string id = string_member(item, id_key).value_or("");
  // Seven is the length of "models/": "models/abc" becomes "abc". A name that is nothing but the
  // prefix becomes empty and is dropped below.
  if (starts_with(id, "models/")) id.erase(0, 7);
  if (id.empty()) return std::nullopt;
  LlmModelEntry entry;
  entry.id = id;
  const char* name_key = item.contains("displayName") ? "displayName" : "display_name";
  if (auto name = string_member(item, name_key); name && !name->empty() && *name != id) {
    entry.display_name = *name;
  }
  return entry;
}

class HttpModelLister final : public LlmModelLister {
 public:
  HttpModelLister(Family family, LlmHttpClient http) : family_(family), http_(std::move(http)) {}

  // Builds the family's request, sends it, and reads the answer into entries. Any status outside
  // 200 to 299 becomes an error worded by the family's own error reader.
  Result<std::vector<LlmModelEntry>> list_models(const LlmConfig& config) override {
    net::HttpRequest request;
    request.method = "GET";
    const std::string key = trimmed(config.api_key);
    switch (family_) {
      case Family::kOpenAi:
        request.url = join_endpoint_url(config.base_url, "models");
        // With an empty key the header is left out, so a service that needs no key can still be
        // listed. The other families do the same.
        if (!key.empty()) request.headers.push_back({"Authorization", "Bearer " + key, true});
        break;
      case Family::kAnthropic: {
        std::string url = anthropic_messages_url(config.base_url);
        // Cuts the last path word to reach the sibling endpoint: a URL ending in "/v1/messages"
        // becomes "/v1/models". This holds only while anthropic_messages_url returns a URL that
        // ends in "messages".
        url.resize(url.size() - std::string_view("messages").size());
        request.url = url + "models";
        request.headers.push_back({"anthropic-version", std::string(kAnthropicVersion)});
        if (!key.empty()) request.headers.push_back({"x-api-key", key, true});
        break;
      }
      case Family::kGoogle:
        request.url = normalize_google_api_base(config.base_url) + "/models?pageSize=100";
        if (!key.empty()) request.headers.push_back({"x-goog-api-key", key, true});
        break;
    }
    auto response = BQ_TRY(send_llm_request(http_, std::move(request)));
    const uint16_t status = response->status();
    if (status < 200 || status > 299) {
      const std::string body = read_error_body(*response);
      switch (family_) {
        case Family::kOpenAi:
          return fail(model_status_error(status, llm_request_error_text(status, body)));
        case Family::kAnthropic:
          return fail(model_status_error(status, anthropic_error_text(status, body)));
        case Family::kGoogle:
          return fail(model_status_error(status, parse_google_error_message(status, body)));
      }
    }
    auto body = read_llm_body(*response);
    auto root = json::parse(body ? *body : std::string());
    if (!root) return fail(root.error());
    const Json* items = item_array(*root, family_);
    if (items == nullptr) return fail("unsupported llm model list response");
    std::vector<LlmModelEntry> entries;
    std::set<std::string> seen;
    for (const Json& item : *items) {
      if (!item.is_object()) continue;
      auto entry = family_ == Family::kGoogle ? google_entry(item) : openai_entry(item);
      // The set rejects an id it has already seen, so the first of several duplicates in the
      // service's order is the one kept. This must happen before the sort, which would lose that
      // order.
      if (!entry || !seen.insert(entry->id).second) continue;
      entries.push_back(std::move(*entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
    return entries;
  }

 private:
  Family family_;
  LlmHttpClient http_;
};

}  // namespace

std::unique_ptr<LlmModelLister> llm_model_lister_for(const LlmClientSet& clients,
                                                     const LlmConfig& config) {
  // The lister gets its own copy of the client record, so it holds no reference to `clients` or
  // `config` once this returns.
  const ResolvedLlmEndpoint endpoint = resolve_llm_endpoint_profile(
      config, clients.catalogue ? *clients.catalogue : builtin_llm_endpoint_catalogue());
  switch (endpoint.wire_protocol) {
    case LlmWireProtocol::kAnthropicMessages:
      return std::make_unique<HttpModelLister>(Family::kAnthropic, clients.anthropic);
    case LlmWireProtocol::kGoogleGenerateContent:
      return std::make_unique<HttpModelLister>(Family::kGoogle, clients.google);
    // Chat completions and responses endpoints share this branch, since both are listed under the
    // same "models" path.
    default:
      return std::make_unique<HttpModelLister>(Family::kOpenAi, clients.openai_compatible);
  }
}

}  // namespace bq::ai::clients
