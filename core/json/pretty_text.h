// A record's canonical text laid out for people to read: the form of the
// files the program keeps beside its database (sessions, connection
// settings, export manifests, theme manifests).
#pragma once

#include <string>

#include "core/json/record.h"
#include "core/json/text_format.h"

namespace bq::json {

// The canonical text laid out as append_pretty_json lays it out, members in
// their declared order. A value that does not read back (nested beyond the
// reader's depth limit) keeps its compact form.
template <class T>
std::string write_pretty(const T& value) {
  std::string compact = write(value);
  const auto tree = parse_ordered(compact);
  if (!tree) return compact;
  std::string out;
  append_pretty_json(out, *tree);
  return out;
}

}  // namespace bq::json
