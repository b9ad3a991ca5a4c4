/*
 * Turns the SMIL documents of an EPUB into lists of phrases, each pairing a text address with an
 * audio clip, and reads the package metadata that goes with them. read_epub_media_overlays walks
 * the spine in order, looks up an item's overlay in the manifest and hands its text to parse_smil.
 * That function makes one pass over the XML events with a stack of frames for the elements open
 * inside body: `open` pushes a frame, and `close` pops it and may add a phrase. One
 * MediaOverlayUsage runs through the whole book, so its limits add up across documents. A failure
 * with kMediaOverlayLimitCode drops the whole narration, while any other failure to read a SMIL
 * document costs that document alone.
 */
#include "formats/epub/media_overlay.h"

#include <fmt/format.h>

#include <charconv>
#include <set>

#include "formats/text/unicode.h"
#include "formats/xml/tokenizer.h"
#include "formats/xml/xml_text.h"

namespace bq::formats::epub {
namespace {

using xml::EventKind;

bool is_tag(const xml::Event& e) {
  return e.kind == EventKind::kStartTag || e.kind == EventKind::kEmptyTag;
}

// False for an empty string, which is what makes decimal() refuse "3." and ".5".
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// DIGIT+ ("." DIGIT+)?, as a number.
std::optional<double> decimal(std::string_view s) {
  // Without a dot, substr(0, npos) is the whole string. With two, as in "1.2.3", the part after
  // the first dot is "2.3", which is not all digits, so it is refused.
  const std::size_t dot = s.find('.');
  if (!all_digits(s.substr(0, dot))) return std::nullopt;
  if (dot != std::string_view::npos && !all_digits(s.substr(dot + 1))) return std::nullopt;
  double value = 0;
  // The digit checks come first because from_chars alone would also take "-1", "1e5" or "inf".
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Two digits below 60 (the minutes of a clock value).
std::optional<double> sixty(std::string_view s) {
  // Both digits are required: "07" gives 7, while "7" and "60" give none.
  if (s.size() != 2 || !all_digits(s)) return std::nullopt;
  const double v = (s[0] - '0') * 10 + (s[1] - '0');
  return v < 60 ? std::optional<double>(v) : std::nullopt;
}

// Two digits below 60 with an optional fraction (the seconds).
std::optional<double> seconds_part(std::string_view s) {
  const std::size_t dot = s.find('.');
  // Only the whole part is checked against 60; decimal() then reads the full text. "03.5" gives
  // 3.5, and "3.5" is refused for its single leading digit.
  if (!sixty(s.substr(0, dot))) return std::nullopt;
  return decimal(s);
}

// The epub:type tokens that make a structure one the reader can escape.
bool escapable_type(const std::vector<std::string>& types) {
  static const std::set<std::string, std::less<>> kEscapable = {
      "aside", "figure", "list", "list-item", "table", "table-cell", "table-row"};
  for (const std::string& t : types) {
    if (kEscapable.contains(t)) return true;
  }
  return false;
}

// At most the length of `s` as a JSON string, quotes included: a byte
// outside ASCII may be written as a replacement character, a control
// character as a six-byte escape.
std::size_t json_string_bytes(std::string_view s) {
  // Starts at 2 for the quotes. The three characters a"b count 2 + 1 + 2 + 1 = 6.
  std::size_t n = 2;
  for (const unsigned char c : s) n += c >= 0x80 ? 3 : c == '"' || c == '\\' ? 2 : c < 0x20 ? 6 : 1;
  return n;
}

// JSON text of a phrase or a sequence besides its strings: keys, numbers,
// punctuation.
constexpr std::size_t kPhraseReplyBytes = 128;
// Covers a sequence without its tokens, which `open` has already counted when it read them.
constexpr std::size_t kSequenceReplyBytes = 32;

// Sets the code by which read_epub_media_overlays tells a spent book-wide limit from a problem
// with one document.
Error narration_limit(std::string what, std::string_view smil_path) {
  return Error(std::string(kMediaOverlayLimitCode),
               fmt::format("the narration has more than {}, at media overlay {}", what, smil_path));
}

bool has_scheme(std::string_view href) {
  const std::size_t colon = href.find(':');
  return colon != std::string_view::npos && href.find_first_of("/?#") > colon;
}

// One element open inside body. Elements that are neither sequence nor par get a frame too, so
// that each end tag pops the frame its start tag pushed.
struct Frame {
  enum class Kind { kSeq, kPar, kOther } kind = Kind::kOther;
  std::vector<std::string> types;
  // The innermost sequence with tokens at or around this element, and
  // whether this element is that sequence.
  std::optional<std::size_t> sequence;
  bool own_sequence = false;
  // The number of phrases when the element opened; those from here to the end of the list at its
  // close came from inside it.
  std::size_t first_phrase = 0;
  bool escapable = false;
  // Set when any ancestor is escapable, so that only the outermost structure writes escape_to.
  bool inside_escapable = false;
  // The par's text and audio.
  std::optional<std::string> text;
  std::optional<std::string> audio;
  double clip_begin = 0;
  std::optional<double> clip_end;
};

}  // namespace

// A colon selects the clock forms, and anything else is read as a number with an optional unit.
// Surrounding whitespace is dropped, but a space before the unit makes the value unreadable.
std::optional<double> parse_smil_clock(std::string_view value) {
  const std::string_view v = text::trim_unicode_whitespace(value);
  if (v.empty()) return std::nullopt;
  const std::size_t first = v.find(':');
  if (first != std::string_view::npos) {
    const std::size_t second = v.find(':', first + 1);
    // One colon: "02:03.5" is 2 * 60 + 3.5 = 123.5 seconds.
    if (second == std::string_view::npos) {
      auto m = sixty(v.substr(0, first));
      auto s = seconds_part(v.substr(first + 1));
      if (!m || !s) return std::nullopt;
      return *m * 60 + *s;
    }
    const std::string_view hours = v.substr(0, first);
    // More digits than any book's length would need are refused, not overflowed.
    if (!all_digits(hours) || hours.size() > 9) return std::nullopt;
    // "1:02:03.5" is 3600 + 120 + 3.5 = 3723.5 seconds. A third colon ends up in the seconds part,
    // which refuses it.
    auto h = decimal(hours);
    auto m = sixty(v.substr(first + 1, second - first - 1));
    auto s = seconds_part(v.substr(second + 1));
    if (!h || !m || !s) return std::nullopt;
    return *h * 3600 + *m * 60 + *s;
  }
  // A negative scale means divide by its absolute value.
  struct Metric {
    std::string_view suffix;
    double scale;
  };
  // "min" and "ms" before "s", which they end with. Milliseconds divide, so
  // that 1500ms is exactly 1.5.
  static constexpr Metric kMetrics[] = {{"min", 60}, {"ms", -1000}, {"h", 3600}, {"s", 1}};
  double scale = 1;
  std::string_view number = v;
  // The first suffix that matches wins. Were "s" tried before "ms", "1500ms" would leave "1500m",
  // which is no number. With no suffix the scale stays 1 and the value is in seconds.
  for (const Metric& metric : kMetrics) {
    if (v.ends_with(metric.suffix)) {
      number = v.substr(0, v.size() - metric.suffix.size());
      scale = metric.scale;
      break;
    }
  }
  if (number.size() > 32) return std::nullopt;
  auto n = decimal(number);
  if (!n) return std::nullopt;
  // "1.5h" gives 1.5 * 3600 = 5400, and "120ms" gives 120 / 1000 = 0.12.
  return scale < 0 ? *n / -scale : *n * scale;
}

Result<MediaOverlaySmil> parse_smil(std::string_view text, std::string_view smil_path,
                                    const MediaOverlayLimits& limits) {
  // A fresh usage makes the book-wide limits apply to this document by itself.
  MediaOverlayUsage usage;
  return parse_smil(text, smil_path, limits, usage);
}

Result<MediaOverlaySmil> parse_smil(std::string_view text, std::string_view smil_path,
                                    const MediaOverlayLimits& limits, MediaOverlayUsage& usage) {
  // A plain failure, made before `usage` is touched: an oversized document takes nothing from the
  // book's allowance.
  if (text.size() > limits.max_bytes) {
    return fail(
        fmt::format("media overlay {} is larger than {} bytes", smil_path, limits.max_bytes));
  }
  if (usage.read_bytes + text.size() > limits.max_read_bytes) {
    return fail(narration_limit(fmt::format("{} bytes of SMIL", limits.max_read_bytes), smil_path));
  }
  // Counted before parsing, so a document that turns out malformed still uses up its share of the
  // read limit.
  usage.read_bytes += text.size();
  xml::TokenizerLimits tokenizer_limits;
  tokenizer_limits.max_input_bytes = limits.max_bytes;
  tokenizer_limits.max_depth = limits.max_depth;
  xml::Tokenizer tokenizer(text, tokenizer_limits);

  MediaOverlaySmil out;
  std::vector<MediaOverlayPhrase>& phrases = out.phrases;
  std::vector<Frame> stack;
  bool seen_root = false;
  bool in_body = false;
  std::size_t body_depth = 0;

  // Counts what the narration keeps against the book's limits.
  const auto keep = [&](std::size_t reply_bytes) -> Status {
    // Added before the comparison, so usage stays over the limit after a refusal. Reaching the
    // limit exactly is allowed.
    usage.reply_bytes += reply_bytes;
    if (usage.reply_bytes > limits.max_reply_bytes) {
      return fail(
          narration_limit(fmt::format("{} bytes to send", limits.max_reply_bytes), smil_path));
    }
    return {};
  };
  // Keeps the frame's tokens as a sequence of their own.
  const auto own_sequence = [&](Frame& frame) -> Status {
    // An element without tokens gets no sequence, so its children keep pointing at the one further
    // out. The second test makes repeated calls harmless, as when a par holds several seqs.
    if (frame.types.empty() || frame.own_sequence) return {};
    BQ_CHECK(keep(kSequenceReplyBytes));
    // frame.sequence still names the enclosing sequence here and becomes the parent; only then is
    // it replaced by the new index. That order keeps a parent's index below its child's.
    out.sequences.push_back({frame.types, frame.sequence});
    frame.sequence = out.sequences.size() - 1;
    frame.own_sequence = true;
    return {};
  };

  // Pushes a frame for the element. It must run after the main loop has looked at the enclosing
  // par, since from then on the top of the stack is the new element.
  const auto open = [&](const xml::Event& e, const std::string& name) -> Status {
    Frame frame;
    frame.kind = name == "seq" || name == "body" ? Frame::Kind::kSeq
                 : name == "par"                 ? Frame::Kind::kPar
                                                 : Frame::Kind::kOther;
    if (frame.kind != Frame::Kind::kOther) {
      // epub:type; SMIL itself has no attribute of that local name.
      if (auto v = xml::find_attribute(e, "type")) {
        const std::vector<std::string_view> tokens = text::split_unicode_whitespace(*v);
        // The min keeps the unsigned subtraction from wrapping when usage is already at or past
        // the limit. With a limit of 100,000 and 99,998 used, 2 tokens fit and 3 are refused.
        if (tokens.size() > limits.max_types - std::min(usage.types, limits.max_types)) {
          return fail(
              narration_limit(fmt::format("{} epub:type tokens", limits.max_types), smil_path));
        }
        usage.types += tokens.size();
        std::size_t bytes = 0;
        for (std::string_view token : tokens) {
          // The extra byte is for the comma between tokens.
          bytes += json_string_bytes(token) + 1;
          frame.types.emplace_back(token);
        }
        BQ_CHECK(keep(bytes));
      }
    }
    frame.first_phrase = phrases.size();
    if (!stack.empty()) {
      Frame& parent = stack.back();
      frame.inside_escapable = parent.inside_escapable || parent.escapable;
      // A par holds only its text and audio; a par around more is a
      // sequence to what it holds.
      if (parent.kind == Frame::Kind::kPar && frame.kind != Frame::Kind::kOther) {
        // Must come before the child copies parent.sequence below, or the child would miss the
        // par's tokens.
        BQ_CHECK(own_sequence(parent));
      }
      frame.sequence = parent.sequence;
    }
    frame.escapable = frame.kind != Frame::Kind::kOther && escapable_type(frame.types);
    // A sequence is recorded at once so that its children can refer to it. A par waits until a seq
    // or par appears inside it, as otherwise its tokens belong to its phrase.
    if (frame.kind == Frame::Kind::kSeq) BQ_CHECK(own_sequence(frame));
    // May move the stack's storage, so `parent` must not be used after this.
    stack.push_back(std::move(frame));
    return {};
  };

  // Ends the innermost element: a par becomes a phrase; an escapable
  // structure outside any other tells its phrases where it ends.
  const auto close = [&]() -> Status {
    // The stack must not be empty here. The par's own phrase is added before the escape pass
    // below, so an escapable par covers its own phrase as well.
    Frame frame = std::move(stack.back());
    stack.pop_back();
    // Both text and audio are needed, and a clip of zero length is dropped like one that ends
    // early. Without a clip_end any beginning is accepted.
    if (frame.kind == Frame::Kind::kPar && frame.text && frame.audio &&
        (!frame.clip_end || *frame.clip_end > frame.clip_begin)) {
      if (usage.phrases >= limits.max_phrases) {
        return fail(narration_limit(fmt::format("{} phrases", limits.max_phrases), smil_path));
      }
      // The strings are measured before they are moved into the phrase.
      BQ_CHECK(keep(kPhraseReplyBytes + json_string_bytes(*frame.text) +
                    json_string_bytes(*frame.audio)));
      ++usage.phrases;
      MediaOverlayPhrase phrase;
      phrase.text = std::move(*frame.text);
      phrase.audio = std::move(*frame.audio);
      phrase.clip_begin = frame.clip_begin;
      phrase.clip_end = frame.clip_end;
      // A par that became a sequence keeps its tokens there.
      if (frame.own_sequence) {
        phrase.sequence = frame.sequence;
      } else {
        phrase.types = std::move(frame.types);
        phrase.sequence = frame.sequence;
      }
      phrases.push_back(std::move(phrase));
    }
    if (frame.escapable && !frame.inside_escapable) {
      // If a table opened at phrase 3 and held four phrases, phrases 3 to 6 get escape_to 7,
      // whether or not a phrase 7 follows. A structure without phrases leaves the loop nothing to
      // do.
      for (std::size_t i = frame.first_phrase; i < phrases.size(); ++i) {
        phrases[i].escape_to = phrases.size();
      }
    }
    return {};
  };

  for (;;) {
    const xml::Event& e = tokenizer.next();
    if (e.kind == EventKind::kEnd) break;
    if (e.kind == EventKind::kError) {
      return fail(fmt::format("malformed XML in media overlay {} at byte {}: {}", smil_path,
                              e.offset, e.error));
    }
    if (e.kind == EventKind::kEndTag) {
      // End tags outside body, such as those in the head, have no frame to pop.
      if (in_body && !stack.empty()) {
        BQ_CHECK(close());
        // body_depth is the stack size with body itself on it, so a smaller stack means that body
        // has just closed.
        if (stack.size() < body_depth) in_body = false;
      }
      continue;
    }
    if (!is_tag(e)) continue;
    const std::string name = xml::local_name(e.name);
    // The first tag must be smil, compared by local name, so a namespace prefix does not matter.
    // The root gets no frame.
    if (!seen_root) {
      if (name != "smil") return fail(fmt::format("{} is not a SMIL document", smil_path));
      seen_root = true;
      continue;
    }
    if (!in_body) {
      if (name == "body") {
        in_body = true;
        BQ_CHECK(open(e, name));
        body_depth = stack.size();
        // An empty tag is opened and closed in one step, since no end tag will follow to pop its
        // frame.
        if (e.kind == EventKind::kEmptyTag) {
          BQ_CHECK(close());
          in_body = false;
        }
      }
      continue;
    }
    // Only a direct child of a par counts, because the top of the stack is still the parent at
    // this point. If there are several, the last one with a usable src wins.
    if (name == "text" && !stack.empty() && stack.back().kind == Frame::Kind::kPar) {
      // An address with a scheme lies outside the archive and is ignored; a par left without text
      // or audio yields no phrase.
      if (auto src = xml::find_attribute(e, "src"); src && !has_scheme(*src)) {
        stack.back().text = resolve_epub_href(smil_path, *src);
      }
    } else if (name == "audio" && !stack.empty() && stack.back().kind == Frame::Kind::kPar) {
      Frame& par = stack.back();
      if (auto src = xml::find_attribute(e, "src"); src && !has_scheme(*src)) {
        par.audio = resolve_epub_href(smil_path, *src);
      }
      if (auto begin = xml::find_attribute(e, "clipBegin")) {
        // An unreadable start falls back to the beginning of the file; an unreadable clipEnd below
        // leaves the clip running to the file's end.
        par.clip_begin = parse_smil_clock(*begin).value_or(0);
      }
      if (auto end = xml::find_attribute(e, "clipEnd")) par.clip_end = parse_smil_clock(*end);
    }
    // Runs for text, audio and unknown elements too. These pass the enclosing sequence and escape
    // state on to whatever they hold.
    BQ_CHECK(open(e, name));
    if (e.kind == EventKind::kEmptyTag) BQ_CHECK(close());
  }
  // Reached when the input contained no tag at all.
  if (!seen_root) return fail(fmt::format("{} is not a SMIL document", smil_path));
  return out;
}

EpubMediaMetadata parse_epub_media_metadata(std::string_view package_text) {
  EpubMediaMetadata meta;
  xml::Tokenizer tokenizer(package_text);
  // Kept past the start tag's event, because the value is complete only at the end tag.
  std::optional<std::string> property, refines;
  std::string body;
  bool in_meta = false;
  for (;;) {
    const xml::Event& e = tokenizer.next();
    if (e.kind == EventKind::kEnd) break;
    // Only a start tag begins a value: an empty meta element has no text to give. A meta without a
    // property is skipped as well.
    if (e.kind == EventKind::kStartTag && xml::local_name(e.name) == "meta") {
      property = xml::find_attribute(e, "property");
      refines = xml::find_attribute(e, "refines");
      body.clear();
      in_meta = property.has_value();
      continue;
    }
    if (!in_meta) continue;
    if (e.kind == EventKind::kText) {
      // The value may arrive in several events, so the pieces are joined: text is decoded, CDATA
      // is taken as it stands, and references are resolved.
      body += xml::decode_xml_text(e.content);
    } else if (e.kind == EventKind::kCData) {
      body.append(e.content);
    } else if (e.kind == EventKind::kReference) {
      body += xml::resolve_xml_reference(e.name);
    } else if (e.kind == EventKind::kEndTag) {
      in_meta = false;
      const std::string value(text::trim_unicode_whitespace(body));
      const std::string_view name = text::trim_unicode_whitespace(*property);
      if (name == "media:duration") {
        const std::optional<double> seconds = parse_smil_clock(value);
        if (!seconds) continue;
        const std::string_view target = refines ? text::trim_unicode_whitespace(*refines) : "";
        // Without refines the duration is the whole book's, and a later one replaces an earlier
        // one. "#ov1" files it under the manifest id "ov1"; any other target is ignored.
        if (target.empty()) {
          meta.duration = seconds;
        } else if (target.starts_with('#')) {
          meta.item_durations.emplace_back(std::string(target.substr(1)), *seconds);
        }
      } else if (name == "media:active-class" && !value.empty() && !refines) {
        // The class names count only when they refine nothing and are not empty. The last one
        // given wins.
        meta.active_class = value;
      } else if (name == "media:playback-active-class" && !value.empty() && !refines) {
        meta.playback_active_class = value;
      }
    }
  }
  return meta;
}

EpubMediaOverlays read_epub_media_overlays(const archive::ArchiveIndex& archive,
                                           std::string_view package_text,
                                           std::string_view package_path,
                                           const MediaOverlayLimits& limits) {
  EpubMediaOverlays out;
  out.metadata = parse_epub_media_metadata(package_text);
  const EpubPackage package = parse_epub_package(package_text, package_path);
  MediaOverlayUsage usage;
  // The SMIL documents met so far: one that several items name is read once.
  std::set<std::string, std::less<>> seen;
  for (const std::string& idref : package.spine) {
    auto item = package.manifest.find(idref);
    // Having no narration is normal for a spine item, so it is not reported as a problem.
    if (item == package.manifest.end() || !item->second.media_overlay) continue;
    const std::string& overlay_id = *item->second.media_overlay;
    auto smil = package.manifest.find(overlay_id);
    if (smil == package.manifest.end()) {
      out.problems.push_back(
          fmt::format("media overlay {} of {} is missing from the manifest", overlay_id, idref));
      continue;
    }
    MediaOverlayDocument doc;
    doc.document = href_base(item->second.href);
    doc.smil = href_base(smil->second.href);
    // Recorded before reading, so a document that fails is neither tried again nor reported twice.
    if (!seen.insert(doc.smil).second) continue;
    // There is no early exit, so the last duration given for an overlay is the one kept.
    for (const auto& [id, seconds] : out.metadata.item_durations) {
      if (id == overlay_id) doc.duration = seconds;
    }
    const archive::ArchiveEntry* entry = archive::find_entry_by_name(archive, doc.smil);
    // Uses the size the archive declares, to avoid inflating an oversized entry; parse_smil checks
    // the real length again. A null entry skips both size checks and goes on to
    // read_epub_entry_text.
    if (entry != nullptr && entry->uncompressed_size > limits.max_bytes) {
      out.problems.push_back(
          fmt::format("media overlay {} is larger than {} bytes", doc.smil, limits.max_bytes));
      continue;
    }
    // The lambda gives BQ_TRY a Result to return from, which the enclosing function does not have.
    Result<MediaOverlaySmil> parsed = [&]() -> Result<MediaOverlaySmil> {
      // What the archive says it holds is refused before it is inflated.
      if (entry != nullptr && usage.read_bytes + entry->uncompressed_size > limits.max_read_bytes) {
        return fail(
            narration_limit(fmt::format("{} bytes of SMIL", limits.max_read_bytes), doc.smil));
      }
      const std::string text = BQ_TRY(read_epub_entry_text(archive, doc.smil));
      return parse_smil(text, doc.smil, limits, usage);
    }();
    if (!parsed) {
      // The metadata and the problems found so far are kept even when the narration is refused.
      if (parsed.error().code == kMediaOverlayLimitCode) {
        // Past the book's limits the whole narration goes: half of one
        // would play as if it were all.
        out.refused = parsed.error().display();
        out.documents.clear();
        out.documents.shrink_to_fit();
        return out;
      }
      // Whatever the failed document had already added to `usage` stays counted against the book.
      out.problems.push_back(parsed.error().display());
      continue;
    }
    doc.phrases = std::move(parsed->phrases);
    doc.sequences = std::move(parsed->sequences);
    out.documents.push_back(std::move(doc));
  }
  return out;
}

// A container or package that cannot be read fails the call as a whole, while trouble with single
// SMIL documents is reported inside the result.
Result<EpubMediaOverlays> read_epub_media_overlays(const archive::ArchiveIndex& archive,
                                                   const MediaOverlayLimits& limits) {
  const std::string container = BQ_TRY(read_epub_markup_entry(archive, kContainerPath));
  const std::string package_path = BQ_TRY(find_epub_rootfile(container));
  const std::string package_text = BQ_TRY(read_epub_markup_entry(archive, package_path));
  return read_epub_media_overlays(archive, package_text, package_path, limits);
}

}  // namespace bq::formats::epub
