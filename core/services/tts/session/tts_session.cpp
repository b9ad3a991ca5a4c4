/*
 * Drives one read-aloud session as a state machine that performs no input or output itself: its
 * event methods change the state and return messages for the host to carry out. The usual round is
 * submit_segment, a synthesis request, audio_ready, a play message, audio_started, then
 * audio_completed, which moves the cursor on. Text is asked for through one pending request at a
 * time, and an answer with another request id is ignored; sentence ids do the same for audio
 * reports. Message batches are written as JSON here, and insert_tts_session replaces a registered
 * session with the same id.
 */
#include "core/services/tts/session/tts_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/utils/overloaded.h"
#include "core/utils/sha256.h"

namespace bq::tts {

std::string_view tts_state_name(TtsSessionState state) {
  switch (state) {
    case TtsSessionState::kPreparing:
      return "preparing";
    case TtsSessionState::kBuffering:
      return "buffering";
    case TtsSessionState::kPlaying:
      return "playing";
    case TtsSessionState::kPaused:
      return "paused";
    case TtsSessionState::kAdvancing:
      return "advancing";
    case TtsSessionState::kCompleted:
      return "completed";
    case TtsSessionState::kFailed:
      return "failed";
    case TtsSessionState::kStopped:
      return "stopped";
  }
  return "preparing";
}

// Zero is never returned: 0 and the largest value both give 1, while 7 gives 8.
uint64_t bump_tts_counter(uint64_t value) {
  return value == 0 || value == std::numeric_limits<uint64_t>::max() ? 1 : value + 1;
}

// Accepts these exact lengths, not a range: 900 passes, 901 does not.
bool is_tts_stop_timer_length(uint32_t seconds) {
  static constexpr std::array<uint32_t, 10> kLengths = {300,  600,  900,   1800,  2700,
                                                        3600, 7200, 14400, 28800, 43200};
  return std::find(kLengths.begin(), kLengths.end(), seconds) != kLengths.end();
}

std::string tts_sentence_text_hash(std::string_view text) { return sha256_hex(text); }

// ---- serialisation ----

namespace {

std::string_view direction_name(TtsDirection d) {
  return d == TtsDirection::kPrevious ? "previous" : "next";
}

std::string_view mode_name(TtsSegmentMode m) {
  switch (m) {
    case TtsSegmentMode::kFromCurrent:
      return "from_current";
    case TtsSegmentMode::kNext:
      return "next";
    case TtsSegmentMode::kPrevious:
      return "previous";
  }
  return "next";
}

// Writes keys in the order given, which the view relies on; nlohmann only
// escapes the strings (and refuses invalid UTF-8).
class EnvelopeWriter {
 public:
  explicit EnvelopeWriter(std::string& out) : out_(out) {}
  // The first key opens the object and later ones add a comma, so a nested value must be finished
  // before the next key is written.
  void key(std::string_view name) {
    out_.push_back(first_ ? '{' : ',');
    first_ = false;
    out_.push_back('"');
    out_.append(name);
    out_.append("\":");
  }
  void string(std::string_view name, std::string_view value) {
    key(name);
    quoted(value);
  }
  void optional_string(std::string_view name, const std::optional<std::string>& value) {
    key(name);
    if (value) {
      quoted(*value);
    } else {
      out_.append("null");
    }
  }
  template <class N>
  void number(std::string_view name, N value) {
    key(name);
    out_.append(fmt::format("{}", value));
  }
  void close() { out_.append(first_ ? "{}" : "}"); }
  // dump() throws on invalid UTF-8; serialize_tts_host_messages catches that and turns it into a
  // failure.
  void quoted(std::string_view value) { out_.append(nlohmann::json(std::string(value)).dump()); }
  std::string& out() { return out_; }

 private:
  std::string& out_;
  bool first_ = true;
};

void write_anchor(std::string& out, const TtsSegmentAnchor& anchor) {
  EnvelopeWriter w(out);
  w.key("section_index");
  if (anchor.section_index) {
    out.append(std::to_string(*anchor.section_index));
  } else {
    out.append("null");
  }
  w.optional_string("locator", anchor.locator);
  w.optional_string("sentence_mark", anchor.sentence_mark);
  w.close();
}

void write_envelope(std::string& out, const TtsHostMessageEnvelope& envelope) {
  EnvelopeWriter w(out);
  w.number("cursor_revision", envelope.cursor_revision);
  std::visit(Overloaded{
                 [&](const RequestFoliateSegment& m) {
                   w.string("kind", "request_foliate_segment");
                   w.number("request_id", m.request_id);
                   w.string("mode", mode_name(m.mode));
                   w.key("anchor");
                   if (m.anchor) {
                     write_anchor(out, *m.anchor);
                   } else {
                     out.append("null");
                   }
                 },
                 [&](const SynthesizeSentence& m) {
                   w.string("kind", "synthesize_sentence");
                   w.key("sentence");
                   // A second writer on the same string, with its own first-key flag: the inner
                   // object gets its own opening brace, and the outer writer can go on after
                   // s.close().
                   EnvelopeWriter s(out);
                   s.string("id", m.sentence.id);
                   s.string("mark", m.sentence.mark);
                   s.string("text", m.sentence.text);
                   s.optional_string("language", m.sentence.language);
                   s.close();
                 },
                 [&](const PlayAudio& m) {
                   w.string("kind", "play_audio");
                   w.string("sentence_id", m.sentence_id);
                   w.string("path", m.path);
                 },
                 [&](const HighlightSentence& m) {
                   w.string("kind", "highlight_sentence");
                   w.string("mark", m.mark);
                 },
                 [&](const ClearHighlight&) { w.string("kind", "clear_highlight"); },
                 [&](const NavigateSection& m) {
                   w.string("kind", "navigate_section");
                   w.number("request_id", m.request_id);
                   w.string("direction", direction_name(m.direction));
                   w.string("entry", m.entry == TtsSectionEntry::kEnd ? "end" : "start");
                   w.number("from_section_index", m.from_section_index);
                 },
                 [&](const PauseAudio&) { w.string("kind", "pause_audio"); },
                 [&](const ResumeAudio&) { w.string("kind", "resume_audio"); },
                 [&](const ScheduleStopTimer& m) {
                   w.string("kind", "schedule_stop_timer");
                   w.number("seconds", m.seconds);
                 },
                 [&](const CancelStopTimer&) { w.string("kind", "cancel_stop_timer"); },
                 [&](const ResetAudio&) { w.string("kind", "reset_audio"); },
                 [&](const PublishState& m) {
                   w.string("kind", "publish_state");
                   w.string("state", tts_state_name(m.state));
                 },
             },
             envelope.message);
  w.close();
}

}  // namespace

Result<std::string> serialize_tts_host_messages(const TtsMessages& messages) {
  std::string out = "[";
  // One message that cannot be written fails the whole batch; the partly built array is dropped.
  try {
    for (size_t i = 0; i < messages.size(); ++i) {
      if (i) out.push_back(',');
      write_envelope(out, messages[i]);
    }
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  out.push_back(']');
  return out;
}

// ---- the session ----

TtsSessionStart TtsSession::start(std::string session_id, uint64_t generation,
                                  std::string book_uuid,
                                  const std::optional<BookTtsProgress>& progress) {
  // Saved progress is used twice: as the anchor sent with the request, and as the resume mark and
  // text hash that submit_segment matches against the sentences it gets back. Without progress the
  // request goes out with no anchor.
  TtsSession s;
  s.session_id_ = std::move(session_id);
  s.generation_ = generation;
  s.book_uuid_ = std::move(book_uuid);
  std::optional<TtsSegmentAnchor> anchor;
  if (progress) {
    s.section_index_ = progress->section_index;
    s.locator_ = progress->locator;
    s.resume_mark_ = progress->sentence_mark;
    s.resume_text_hash_ = progress->sentence_text_hash;
    anchor = TtsSegmentAnchor{progress->section_index, progress->locator, progress->sentence_mark};
  }
  s.pending_request_ = TtsSegmentRequest{s.last_request_id_, TtsStartPurpose{},
                                         progress ? progress->section_index : std::nullopt};
  TtsMessages out;
  s.push(out, PublishState{TtsSessionState::kPreparing});
  s.push(out, RequestFoliateSegment{s.last_request_id_, TtsSegmentMode::kFromCurrent, anchor});
  return {std::move(s), std::move(out)};
}

// Stamps the revision as it is now, so a method that starts a new revision must bump it before its
// first push.
void TtsSession::push(TtsMessages& out, TtsHostMessage message) const {
  out.push_back({cursor_revision_, std::move(message)});
}

// Replaces whatever request was pending. The old id no longer matches, so a late answer to it is
// dropped.
void TtsSession::issue_request(TtsSegmentPurpose purpose,
                               std::optional<uint32_t> from_section_index) {
  last_request_id_ = bump_tts_counter(last_request_id_);
  pending_request_ = TtsSegmentRequest{last_request_id_, std::move(purpose), from_section_index};
}

// Builds ids as generation:revision:sequence:position, so the first sentence of sequence 3 under
// generation 2 and revision 5 is 2:5:3:0. The sequence tells apart segments accepted under the
// same revision. A caller that changes the revision must do so first.
void TtsSession::assign_ids(std::vector<TtsSentence>& sentences) {
  segment_sequence_ = bump_tts_counter(segment_sequence_);
  for (size_t n = 0; n < sentences.size(); ++n) {
    sentences[n].id =
        fmt::format("{}:{}:{}:{}", generation_, cursor_revision_, segment_sequence_, n);
  }
}

// An absent section or locator keeps the earlier value. Stored audio and outstanding synthesis are
// left alone, so the head of a queued segment keeps the audio made for it ahead of time.
void TtsSession::make_current(std::vector<TtsSentence> sentences,
                              std::optional<uint32_t> section_index,
                              std::optional<std::string> locator) {
  sentences_ = std::move(sentences);
  cursor_ = 0;
  if (section_index) section_index_ = section_index;
  if (locator) locator_ = std::move(locator);
}

// Null means that the cursor has passed the last sentence, or that there are none; audio_completed
// can leave it so while the next segment is awaited.
const TtsSentence* TtsSession::current_sentence() const {
  return cursor_ < sentences_.size() ? &sentences_[cursor_] : nullptr;
}

bool TtsSession::is_current(std::string_view sentence_id) const {
  const TtsSentence* current = current_sentence();
  return current && current->id == sentence_id;
}

// Falls back to the last sentence when the cursor is past the end, so a place in the book is still
// known between two segments.
const TtsSentence* TtsSession::anchor_sentence() const {
  if (sentences_.empty()) return nullptr;
  return cursor_ < sentences_.size() ? &sentences_[cursor_] : &sentences_.back();
}

std::optional<TtsSegmentAnchor> TtsSession::current_anchor() const {
  const TtsSentence* sentence = anchor_sentence();
  TtsSegmentAnchor anchor{section_index_, locator_,
                          sentence ? std::optional<std::string>(sentence->mark) : resume_mark_};
  if (!anchor.section_index && !anchor.locator && !anchor.sentence_mark) return std::nullopt;
  return anchor;
}

std::optional<TtsSegmentAnchor> TtsSession::resume_anchor() const {
  if (!section_index_ && !locator_ && !resume_mark_) return std::nullopt;
  return TtsSegmentAnchor{section_index_, locator_, resume_mark_};
}

// Must run before clear_playback, which discards the sentences. With none loaded, the earlier
// resume point stays.
void TtsSession::capture_resume_point() {
  const TtsSentence* sentence = anchor_sentence();
  if (!sentence) return;
  resume_mark_ = sentence->mark;
  resume_text_hash_ = tts_sentence_text_hash(sentence->text);
}

// Drops the pending request too, so callers issue a new one afterwards, not before. Section,
// locator and resume point survive, because restarting and resuming need them.
void TtsSession::clear_playback() {
  sentences_.clear();
  cursor_ = 0;
  ready_audio_.clear();
  requested_.clear();
  queued_.reset();
  book_exhausted_ = false;
  resume_next_section_ = false;
  pending_request_.reset();
}

// Needs a cursor inside sentences_. If synthesis was already requested and is not finished,
// nothing but the state is sent, and audio_ready sends the play message later.
void TtsSession::prepare_current_sentence(TtsMessages& out) {
  state_ = TtsSessionState::kBuffering;
  push(out, PublishState{state_});
  const TtsSentence& current = sentences_[cursor_];
  if (auto ready = ready_audio_.find(current.id); ready != ready_audio_.end()) {
    push(out, PlayAudio{current.id, ready->second});
  } else {
    request_synthesis(current, out);
  }
}

void TtsSession::request_synthesis(const TtsSentence& sentence, TtsMessages& out) {
  if (ready_audio_.contains(sentence.id) || requested_.contains(sentence.id)) return;
  requested_.insert(sentence.id);
  push(out, SynthesizeSentence{sentence});
}

TtsMessages TtsSession::finish() {
  state_ = TtsSessionState::kCompleted;
  clear_playback();
  TtsMessages out;
  push(out, ResetAudio{});
  push(out, ClearHighlight{});
  push(out, PublishState{state_});
  return out;
}

TtsMessages TtsSession::submit_segment(uint64_t request_id, std::vector<TtsSentence> sentences,
                                       std::optional<uint32_t> section_index,
                                       std::optional<std::string> locator) {
  if (!pending_request_ || pending_request_->request_id != request_id) return {};
  // An empty answer to a navigation counts as an exhausted section. This comes before the reset
  // below because section_exhausted needs the request still pending.
  if (std::holds_alternative<TtsNavigatePurpose>(pending_request_->purpose) && sentences.empty()) {
    return section_exhausted(request_id, section_index);
  }
  const TtsSegmentPurpose purpose = pending_request_->purpose;
  pending_request_.reset();
  TtsMessages out;

  if (std::holds_alternative<TtsNavigatePurpose>(purpose)) {
    // A successful move replaces the old playback. The revision is bumped before assign_ids so
    // that the new ids carry it, and reports about the old sentences no longer match.
    cursor_revision_ = bump_tts_counter(cursor_revision_);
    clear_playback();
    resume_mark_.reset();
    resume_text_hash_.reset();
    assign_ids(sentences);
    make_current(std::move(sentences), section_index, std::move(locator));
    push(out, ResetAudio{});
    push(out, ClearHighlight{});
    prepare_current_sentence(out);
    return out;
  }

  if (std::holds_alternative<TtsContinuePurpose>(purpose)) {
    if (sentences.empty()) {
      if (book_exhausted_) return {};
      issue_request(TtsContinuePurpose{}, section_index_);
      push(out, RequestFoliateSegment{last_request_id_, TtsSegmentMode::kNext, std::nullopt});
      return out;
    }
    assign_ids(sentences);
    // While a sentence is still current the new segment waits in queued_, and just its first
    // sentence is synthesised ahead. If reading has already run out, the segment becomes current
    // at once.
    if (current_sentence()) {
      queued_ = TtsQueuedSegment{std::move(sentences), std::move(locator), section_index};
      request_synthesis(queued_->sentences.front(), out);
      return out;
    }
    make_current(std::move(sentences), section_index, std::move(locator));
    prepare_current_sentence(out);
    return out;
  }

  // The answer to a start request, positioned at the resume point.
  if (!sentences.empty()) {
    // The mark is tried first, then the hash of the text, which can still find the sentence if its
    // mark has changed. With resume mark 12 and marks 10 to 13, sentences 10 and 11 are erased;
    // with no match the segment is read from its start.
    auto resume_at = sentences.end();
    if (resume_mark_) {
      resume_at = std::find_if(sentences.begin(), sentences.end(),
                               [&](const TtsSentence& s) { return s.mark == *resume_mark_; });
    }
    if (resume_at == sentences.end() && resume_text_hash_) {
      resume_at = std::find_if(sentences.begin(), sentences.end(), [&](const TtsSentence& s) {
        return tts_sentence_text_hash(s.text) == *resume_text_hash_;
      });
    }
    if (resume_at != sentences.end()) sentences.erase(sentences.begin(), resume_at);
  }
  // Cleared after one use, so that a later start answer is not cut at an old mark.
  resume_mark_.reset();
  resume_text_hash_.reset();
  if (sentences.empty()) {
    state_ = TtsSessionState::kAdvancing;
    issue_request(TtsStartPurpose{}, section_index_);
    push(out, PublishState{state_});
    push(out, RequestFoliateSegment{last_request_id_, TtsSegmentMode::kNext, std::nullopt});
    return out;
  }
  assign_ids(sentences);
  make_current(std::move(sentences), section_index, std::move(locator));
  prepare_current_sentence(out);
  return out;
}

TtsMessages TtsSession::audio_ready(std::string_view sentence_id, std::string path) {
  const auto has_id = [&](const std::vector<TtsSentence>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](const TtsSentence& s) { return s.id == sentence_id; });
  };
  // Accepts ids from the current or the queued segment; audio for text since discarded is ignored.
  if (!has_id(sentences_) && !(queued_ && has_id(queued_->sentences))) return {};
  if (auto it = requested_.find(sentence_id); it != requested_.end()) requested_.erase(it);
  if (ready_audio_.contains(sentence_id)) return {};
  // The path is copied into the map before the move below. The entry outlives the play message, so
  // prepare_current_sentence can still find it after a navigation that led nowhere.
  ready_audio_.emplace(std::string(sentence_id), path);
  TtsMessages out;
  if (is_current(sentence_id) && state_ == TtsSessionState::kBuffering) {
    push(out, PlayAudio{std::string(sentence_id), std::move(path)});
  }
  return out;
}

TtsMessages TtsSession::audio_started(std::string_view sentence_id) {
  if (!is_current(sentence_id)) return {};
  state_ = TtsSessionState::kPlaying;
  TtsMessages out;
  push(out, HighlightSentence{sentences_[cursor_].mark});
  push(out, PublishState{state_});
  // Works one step ahead: with three sentences, starting the first requests the second, and
  // starting the third asks the view for another segment unless one is queued, a request is
  // pending or the book has ended.
  if (cursor_ + 1 < sentences_.size()) {
    request_synthesis(sentences_[cursor_ + 1], out);
  } else if (!queued_ && !pending_request_ && !book_exhausted_) {
    issue_request(TtsContinuePurpose{}, section_index_);
    push(out, RequestFoliateSegment{last_request_id_, TtsSegmentMode::kNext, std::nullopt});
  }
  return out;
}

TtsMessages TtsSession::audio_completed(std::string_view sentence_id) {
  if (!is_current(sentence_id)) return {};
  if (auto it = ready_audio_.find(sentence_id); it != ready_audio_.end()) ready_audio_.erase(it);
  if (auto it = requested_.find(sentence_id); it != requested_.end()) requested_.erase(it);
  ++cursor_;
  if (cursor_ >= sentences_.size() && queued_) {
    TtsQueuedSegment next = std::move(*queued_);
    queued_.reset();
    make_current(std::move(next.sentences), next.section_index, std::move(next.locator));
  }
  if (pending_request_) {
    // A navigation is waiting, so nothing new is played. Its saved state is changed because the
    // audio has finished and cannot be resumed: should the book end there, book_exhausted prepares
    // the sentence now under the cursor, if there is one.
    if (auto* nav = std::get_if<TtsNavigatePurpose>(&pending_request_->purpose)) {
      nav->was_playing = false;
      nav->prior_state = TtsSessionState::kBuffering;
      return {};
    }
  }
  TtsMessages out;
  if (current_sentence()) {
    prepare_current_sentence(out);
    return out;
  }
  if (book_exhausted_) return finish();
  state_ = TtsSessionState::kBuffering;
  push(out, PublishState{state_});
  // No sentence is left but the book may go on. A request made when the last sentence started may
  // still be pending and is not repeated.
  if (!pending_request_) {
    issue_request(TtsContinuePurpose{}, section_index_);
    push(out, RequestFoliateSegment{last_request_id_, TtsSegmentMode::kNext, std::nullopt});
  }
  return out;
}

TtsMessages TtsSession::audio_failed(std::string_view sentence_id) {
  if (!is_current(sentence_id)) {
    // A failed prefetch does not stop the reading. Forgetting the request lets
    // prepare_current_sentence ask again when the sentence is reached.
    if (auto it = requested_.find(sentence_id); it != requested_.end()) requested_.erase(it);
    return {};
  }
  state_ = TtsSessionState::kFailed;
  cursor_revision_ = bump_tts_counter(cursor_revision_);
  clear_playback();
  TtsMessages out;
  push(out, ResetAudio{});
  push(out, ClearHighlight{});
  push(out, PublishState{state_});
  return out;
}

TtsMessages TtsSession::section_exhausted(uint64_t request_id,
                                          std::optional<uint32_t> section_index) {
  if (!pending_request_ || pending_request_->request_id != request_id) return {};
  TtsSegmentRequest& request = *pending_request_;
  std::optional<uint32_t> exhausted = section_index;
  if (!exhausted) exhausted = request.from_section_index;
  if (!exhausted) exhausted = section_index_;
  if (!exhausted) return {};
  const uint32_t s = *exhausted;
  // A repeat for the same section is ignored, so it yields one NavigateSection. The request keeps
  // its id across sections: after section 4, a report for 5 navigates on from 5.
  if (request.exhaustion_seen && request.last_exhausted_section == s) return {};
  request.from_section_index = s;
  request.exhaustion_seen = true;
  request.last_exhausted_section = s;
  TtsMessages out;
  if (std::holds_alternative<TtsContinuePurpose>(request.purpose)) {
    push(out, NavigateSection{request_id, TtsDirection::kNext, TtsSectionEntry::kStart, s});
  } else if (std::holds_alternative<TtsStartPurpose>(request.purpose)) {
    state_ = TtsSessionState::kAdvancing;
    push(out, PublishState{state_});
    push(out, NavigateSection{request_id, TtsDirection::kNext, TtsSectionEntry::kStart, s});
  } else {
    const auto& nav = std::get<TtsNavigatePurpose>(request.purpose);
    state_ = TtsSessionState::kAdvancing;
    // Stepping back one segment enters the earlier section at its end, where the preceding text
    // is; stepping back a section enters at its start.
    const bool from_end =
        nav.direction == TtsDirection::kPrevious && nav.unit == TtsNavigationUnit::kSegment;
    push(out, NavigateSection{request_id, nav.direction,
                              from_end ? TtsSectionEntry::kEnd : TtsSectionEntry::kStart, s});
  }
  return out;
}

TtsMessages TtsSession::book_exhausted(uint64_t request_id) {
  if (!pending_request_ || pending_request_->request_id != request_id) return {};
  const TtsSegmentPurpose purpose = pending_request_->purpose;
  pending_request_.reset();
  if (std::holds_alternative<TtsStartPurpose>(purpose)) return finish();
  if (std::holds_alternative<TtsContinuePurpose>(purpose)) {
    // The remaining sentences are still read; audio_completed finishes the session after the last.
    if (current_sentence()) {
      book_exhausted_ = true;
      return {};
    }
    return finish();
  }
  const auto& nav = std::get<TtsNavigatePurpose>(purpose);
  // A navigation that ran off the book returns to what was going on before, with the sentences and
  // cursor that navigate left in place.
  state_ = nav.prior_state;
  TtsMessages out;
  if (state_ == TtsSessionState::kBuffering) {
    if (current_sentence()) {
      prepare_current_sentence(out);
      return out;
    }
    if (book_exhausted_) return finish();
  }
  push(out, PublishState{state_});
  if (nav.was_playing) push(out, ResumeAudio{});
  const bool reading = state_ == TtsSessionState::kBuffering || state_ == TtsSessionState::kPlaying;
  // The navigation request may have replaced a pending continue request, so that one is made again
  // when the last sentence is current or passed: with three sentences and cursor 2, 2 + 1 >= 3
  // holds.
  if (reading && cursor_ + 1 >= sentences_.size() && !queued_ && !book_exhausted_) {
    std::optional<TtsSegmentAnchor> anchor = current_anchor();
    std::optional<uint32_t> from =
        anchor && anchor->section_index ? anchor->section_index : section_index_;
    issue_request(TtsContinuePurpose{}, from);
    push(out, RequestFoliateSegment{last_request_id_, TtsSegmentMode::kNext, std::move(anchor)});
  }
  return out;
}

TtsMessages TtsSession::navigate(TtsDirection direction, TtsNavigationUnit unit) {
  if (pending_request_ && std::holds_alternative<TtsNavigatePurpose>(pending_request_->purpose)) {
    return {};
  }
  if (state_ != TtsSessionState::kBuffering && state_ != TtsSessionState::kPlaying &&
      state_ != TtsSessionState::kPaused) {
    return {};
  }
  if (!section_index_) return {};
  std::optional<TtsSegmentAnchor> anchor;
  if (unit == TtsNavigationUnit::kSegment) {
    anchor = current_anchor();
    if (!anchor) return {};
  }
  const TtsSessionState prior = state_;
  const bool was_playing = prior == TtsSessionState::kPlaying;
  // Sentences and audio are kept for now. submit_segment discards them when new text arrives, and
  // book_exhausted needs them if there is none.
  state_ = TtsSessionState::kAdvancing;
  TtsMessages out;
  if (was_playing) push(out, PauseAudio{});
  push(out, PublishState{state_});
  const TtsNavigatePurpose purpose{direction, unit, was_playing, prior};
  if (unit == TtsNavigationUnit::kSection) {
    const uint32_t from = *section_index_;
    issue_request(purpose, from);
    // The section being left is marked as already exhausted, so a report naming it sends no second
    // NavigateSection: leaving section 7, a report for 7 is ignored while one for 8 moves on.
    pending_request_->exhaustion_seen = true;
    pending_request_->last_exhausted_section = from;
    push(out, NavigateSection{last_request_id_, direction, TtsSectionEntry::kStart, from});
    return out;
  }
  issue_request(purpose, anchor->section_index ? anchor->section_index : section_index_);
  push(out, RequestFoliateSegment{last_request_id_,
                                  direction == TtsDirection::kNext ? TtsSegmentMode::kNext
                                                                   : TtsSegmentMode::kPrevious,
                                  std::move(anchor)});
  return out;
}

// Forgets the resume point and sends no anchor, so submit_segment starts at the first sentence it
// receives. The request is issued after clear_playback, which would otherwise drop it.
TtsMessages TtsSession::read_from_current() {
  state_ = TtsSessionState::kPreparing;
  cursor_revision_ = bump_tts_counter(cursor_revision_);
  resume_mark_.reset();
  resume_text_hash_.reset();
  clear_playback();
  issue_request(TtsStartPurpose{}, section_index_);
  TtsMessages out;
  push(out, ResetAudio{});
  push(out, ClearHighlight{});
  push(out, PublishState{state_});
  push(out, RequestFoliateSegment{last_request_id_, TtsSegmentMode::kFromCurrent, std::nullopt});
  return out;
}

TtsMessages TtsSession::restart_current_sentence() {
  if (state_ != TtsSessionState::kPlaying) return {};
  // The interrupted sentence becomes the resume point, and submit_segment cuts the returned
  // segment there. Its new id keeps late reports about the old audio from matching.
  capture_resume_point();
  std::optional<TtsSegmentAnchor> anchor = resume_anchor();
  state_ = TtsSessionState::kPreparing;
  cursor_revision_ = bump_tts_counter(cursor_revision_);
  clear_playback();
  issue_request(TtsStartPurpose{}, section_index_);
  TtsMessages out;
  push(out, ResetAudio{});
  push(out, ClearHighlight{});
  push(out, PublishState{state_});
  push(out,
       RequestFoliateSegment{last_request_id_, TtsSegmentMode::kFromCurrent, std::move(anchor)});
  return out;
}

TtsMessages TtsSession::resume() {
  if (state_ != TtsSessionState::kPaused) return {};
  state_ = TtsSessionState::kPreparing;
  // Taken before the marks are cleared: in the next-segment case it still names the last sentence
  // read, while submit_segment must not look for that sentence in the text that follows.
  std::optional<TtsSegmentAnchor> anchor = resume_anchor();
  TtsSegmentMode mode = TtsSegmentMode::kFromCurrent;
  if (resume_next_section_) {
    resume_next_section_ = false;
    resume_mark_.reset();
    resume_text_hash_.reset();
    mode = TtsSegmentMode::kNext;
  }
  issue_request(TtsStartPurpose{}, section_index_);
  TtsMessages out;
  push(out, PublishState{state_});
  push(out, RequestFoliateSegment{last_request_id_, mode, std::move(anchor)});
  return out;
}

TtsMessages TtsSession::set_stop_timer(std::optional<uint32_t> seconds) {
  TtsMessages out;
  if (!seconds) {
    stop_timer_seconds_.reset();
    push(out, CancelStopTimer{});
    return out;
  }
  // An unlisted length changes nothing, so a timer already set stays.
  if (!is_tts_stop_timer_length(*seconds)) return {};
  stop_timer_seconds_ = seconds;
  push(out, ScheduleStopTimer{*seconds});
  return out;
}

TtsMessages TtsSession::pause() {
  if (state_ != TtsSessionState::kBuffering && state_ != TtsSessionState::kPlaying) return {};
  // Computed before clear_playback empties the list and stored after it, since that call resets
  // the flag. With three sentences and cursor 3 all were read, and resume asks for the next
  // segment instead of repeating the third.
  const bool at_end = !sentences_.empty() && cursor_ >= sentences_.size();
  capture_resume_point();
  state_ = TtsSessionState::kPaused;
  cursor_revision_ = bump_tts_counter(cursor_revision_);
  clear_playback();
  resume_next_section_ = at_end;
  TtsMessages out;
  push(out, ResetAudio{});
  push(out, ClearHighlight{});
  push(out, PublishState{state_});
  return out;
}

// Shared by stop and stop_timer_elapsed, without looking at the current state. The stop timer is
// cancelled as well, so a later elapsed report finds no length set and does nothing.
void TtsSession::stop_transition(TtsMessages& out) {
  stop_timer_seconds_.reset();
  state_ = TtsSessionState::kStopped;
  cursor_revision_ = bump_tts_counter(cursor_revision_);
  clear_playback();
  push(out, ResetAudio{});
  push(out, ClearHighlight{});
  push(out, CancelStopTimer{});
  push(out, PublishState{state_});
}

TtsMessages TtsSession::stop() {
  TtsMessages out;
  stop_transition(out);
  return out;
}

TtsMessages TtsSession::stop_timer_elapsed() {
  if (!stop_timer_seconds_) return {};
  TtsMessages out;
  stop_transition(out);
  return out;
}

std::optional<BookTtsProgress> TtsSession::progress_for_started(std::string_view sentence_id,
                                                                int64_t now) const {
  // The mark and the hash saved here are the pair that start takes back to find this sentence
  // again. A session without a book has nothing to save under.
  if (!is_current(sentence_id) || book_uuid_.empty()) return std::nullopt;
  const TtsSentence& sentence = sentences_[cursor_];
  return BookTtsProgress{
      book_uuid_, section_index_, locator_, sentence.mark, tts_sentence_text_hash(sentence.text),
      now};
}

std::optional<TtsSession> insert_tts_session(TtsSessionRegistry& registry, TtsSession session) {
  // The id is copied first because the session is moved into the registry. A session already
  // stored under it is handed back to the caller rather than destroyed.
  std::string id = session.session_id();
  auto it = registry.find(id);
  if (it == registry.end()) {
    registry.emplace(std::move(id), std::move(session));
    return std::nullopt;
  }
  std::optional<TtsSession> replaced(std::move(it->second));
  it->second = std::move(session);
  return replaced;
}

}  // namespace bq::tts
