#include "core/services/reader_resource/svg_uses.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace bq::reader_resource {

namespace {

// How many steps the count may take, and how deep copies of copies may go,
// before a document is taken as one that makes too many: no real picture
// nests its copies two hundred deep.
constexpr std::uint64_t kMostSteps = 4'000'000;
constexpr int kDeepestCopies = 200;
// How many of the innermost open elements an end tag may end.
constexpr std::size_t kStrayLookback = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool ends_name(char c) { return is_space(c) || c == '/' || c == '>'; }

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The part of a qualified name after its prefix.
std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Whether the text holds a tag named "use", with or without a prefix.
bool has_use_tag(std::string_view text) {
  for (std::size_t at = text.find("use"); at != std::string_view::npos; at = text.find("use", at + 3)) {
    if (at == 0 || at + 3 >= text.size() || !ends_name(text[at + 3])) continue;
    const char before = text[at - 1];
    if (before == '<' || before == ':') return true;
  }
  return false;
}

// HTML elements that never have an end tag (outside SVG and MathML).
bool is_void_element(std::string_view name) {
  static constexpr std::string_view kVoid[] = {"area", "base", "br",    "col",   "embed",
                                               "hr",   "img",  "input", "link",  "meta",
                                               "param", "source", "track", "wbr"};
  return std::any_of(std::begin(kVoid), std::end(kVoid),
                     [&](std::string_view v) { return same_name(name, v); });
}

struct Subtree {
  std::uint64_t first = 0;  // the element's own ordinal
  std::uint64_t last = 0;   // one past its last descendant's
};

struct Use {
  std::uint64_t ordinal = 0;
  std::string_view target;  // the id its reference names
  std::size_t begin = 0;    // its text, from "<" to the end of its end tag
  std::size_t end = 0;
};

struct Open {
  std::string_view name;
  std::uint64_t ordinal = 0;
  std::string_view id;
  bool foreign = false;  // inside SVG or MathML
  std::size_t use = SIZE_MAX;
};

// What the elements of a document are, as far as copies go: where each
// element with an id spans, and each `<use>` element.
struct Outline {
  std::unordered_map<std::string_view, Subtree> ids;
  std::vector<Use> uses;
};

std::size_t skip_past(std::string_view text, std::size_t from, std::string_view end) {
  const std::size_t at = text.find(end, from);
  return at == std::string_view::npos ? text.size() : at + end.size();
}

Outline outline_of(std::string_view text) {
  Outline out;
  std::vector<Open> open;
  std::uint64_t ordinal = 0;
  const auto close = [&](std::size_t end) {
    Open& element = open.back();
    if (!element.id.empty()) {
      auto found = out.ids.find(element.id);
      if (found != out.ids.end() && found->second.first == element.ordinal) found->second.last = ordinal;
    }
    if (element.use != SIZE_MAX) out.uses[element.use].end = end;
    open.pop_back();
  };
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      i = skip_past(text, i + 4, "-->");
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      i = skip_past(text, i + 9, "]]>");
      continue;
    }
    if (rest.starts_with("<?")) {
      i = skip_past(text, i + 2, "?>");
      continue;
    }
    if (rest.starts_with("<!")) {
      const std::size_t stop = text.find_first_of("[>", i + 2);
      i = stop == std::string_view::npos      ? text.size()
          : text[stop] == '>'                 ? stop + 1
                                              : skip_past(text, skip_past(text, stop, "]"), ">");
      continue;
    }
    if (rest.starts_with("</")) {
      std::size_t j = i + 2;
      while (j < text.size() && !ends_name(text[j])) ++j;
      const std::string_view name = text.substr(i + 2, j - i - 2);
      const std::size_t tag = i;
      i = skip_past(text, j, ">");
      // An end tag with no element of its name among the innermost open
      // ones is a stray (HTML's) and ends nothing: looking further would
      // make a page of many strays cost its depth for each.
      const auto innermost = open.rbegin() + static_cast<std::ptrdiff_t>(
                                                 std::min<std::size_t>(open.size(), kStrayLookback));
      const auto match = std::find_if(open.rbegin(), innermost,
                                      [&](const Open& e) { return same_name(e.name, name); });
      if (match == innermost) continue;
      // Elements left open inside the one this tag ends end where the tag
      // begins; that one after it.
      const std::size_t keep = open.size() - 1 - static_cast<std::size_t>(match - open.rbegin());
      while (open.size() > keep + 1) close(tag);
      close(i);
      continue;
    }
    std::size_t j = i + 1;
    if (j >= text.size() || !(std::isalpha(static_cast<unsigned char>(text[j])) || text[j] == '_' ||
                              text[j] == ':')) {
      i = j;
      continue;
    }
    while (j < text.size() && !ends_name(text[j])) ++j;
    const std::string_view name = text.substr(i + 1, j - i - 1);
    const bool foreign = (!open.empty() && open.back().foreign) ||
                         same_name(local_name(name), "svg") || same_name(local_name(name), "math");
    const bool use = foreign && same_name(local_name(name), "use");
    std::string_view id;
    std::string_view href;
    bool self_closing = false;
    while (j < text.size()) {
      while (j < text.size() && is_space(text[j])) ++j;
      if (j >= text.size()) break;
      if (text[j] == '>') {
        ++j;
        break;
      }
      if (text.substr(j).starts_with("/>")) {
        self_closing = true;
        j += 2;
        break;
      }
      const std::size_t name_start = j;
      while (j < text.size() && !is_space(text[j]) && text[j] != '=' && text[j] != '>' &&
             !text.substr(j).starts_with("/>"))
        ++j;
      const std::string_view attribute = text.substr(name_start, j - name_start);
      if (attribute.empty()) {
        ++j;  // a stray "/" or "="
        continue;
      }
      while (j < text.size() && is_space(text[j])) ++j;
      std::string_view value;
      if (j < text.size() && text[j] == '=') {
        ++j;
        while (j < text.size() && is_space(text[j])) ++j;
        if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
          const char quote = text[j];
          const std::size_t end = text.find(quote, j + 1);
          const std::size_t stop = end == std::string_view::npos ? text.size() : end;
          value = text.substr(j + 1, stop - j - 1);
          j = std::min(text.size(), stop + 1);
        } else {
          const std::size_t start = j;
          while (j < text.size() && !is_space(text[j]) && text[j] != '>') ++j;
          value = text.substr(start, j - start);
        }
      }
      if (attribute == "id" || attribute == "xml:id") {
        if (id.empty()) id = value;
      } else if (use && local_name(attribute) == "href") {
        href = value;
      }
    }
    const std::uint64_t own = ordinal++;
    if (!id.empty()) out.ids.try_emplace(id, Subtree{own, own + 1});
    std::size_t use_index = SIZE_MAX;
    if (use && href.starts_with('#') && href.size() > 1) {
      use_index = out.uses.size();
      out.uses.push_back(Use{own, href.substr(1), i, j});
    }
    const std::size_t tag_end = j;
    i = j;
    if (self_closing || (!foreign && is_void_element(name))) continue;
    open.push_back(Open{name, own, id, foreign, use_index});
    // The text of a script or a style sheet is no markup.
    if (!foreign && (same_name(name, "script") || same_name(name, "style"))) {
      std::size_t k = tag_end;
      for (;;) {
        k = text.find("</", k);
        if (k == std::string_view::npos || same_name(text.substr(k + 2, name.size()), name)) break;
        k += 2;
      }
      i = k == std::string_view::npos ? text.size() : k;
    }
  }
  while (!open.empty()) close(text.size());
  return out;
}

// Counts the elements the copies of a document's `<use>` elements hold,
// stopping once past the bound.
class CopyCount {
 public:
  CopyCount(const Outline& outline, std::uint64_t bound) : outline_(outline), bound_(bound) {}

  // Whether the copies hold more than the bound, or nest too deep.
  bool past_bound() {
    std::uint64_t total = 0;
    for (const Use& use : outline_.uses) {
      total += copy_of(use.target, 0).elements;
      if (runaway_ || total > bound_) return true;
    }
    return false;
  }

 private:
  struct Copy {
    std::uint64_t elements = 0;
    int depth = 0;  // how deep copies of copies go inside it
  };

  // One copy of the element named `id`, its own copies included, asked at
  // `level` copies deep. Each call goes one level of copies deeper, so the
  // recursion is never deeper than the copies nest, which past
  // kDeepestCopies makes the document one that makes too many, whichever
  // order its parts come in.
  Copy copy_of(std::string_view id, int level) {
    if (runaway_) return {};
    if (level > kDeepestCopies) {
      runaway_ = true;
      return {};
    }
    const auto named = outline_.ids.find(id);
    if (named == outline_.ids.end()) return {};
    auto [known, fresh] = counted_.try_emplace(id, std::nullopt);
    if (!fresh) return known->second.value_or(Copy{});  // a loop makes no copy
    const Subtree span = named->second;
    Copy copy{span.last - span.first, 0};
    auto use = std::lower_bound(outline_.uses.begin(), outline_.uses.end(), span.first,
                                [](const Use& u, std::uint64_t at) { return u.ordinal < at; });
    for (; use != outline_.uses.end() && use->ordinal < span.last && copy.elements <= bound_; ++use) {
      if (++steps_ > kMostSteps) runaway_ = true;
      const Copy inner = runaway_ ? Copy{} : copy_of(use->target, level + 1);
      if (runaway_) return {};
      copy.elements += inner.elements;
      copy.depth = std::max(copy.depth, inner.depth + 1);
      if (copy.depth > kDeepestCopies) {
        runaway_ = true;
        return {};
      }
    }
    copy.elements = std::min(copy.elements, bound_ + 1);
    counted_[id] = copy;
    return copy;
  }

  const Outline& outline_;
  std::uint64_t bound_;
  std::unordered_map<std::string_view, std::optional<Copy>> counted_;
  std::uint64_t steps_ = 0;
  bool runaway_ = false;
};

}  // namespace

std::optional<std::string> without_runaway_uses(std::string_view text, std::uint64_t bound) {
  if (!has_use_tag(text)) return std::nullopt;
  const Outline outline = outline_of(text);
  if (outline.uses.empty() || !CopyCount(outline, bound).past_bound()) return std::nullopt;
  std::string out(text);
  std::size_t from = 0;
  for (const Use& use : outline.uses) {
    if (use.begin < from) continue;  // inside a `<use>` already blanked
    const std::size_t end = std::min(std::max(use.end, use.begin), out.size());
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(use.begin),
              out.begin() + static_cast<std::ptrdiff_t>(end), ' ');
    from = end;
  }
  return out;
}

}  // namespace bq::reader_resource
