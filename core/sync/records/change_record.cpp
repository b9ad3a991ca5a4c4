/*
 * Reads and writes change records as JSON and supplies the reader for the free-form payload they
 * carry. The functions at the end hand over to the shared codecs; when a record's reader reaches
 * its payload, it calls the SyncPayload reader, which builds an nlohmann value by calling itself
 * for each element and member.
 */
#include "core/sync/records/change_record.h"

namespace bq::json {

bool Codec<sync::records::SyncPayload>::read(Source& s, sync::records::SyncPayload& out) {
  Kind kind;
  if (!s.peek(kind)) return false;
  nlohmann::json& value = out.value;
  if (kind == Kind::Array) {
    if (!s.begin_array()) return false;
    // Set before the loop so that an empty array reads as [] and not as null; the object branch
    // does the same for {}.
    value = nlohmann::json::array();
    bool ok = true;
    for (;;) {
      bool more;
      if (!s.next_element(more)) {
        ok = false;
        break;
      }
      if (!more) break;
      sync::records::SyncPayload element;
      if (!read(s, element)) {
        ok = false;
        break;
      }
      value.push_back(std::move(element.value));
    }
    // Once the array has begun, failures in the loop break out with ok false instead of returning,
    // so that finish_array is reached on either outcome.
    return s.finish_array(ok);
  }
  if (kind == Kind::Object) {
    value = nlohmann::json::object();
    return read_members(s, [&](const std::string& key) {
      sync::records::SyncPayload member;
      if (!read(s, member)) return false;
      value[key] = std::move(member.value);  // a repeated member keeps its last value
      return true;
    });
  }
  Scalar v;
  if (!s.scalar(v)) return false;
  // Signed, unsigned and floating numbers keep separate types, so a large integer such as 2^53 + 1
  // is not rounded by passing through a double.
  switch (v.type) {
    case Scalar::Type::Null:
      value = nullptr;
      break;
    case Scalar::Type::Bool:
      value = v.boolean;
      break;
    case Scalar::Type::Int:
      value = v.int_value;
      break;
    case Scalar::Type::Uint:
      value = v.uint_value;
      break;
    case Scalar::Type::Float:
      value = v.float_value;
      break;
    case Scalar::Type::String:
      value = std::move(v.text);
      break;
  }
  return true;
}

}  // namespace bq::json

namespace bq::sync::records {

void append_change_record(std::string& out, const CloudFileBackedChangeRecord& record) {
  json::Codec<CloudFileBackedChangeRecord>::write(out, record);
}

void append_change_records(std::string& out, const std::vector<CloudFileBackedChangeRecord>& list) {
  json::Codec<std::vector<CloudFileBackedChangeRecord>>::write(out, list);
}

Result<std::vector<CloudFileBackedChangeRecord>> change_records_from_json(std::string_view text) {
  return json::read_text<std::vector<CloudFileBackedChangeRecord>>(text);
}

Result<CloudSyncEntityKey> entity_key_from_json(std::string_view text) {
  return json::read_text<CloudSyncEntityKey>(text);
}

}  // namespace bq::sync::records
