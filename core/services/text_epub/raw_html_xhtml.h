// Raw HTML written in a Markdown book, rewritten as well-formed XHTML: void
// elements closed, elements left open closed, HTML named references turned
// into characters, attribute values quoted. What cannot be made an element
// is written as text. Scripts, event-handler attributes and "javascript:"
// addresses are dropped, so a converted book never gains a script.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bq::text_epub {

class RawHtmlXhtml {
 public:
  // Appends `html` to `out`. Elements it leaves open stay open, tied to the
  // Markdown container `depth` they were opened in; an end tag closes only an
  // element opened at the same depth and is dropped otherwise.
  void write(std::string& out, std::string_view html, std::size_t depth);
  // Closes every element opened at `depth` or deeper.
  void close_from(std::string& out, std::size_t depth);

 private:
  struct Open {
    std::string name;
    std::size_t depth = 0;
  };
  std::size_t start_tag(std::string& out, std::string_view html, std::size_t at, std::size_t depth);
  std::size_t end_tag(std::string& out, std::string_view html, std::size_t at, std::size_t depth);
  void end_implied(std::string& out, std::string_view name, std::size_t depth);
  void close_top(std::string& out);

  std::vector<Open> open_;
  std::size_t unended_tags_ = 0;
};

}  // namespace bq::text_epub
