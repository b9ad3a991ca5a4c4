// References to the objects that hold a book's file in remote storage, as
// they appear in the stored file rows: only our own object names count;
// a provider's opaque file id is no object reference.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bq::domain {

// The value trimmed and cut at its first '?' or '#', when it names one of
// our objects; none otherwise.
std::optional<std::string> cloud_object_reference(std::string_view value);

// The references among `values`, in order, each once.
std::vector<std::string> collect_cloud_object_ids(std::span<const std::string> values);

}  // namespace bq::domain
