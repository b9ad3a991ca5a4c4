/*
 * Produces the Markdown of the Thoughts export: escaped text, block quotes, time stamps and
 * converted note HTML. For a note, an XML tokenizer yields events and a converter appends Markdown
 * to one output string, with stacks for open links and lists. Code goes into that string raw and
 * gets its fence when the element closes, because the fence length depends on the content. An
 * image, an unknown entity or a tokenizer error ends the conversion with an error and no partial
 * text.
 */
#include "core/services/thought_export/markdown_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/utils/civil_date.h"
#include "core/utils/text.h"
#include "formats/xml/tokenizer.h"
#include "formats/xml/xml_text.h"

namespace bq::thought_export {

namespace xml = formats::xml;

std::string escape_markdown_text(std::string_view text) {
  static constexpr std::string_view kMetacharacters = "\\`*_{}[]<>#!|~";
  std::string out;
  out.reserve(text.size());
  // Going byte by byte cannot split a UTF-8 character: the escaped characters are ASCII, and the
  // bytes of longer characters are all 0x80 or above.
  for (const char c : text) {
    if (kMetacharacters.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string collapse_markdown_line(std::string_view text) {
  return escape_markdown_text(collapse_unicode_whitespace(text));
}

std::string markdown_blockquote(std::string_view text) {
  if (text.empty()) return {};
  // Escaping comes before the "> " markers are added, otherwise they would be escaped too.
  const std::string escaped = escape_markdown_text(text);
  std::string out;
  std::string_view rest = escaped;
  bool first = true;
  // A final line feed opens no further line: "one\n" gives one quoted line, while an empty line in
  // the middle keeps its marker.
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // A carriage return is dropped as part of a CR LF pair; one at the very end of the text stays.
    if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos) line.remove_suffix(1);
    if (!first) out += '\n';
    first = false;
    out += "> ";
    out += line;
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
  }
  return out;
}

namespace {

// The years std::chrono can hold; beyond them no date is written.
constexpr int64_t kMinYear = -32767;
constexpr int64_t kMaxYear = 32767;

}  // namespace

std::string format_export_timestamp(int64_t unix_seconds, int32_t utc_offset_seconds,
                                    std::string_view pattern) {
  constexpr int64_t kLimit = int64_t{1} << 50;
  // Tested before the offset is added, so that the sum cannot overflow for values near the int64
  // limits. The bound spans millions of years; the year check below sets the real range.
  if (unix_seconds > kLimit || unix_seconds < -kLimit) return {};
  const int64_t local = unix_seconds + utc_offset_seconds;
  int64_t days = local / 86400;
  int64_t second_of_day = local % 86400;
  // Division truncates toward zero, so times before 1970 need a correction: -1 gives day 0 and
  // second -1, which becomes day -1 and second 86399, or 23:59:59 on 1969-12-31.
  if (second_of_day < 0) {
    second_of_day += 86400;
    days -= 1;
  }
  const auto [year, month, day] = civil_from_days(days);
  if (year < kMinYear || year > kMaxYear) return {};
  const int64_t hour = second_of_day / 3600;
  const int64_t minute = second_of_day / 60 % 60;
  const int64_t second = second_of_day % 60;
  const char sign = utc_offset_seconds < 0 ? '-' : '+';
  // Hours and minutes come from the absolute value, with the sign written apart: -34200 gives 9
  // and 30, printed as -09:30.
  const int32_t abs_offset = utc_offset_seconds < 0 ? -utc_offset_seconds : utc_offset_seconds;
  const std::pair<char, int64_t> two_digit_fields[] = {
      {'m', month}, {'d', day}, {'H', hour}, {'M', minute}, {'S', second}};
  const auto offset_text = [&](std::string_view separator) {
    return fmt::format("{}{:02}{}{:02}", sign, abs_offset / 3600, separator, abs_offset / 60 % 60);
  };
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A percent sign at the very end has no specifier and is copied as it is.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    const char spec = pattern[++i];
    const auto field = std::find_if(std::begin(two_digit_fields), std::end(two_digit_fields),
                                    [spec](const auto& f) { return f.first == spec; });
    if (field != std::end(two_digit_fields)) {
      out += fmt::format("{:02}", field->second);
    } else if (spec == 'Y') {
      // The minus is written separately so that four digits follow it: year -5 gives -0005.
      out += year < 0 ? fmt::format("-{:04}", -year) : fmt::format("{:04}", year);
    } else if (spec == 'z') {
      out += offset_text("");
    } else if (spec == ':' && i + 1 < pattern.size() && pattern[i + 1] == 'z') {
      ++i;
      out += offset_text(":");
    } else if (spec == '%') {
      out += '%';
    } else {
      // An unknown specifier is kept together with its percent sign.
      out += '%';
      out += spec;
    }
  }
  return out;
}

namespace {

// Continues after each match in the source, so inserted text is not searched again. The search
// text must not be empty, or the position would never advance.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t found = text.find(from, pos);
    if (found == std::string_view::npos) break;
    out.append(text.substr(pos, found - pos));
    out.append(to);
    pos = found + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

size_t longest_backtick_run(std::string_view text) {
  size_t longest = 0;
  size_t run = 0;
  for (const char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// The five predefined entities and character references; none for others.
std::optional<std::string> decode_reference(std::string_view name) {
  return xml::unescape_strict(fmt::format("&{};", name));
}

// Spaces and parentheses could end a Markdown link target early, so they are percent-encoded; "a
// b(c)" becomes "a%20b%28c%29".
std::string link_target(std::string_view href) {
  std::string out;
  for (const char c : href) {
    if (c == '(') {
      out += "%28";
    } else if (c == ')') {
      out += "%29";
    } else if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

// The Markdown that opens and closes the inline style of element NAME, for
// bold, italic and struck-through text.
std::optional<std::string_view> style_mark(std::string_view name) {
  if (name == "b" || name == "strong") return "**";
  if (name == "i" || name == "em") return "*";
  if (name == "s" || name == "del" || name == "strike") return "~~";
  return std::nullopt;
}

// Feed it events in document order and call finish() once at the end. Until a code or preformatted
// element closes, its content is the tail of the output, found again through a stored offset.
class HtmlToMarkdown {
 public:
  Status start(const xml::Event& event) {
    const std::string name = ascii_lower(event.name);
    if (name == "p" || name == "div" || name == "section" ||
        (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6')) {
      // Paragraphs add line feeds at both ends, so two in a row are four line feeds apart. The
      // test avoids a gap at the very start.
      if (!out_.empty()) out_ += "\n\n";
    } else if (name == "br") {
      // Two spaces before the line feed make a hard line break in Markdown.
      out_ += "  \n";
    } else if (const auto mark = style_mark(name)) {
      out_ += *mark;
    } else if (name == "u") {
      out_ += "<u>";
    } else if (name == "code") {
      // An empty tag is ignored because no end tag would follow to close it. Code inside
      // preformatted text gets no fence of its own, as backticks there would be shown literally.
      if (!pre_start_ && !code_start_ && event.kind == xml::EventKind::kStartTag)
        code_start_ = out_.size();
    } else if (name == "pre") {
      if (!pre_start_ && event.kind == xml::EventKind::kStartTag) {
        // Inline code still open is fenced first, so that the two start offsets are never set
        // together.
        close_code();
        out_ += "\n\n";
        pre_start_ = out_.size();
      }
    } else if (name == "a") {
      std::string target;
      for (const xml::Attribute& attribute : event.attributes) {
        if (attribute.name != "href") continue;
        auto decoded = xml::unescape_strict(attribute.raw_value);
        if (!decoded) return fail("link target holds an undecodable reference");
        target = std::move(*decoded);
        break;
      }
      // Pushed even without an href, so that the closing tag finds an entry for this link; an
      // empty target later leaves just the brackets.
      links_.push_back(std::move(target));
      out_ += "[";
    } else if (name == "ul" || name == "ol") {
      // The start attribute is not read: a list meant to begin at 5 is numbered from 1.
      lists_.push_back(name == "ul" ? 0 : 1);
      out_ += "\n";
    } else if (name == "li") {
      out_ += "\n";
      // Two spaces for each level below the first, so an item in a list within a list is indented
      // by two. An item outside any list gets a dash.
      if (lists_.size() > 1) out_.append(2 * (lists_.size() - 1), ' ');
      if (!lists_.empty() && lists_.back() != 0) {
        out_ += fmt::format("{}. ", lists_.back());
        ++lists_.back();
      } else {
        out_ += "- ";
      }
    } else if (name == "img") {
      return fail(std::string(kImageNotExportable));
    }
    return {};
  }

  // Headings and sections add nothing here; the gap after them comes from the next block that
  // opens.
  void end(std::string_view name) {
    if (name == "p" || name == "div") {
      out_ += "\n\n";
    } else if (const auto mark = style_mark(name)) {
      out_ += *mark;
    } else if (name == "u") {
      out_ += "</u>";
    } else if (name == "code") {
      close_code();
    } else if (name == "pre") {
      close_pre();
    } else if (name == "a") {
      std::optional<std::string> target;
      if (!links_.empty()) {
        target = std::move(links_.back());
        links_.pop_back();
      }
      // Web and mail targets become links. Others, such as a relative path, leave the text in
      // brackets without a target.
      if (target && (target->starts_with("https://") || target->starts_with("http://") ||
                     target->starts_with("mailto:"))) {
        out_ += "](" + link_target(*target) + ")";
      } else {
        out_ += "]";
      }
    } else if (name == "ul" || name == "ol") {
      if (!lists_.empty()) lists_.pop_back();
      out_ += "\n";
    }
  }

  void text(std::string_view text) {
    // Backslashes inside code would be displayed, so its text is not escaped.
    if (pre_start_ || code_start_) {
      out_ += text;
    } else {
      out_ += escape_markdown_text(text);
    }
  }

  std::string finish() {
    // Closes code whose end tag never came, which is possible because end tags are not matched.
    // The trim then removes the line feeds that blocks leave at the ends.
    close_code();
    close_pre();
    return std::string(trim_unicode_whitespace(out_));
  }

 private:
  // Inline code is written once its content is known, inside a fence one
  // backtick longer than its longest run, padded when it touches a backtick.
  void close_code() {
    if (!code_start_) return;
    const std::string content = out_.substr(*code_start_);
    out_.resize(*code_start_);
    code_start_.reset();
    // Content of two backticks gets a fence of three and a space on both sides, so that fence and
    // content do not run together.
    const std::string fence(longest_backtick_run(content) + 1, '`');
    const bool pad = !content.empty() && (content.front() == '`' || content.back() == '`');
    out_ += fence;
    if (pad) out_ += ' ';
    out_ += content;
    if (pad) out_ += ' ';
    out_ += fence;
  }

  void close_pre() {
    if (!pre_start_) return;
    const std::string_view content = std::string_view(out_).substr(*pre_start_);
    // At least four backticks, and seven for content with a run of six. The length is computed
    // before the insert, which changes the string that content points into.
    const std::string fence(std::max<size_t>(4, longest_backtick_run(content) + 1), '`');
    out_.insert(*pre_start_, fence + "\n");
    pre_start_.reset();
    out_ += "\n" + fence + "\n\n";
  }

  std::string out_;
  std::vector<std::string> links_;
  // One entry per open list: 0 for a bulleted one, otherwise the number of the next item.
  std::vector<uint64_t> lists_;
  // Both offsets count bytes in out_ and mark where the raw content begins; at most one is set at
  // a time.
  std::optional<size_t> pre_start_;
  std::optional<size_t> code_start_;
};

}  // namespace

Result<std::string> note_html_to_markdown(std::string_view html) {
  // XML does not predefine this entity, so it is turned into a character reference first. Other
  // HTML names, such as mdash, are refused below.
  const std::string source = replace_all(html, "&nbsp;", "&#160;");
  xml::TokenizerLimits limits;
  // HTML may leave elements such as line breaks unclosed, so start and end tags need not pair up.
  limits.match_end_tags = false;
  xml::Tokenizer tokenizer(source, limits);
  HtmlToMarkdown converter;
  while (true) {
    const xml::Event& event = tokenizer.next();
    switch (event.kind) {
      case xml::EventKind::kStartTag:
      case xml::EventKind::kEmptyTag:
        BQ_CHECK(converter.start(event));
        break;
      case xml::EventKind::kEndTag:
        converter.end(event.name);
        break;
      case xml::EventKind::kText:
        converter.text(event.content);
        break;
      case xml::EventKind::kReference: {
        auto decoded = decode_reference(event.name);
        if (!decoded) return fail(fmt::format("unknown entity reference &{};", event.name));
        converter.text(*decoded);
        break;
      }
      case xml::EventKind::kError:
        return fail(event.error);
      case xml::EventKind::kEnd:
        return converter.finish();
      // Comments and CDATA sections add nothing to the output.
      default:
        break;
    }
  }
}

}  // namespace bq::thought_export
