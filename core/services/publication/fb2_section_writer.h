// Turns the elements of an FB2 body (or annotation) into XHTML and cuts the
// result into sections of bounded size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/publication/fb2_xml_utils.h"
#include "core/services/publication/publication_error.h"

namespace bq::publication {

struct Fb2Subitem {
  // Two subitems are equal only when both label and anchor match, because the defaulted comparison
  // goes member by member.
  std::string label;
  std::uint64_t anchor = 0;
  bool operator==(const Fb2Subitem&) const = default;
};

struct Fb2ConvertedSection {
  std::string xhtml;
  std::string title;
  std::vector<std::string> ids;
  std::vector<Fb2Subitem> subitems;
  std::uint64_t legacy_index = 0;
  bool notes = false;
};

inline constexpr std::size_t kFb2IdLimit = 4096;
inline constexpr std::size_t kFb2HeadingLimit = 1048576;
inline constexpr std::uint64_t kFb2SplitElements = 12000;
inline constexpr std::uint64_t kFb2SplitCharacters = 150000;
// This is 1 MiB. 150000 UTF-8 code points take at most 600000 bytes, so the byte bound leaves room
// beside the character bound for tags and escapes, which can turn one quote into six bytes.
inline constexpr std::size_t kFb2SplitBytes = 1048576;
inline constexpr std::size_t kFb2TextChunk = 32768;

// Unicode white-space runs become one space, ends trimmed; none when empty.
std::optional<std::string> normalize_whitespace(std::string_view text);

// True for the FB2 elements whose content a section keeps; the content of
// any other element is dropped.
bool is_fb2_content_element(std::string_view name);

class Fb2SectionWriter {
 public:
  Fb2SectionWriter(std::string implicit_parent, bool main_body, bool notes_body, bool active,
                   std::uint64_t legacy_index);

  // Start, end and text calls return a Status that the caller has to check; comments and unit
  // marks have no way to report a failure.
  Status start_element(std::string_view name, const Fb2AttributeMap& attributes, std::size_t depth);
  Status end_element(std::string_view name, std::size_t depth);
  Status append_text(std::string_view text);
  void append_comment(std::string_view text);
  void begin_unit();
  void end_unit();

  std::vector<Fb2ConvertedSection> take_completed();
  // Only looks at the queue, so a caller can ask after each call without moving the sections out.
  bool has_completed() const { return !completed_.empty(); }
  std::uint64_t legacy_index() const { return legacy_index_; }

 private:
  // Holds its own strings, because the name given to start_element is a view that need not outlive
  // the call.
  struct OpenElement {
    std::string name;
    std::string reopen_tag;
    std::string end_tag;
    std::size_t depth = 0;
  };
  struct Collector {
    bool subitem = false;
    std::uint64_t anchor = 0;
    std::string text;
    std::size_t depth = 0;
  };

  // The result is a view and owns nothing, so do not keep it across a change to the string it
  // points into.
  std::string_view parent_name() const;
  void write_image(const Fb2AttributeMap& attributes);
  void split_if_over_limits();
  void flush_section(bool continuation);

  std::string output_;
  std::vector<OpenElement> stack_;
  std::string implicit_parent_;
  std::vector<std::string> ids_;
  std::string title_;
  std::vector<Fb2Subitem> subitems_;
  // Being a vector, it allows more than one collector at a time, each with its own text and depth.
  std::vector<Collector> collectors_;
  std::vector<Fb2ConvertedSection> completed_;
  std::uint64_t skip_ = 0;
  std::uint64_t heading_counter_ = 0;
  std::uint64_t legacy_index_ = 0;
  std::uint64_t characters_ = 0;
  std::uint64_t elements_ = 0;
  bool main_body_ = false;
  bool notes_body_ = false;
  bool active_ = false;
  bool unit_produced_ = false;
};

}  // namespace bq::publication
