/*
 * Reads, writes, prints and compares the map of head scopes by hand, and gives the reference
 * records their text functions, which pass straight to the JSON layer. The writer head's digest is
 * built on the same writing code: the head is written with its digest field emptied and the bytes
 * are hashed. A change to the written form of the scopes therefore changes the digest of heads
 * that have any.
 */
#include "core/sync/records/references.h"

#include "core/utils/sha256.h"

namespace bq::json {

using sync::records::CloudFileBackedV3HeadScope;
using sync::records::CloudSyncScope;
using sync::records::HeadScopes;

bool Codec<HeadScopes>::read(Source& s, HeadScopes& out) {
  Kind kind;
  if (!s.peek(kind)) return false;
  if (kind != Kind::Object) return s.invalid_type("a map");
  // Drops what the target held, so the result comes from this text alone. A failure further on
  // leaves the entries read so far, and the caller must discard them.
  out.entries.clear();
  return read_members(s, [&](const std::string& key) {
    // The key is a scope name: read it through the scope's own reader so
    // that an unknown name fails with the scope's message.
    std::string quoted;
    // Quoted and escaped again, because the scope's reader expects a JSON string and the key
    // arrives already decoded.
    append_json_string(quoted, key);
    auto scope_source = text_source(quoted);
    CloudSyncScope scope{};
    if (!Codec<CloudSyncScope>::read(*scope_source, scope)) {
      // The error is moved to the outer source, since the inner one ends with this call and its
      // message would be lost.
      s.fail_here(scope_source->message());
      return false;
    }
    CloudFileBackedV3HeadScope entry;
    if (!Codec<CloudFileBackedV3HeadScope>::read(s, entry)) return false;
    out.entries.insert_or_assign(scope, std::move(entry));  // a repeated scope keeps the later
    return true;
  });
}

// The map's order fixes the order of the members, so equal maps give equal bytes however they were
// filled.
void Codec<HeadScopes>::write(std::string& o, const HeadScopes& v) {
  o += '{';
  bool first = true;
  for (const auto& [scope, entry] : v.entries) {
    if (!first) o += ',';
    first = false;
    Codec<CloudSyncScope>::write(o, scope);
    o += ':';
    Codec<CloudFileBackedV3HeadScope>::write(o, entry);
  }
  o += '}';
}

void Codec<HeadScopes>::debug(std::string& o, const HeadScopes& v, bool ml, int ind) {
  o += '{';
  bool first = true;
  for (const auto& [scope, entry] : v.entries) {
    if (!first) o += ", ";
    first = false;
    Codec<CloudSyncScope>::debug(o, scope, ml, ind);
    o += ": ";
    Codec<CloudFileBackedV3HeadScope>::debug(o, entry, ml, ind + 1);
  }
  o += '}';
}

bool Codec<HeadScopes>::equal(const HeadScopes& a, const HeadScopes& b) {
  // Equal sizes let the loop test only one iterator for its end.
  if (a.entries.size() != b.entries.size()) return false;
  for (auto i = a.entries.begin(), j = b.entries.begin(); i != a.entries.end(); ++i, ++j) {
    if (i->first != j->first || !Codec<CloudFileBackedV3HeadScope>::equal(i->second, j->second)) {
      return false;
    }
  }
  return true;
}

}  // namespace bq::json

namespace bq::sync::records {

bool book_projection_ref_eq(const CloudFileBackedV3BookProjectionRef& a,
                            const CloudFileBackedV3BookProjectionRef& b) {
  return json::equal(a, b);
}

std::string writer_head_to_json(const CloudFileBackedV3WriterHead& head) {
  return json::write(head);
}
std::string transaction_refs_to_json(const std::vector<CloudFileBackedV3TransactionRef>& refs) {
  return json::write(refs);
}
std::string head_anchor_to_json(const CloudFileBackedV3HeadAnchor& anchor) {
  return json::write(anchor);
}
std::string object_metadata_to_json(const CloudFileBackedObjectMetadata& metadata) {
  return json::write(metadata);
}

Result<CloudFileBackedV3WriterHead> writer_head_from_json(std::string_view text) {
  return json::read_text<CloudFileBackedV3WriterHead>(text);
}
Result<std::vector<CloudFileBackedV3TransactionRef>> transaction_refs_from_json(
    std::string_view text) {
  return json::read_text<std::vector<CloudFileBackedV3TransactionRef>>(text);
}
Result<CloudFileBackedV3HeadAnchor> head_anchor_from_json(std::string_view text) {
  return json::read_text<CloudFileBackedV3HeadAnchor>(text);
}

std::string writer_head_content_sha256(const CloudFileBackedV3WriterHead& head) {
  CloudFileBackedV3WriterHead copy = head;
  // A digest cannot cover itself. The field is still written, as an empty string, and must not be
  // left out of the text.
  copy.content_sha256.clear();
  return sha256_hex(writer_head_to_json(copy));
}

void refresh_writer_head_digest(CloudFileBackedV3WriterHead& head) {
  // Calling it again without other changes gives the same digest, as the old value is blanked
  // before hashing.
  head.content_sha256 = writer_head_content_sha256(head);
}

// The check runs one way: cached heads that are not listed are ignored, and an empty list matches.
// The storage facts count as well as the head, so a changed etag alone makes it false.
bool known_heads_match(const std::vector<CloudFileBackedV3KnownHead>& listed,
                       const std::map<std::string, CloudFileBackedV3KnownHead>& cached) {
  for (const CloudFileBackedV3KnownHead& known : listed) {
    auto it = cached.find(known.head.writer_id);
    if (it == cached.end() || !json::equal(it->second, known)) return false;
  }
  return true;
}

}  // namespace bq::sync::records
