// A bounded pull tokenizer for book XML. Text is delivered raw, with entity
// and character references as events of their own; document type
// declarations are skipped whole, so no entity is ever declared, expanded or
// fetched. End tags must match their start tags.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bq::formats::xml {

enum class EventKind {
  kStartTag,
  kEndTag,
  kEmptyTag,  // <a/>, one event
  kText,
  kCData,
  kReference,  // &name; in character data; `name` holds what stands between & and ;
  kComment,
  kDeclaration,  // <?xml ...?>
  kProcessingInstruction,
  kDocType,
  kEnd,
  kError,
};

struct Attribute {
  std::string_view name;       // qualified name as written
  std::string_view raw_value;  // between the quotes, not unescaped
};

// Views point into the document, which must outlive the event.
struct Event {
  EventKind kind = EventKind::kEnd;
  std::string_view name;     // tag name, reference name or processing-instruction target
  std::string_view content;  // text, CDATA, comment, or the body of a declaration
  std::vector<Attribute> attributes;
  std::string error;  // kError only
  std::size_t offset = 0;
};

struct TokenizerLimits {
  std::size_t max_input_bytes = std::size_t{512} << 20;
  std::size_t max_depth = 512;
  std::size_t max_name_bytes = 1024;
  std::size_t max_attributes = 512;
  // Longest name between & and ; that still counts as a reference.
  std::size_t max_reference_bytes = 128;
  // Off for HTML fragments: an end tag then closes whatever element is open
  // (or nothing) instead of being an error when the names differ.
  bool match_end_tags = true;
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view document, TokenizerLimits limits = {});

  // The next event. After a malformed construct a kError event is returned and
  // reading resumes past it; after a limit or an unclosed construct at the
  // end, the kError is followed by kEnd.
  const Event& next();
  std::size_t depth() const { return open_.size(); }

 private:
  const Event& emit(EventKind kind, std::size_t offset);
  const Event& error(std::string message, std::size_t offset, bool fatal);
  const Event& read_markup();
  const Event& read_text();
  const Event& read_tag();
  const Event& read_end_tag();
  const Event& read_doctype();
  const Event& read_delimited(EventKind kind, std::size_t body_start, std::string_view terminator,
                              const char* what);
  std::size_t reference_end(std::size_t amp) const;
  std::size_t scan_name(std::size_t pos) const;

  std::string_view doc_;
  TokenizerLimits limits_;
  std::size_t pos_ = 0;
  bool done_ = false;
  std::vector<std::string_view> open_;
  Event event_;
};

}  // namespace bq::formats::xml
