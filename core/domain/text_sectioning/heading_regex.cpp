// Wraps PCRE2 so that a pattern is compiled once and then searched under fixed limits. The
// compiled code sits in a shared holder, each search borrows match data and a match context kept
// per thread, and the resulting offsets are copied out so the next search can reuse that data. A
// RegexMatch keeps a view of the subject and a raw pointer to its HeadingRegex, so both must stay
// alive and in place while groups are read.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/domain/text_sectioning/heading_regex.h"

#include <pcre2.h>

#include <string>

namespace bq::domain {

// Sole owner of the PCRE2 code: copies of a HeadingRegex share one holder, and the last to go
// frees it.
struct HeadingRegex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

namespace {

constexpr PCRE2_SIZE kJitStackBytes = 1 << 20;

// One per thread: a JIT stack may serve only one match at a time.
struct MatchContext {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;
  MatchContext() {
    context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, kRegexMatchLimit);
    pcre2_set_depth_limit(context, kRegexDepthLimit);
    stack = pcre2_jit_stack_create(32 * 1024, kJitStackBytes, nullptr);
    // If no stack could be created, JIT code runs on PCRE2's small default stack instead.
    if (stack != nullptr) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~MatchContext() {
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(stack);
  }
};

pcre2_match_context* match_context() {
  thread_local const MatchContext context;
  return context.context;
}

}  // namespace

Result<HeadingRegex> HeadingRegex::compile(std::string_view pattern, bool caseless) {
  pcre2_compile_context* ccontext = pcre2_compile_context_create(nullptr);
  pcre2_set_parens_nest_limit(ccontext, kRegexNestLimit);
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (caseless) options |= PCRE2_CASELESS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &error_code, &error_offset, ccontext);
  pcre2_compile_context_free(ccontext);
  if (code == nullptr) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error_code, buffer, sizeof buffer);
    return fail(std::string(reinterpret_cast<const char*>(buffer)) + " at offset " +
                std::to_string(error_offset));
  }
  // Without JIT support the interpreter runs the same pattern.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  HeadingRegex regex;
  auto holder = std::make_shared<Code>();
  holder->code = code;
  regex.code_ = std::move(holder);
  return regex;
}

int HeadingRegex::group_number(std::string_view name) const {
  const std::string key(name);
  // PCRE2 wants a zero-terminated name, hence the copy; an unknown name gives a negative number.
  return pcre2_substring_number_from_name(code_->code, reinterpret_cast<PCRE2_SPTR>(key.c_str()));
}

std::optional<RegexMatch> HeadingRegex::search(std::string_view subject) const {
  thread_local std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create(64, nullptr), &pcre2_match_data_free);
  // The search is unanchored, so a caller that wants whole lines must put the anchors into the
  // pattern.
  const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), 0, 0, data.get(), match_context());
  // Limits, invalid UTF-8 and other failures are no match as well.
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
  RegexMatch match;
  match.subject_ = subject;
  match.regex_ = this;
  match.groups_.resize(pairs);
  // A positive result is the highest matched group plus one: 3 means pairs 0 to 2 are filled and
  // the rest stay none. Zero means the pattern has more groups than the 64 pairs hold, so all
  // pairs are read and later groups are lost.
  const std::uint32_t used = rc == 0 ? pairs : static_cast<std::uint32_t>(rc);
  for (std::uint32_t i = 0; i < used && i < pairs; ++i) {
    if (ovector[2 * i] != PCRE2_UNSET) match.groups_[i] = {{ovector[2 * i], ovector[2 * i + 1]}};
  }
  return match;
}

std::optional<std::string_view> RegexMatch::group(std::string_view name) const {
  const int n = regex_->group_number(name);
  // Number 0 is the whole match and never belongs to a name.
  if (n <= 0 || static_cast<std::size_t>(n) >= groups_.size() || !groups_[n]) return std::nullopt;
  return subject_.substr(groups_[n]->first, groups_[n]->second - groups_[n]->first);
}

}  // namespace bq::domain
