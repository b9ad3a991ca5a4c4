// The decision half of read-aloud. The reader view cuts the book into
// segments, plays audio and shows the state; the session decides which
// segment to ask for, which sentence is current, when a sentence is to be
// synthesised or played, where reading resumes and what is stale. Every
// operation changes one session and returns the ordered messages that tell
// the view what to do; none blocks, touches the database or fails. An event
// that no longer fits (an old sentence id, an old request id) yields no
// messages.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/db/rows/books/tts_progress_rows.h"
#include "core/json/record.h"
#include "core/services/tts/session/ssml_intake.h"
#include "core/utils/error.h"

namespace bq::tts {

using db::BookTtsProgress;

enum class TtsSessionState {
  kPreparing,
  kBuffering,
  kPlaying,
  kPaused,
  kAdvancing,
  kCompleted,
  kFailed,
  kStopped,
};
std::string_view tts_state_name(TtsSessionState state);

enum class TtsDirection { kPrevious, kNext };
BQ_JSON_ENUM(TtsDirection, "TtsDirection", item(TtsDirection::kPrevious, "previous", "Previous"),
             item(TtsDirection::kNext, "next", "Next"))
enum class TtsNavigationUnit { kSegment, kSection };
BQ_JSON_ENUM(TtsNavigationUnit, "TtsNavigationUnit",
             item(TtsNavigationUnit::kSegment, "segment", "Segment"),
             item(TtsNavigationUnit::kSection, "section", "Section"))
enum class TtsSegmentMode { kFromCurrent, kNext, kPrevious };
enum class TtsSectionEntry { kStart, kEnd };

struct TtsSegmentAnchor {
  std::optional<uint32_t> section_index;
  std::optional<std::string> locator;
  std::optional<std::string> sentence_mark;

  bool operator==(const TtsSegmentAnchor&) const = default;
};

// How the answer to a segment request is applied.
struct TtsStartPurpose {
  bool operator==(const TtsStartPurpose&) const = default;
};
struct TtsContinuePurpose {
  bool operator==(const TtsContinuePurpose&) const = default;
};
struct TtsNavigatePurpose {
  TtsDirection direction = TtsDirection::kNext;
  TtsNavigationUnit unit = TtsNavigationUnit::kSegment;
  bool was_playing = false;
  TtsSessionState prior_state = TtsSessionState::kBuffering;
  bool operator==(const TtsNavigatePurpose&) const = default;
};
using TtsSegmentPurpose = std::variant<TtsStartPurpose, TtsContinuePurpose, TtsNavigatePurpose>;

struct TtsSegmentRequest {
  uint64_t request_id = 0;
  TtsSegmentPurpose purpose;
  std::optional<uint32_t> from_section_index;
  // Together these stop the same exhausted section from being answered twice.
  bool exhaustion_seen = false;
  uint32_t last_exhausted_section = 0;
};

// The messages for the view.
struct RequestFoliateSegment {
  uint64_t request_id = 0;
  TtsSegmentMode mode = TtsSegmentMode::kFromCurrent;
  std::optional<TtsSegmentAnchor> anchor;
};
struct SynthesizeSentence {
  TtsSentence sentence;
};
struct PlayAudio {
  std::string sentence_id;
  std::string path;
};
struct HighlightSentence {
  std::string mark;
};
struct ClearHighlight {};
struct NavigateSection {
  uint64_t request_id = 0;
  TtsDirection direction = TtsDirection::kNext;
  TtsSectionEntry entry = TtsSectionEntry::kStart;
  uint32_t from_section_index = 0;
};
struct PauseAudio {};
struct ResumeAudio {};
struct ScheduleStopTimer {
  uint32_t seconds = 0;
};
struct CancelStopTimer {};
struct ResetAudio {};
struct PublishState {
  TtsSessionState state = TtsSessionState::kPreparing;
};
using TtsHostMessage =
    std::variant<RequestFoliateSegment, SynthesizeSentence, PlayAudio, HighlightSentence,
                 ClearHighlight, NavigateSection, PauseAudio, ResumeAudio, ScheduleStopTimer,
                 CancelStopTimer, ResetAudio, PublishState>;

struct TtsHostMessageEnvelope {
  // The session's revision when the message was made.
  uint64_t cursor_revision = 0;
  TtsHostMessage message;
};
using TtsMessages = std::vector<TtsHostMessageEnvelope>;

// The compact JSON array the view receives ("[]" for no messages), or the
// encoder's error.
Result<std::string> serialize_tts_host_messages(const TtsMessages& messages);

// The next value of a session counter: one more, except that 0 and the
// largest value go on at 1, so a counter is never 0.
uint64_t bump_tts_counter(uint64_t value);

// The stop timer lengths the view offers, in seconds.
bool is_tts_stop_timer_length(uint32_t seconds);

// The lower-case hex SHA-256 of a sentence's text.
std::string tts_sentence_text_hash(std::string_view text);

struct TtsQueuedSegment {
  std::vector<TtsSentence> sentences;
  std::optional<std::string> locator;
  std::optional<uint32_t> section_index;
};

class TtsSession;
struct TtsSessionStart;

class TtsSession {
 public:
  // A new session in "preparing" with its first two messages: the state and
  // the request for the first segment, anchored at the saved progress.
  static TtsSessionStart start(std::string session_id, uint64_t generation, std::string book_uuid,
                               const std::optional<BookTtsProgress>& progress);

  TtsMessages submit_segment(uint64_t request_id, std::vector<TtsSentence> sentences,
                             std::optional<uint32_t> section_index,
                             std::optional<std::string> locator);
  TtsMessages audio_ready(std::string_view sentence_id, std::string path);
  TtsMessages audio_started(std::string_view sentence_id);
  TtsMessages audio_completed(std::string_view sentence_id);
  TtsMessages audio_failed(std::string_view sentence_id);
  TtsMessages section_exhausted(uint64_t request_id, std::optional<uint32_t> section_index);
  TtsMessages book_exhausted(uint64_t request_id);
  TtsMessages navigate(TtsDirection direction, TtsNavigationUnit unit);
  TtsMessages read_from_current();
  TtsMessages restart_current_sentence();
  TtsMessages resume();
  TtsMessages set_stop_timer(std::optional<uint32_t> seconds);
  // Pause, stop and the stop timer's expiry, which their commands carry out.
  TtsMessages pause();
  TtsMessages stop();
  TtsMessages stop_timer_elapsed();

  // The progress to save when the current sentence starts; none for any
  // other id or a session without a book.
  std::optional<BookTtsProgress> progress_for_started(std::string_view sentence_id,
                                                      int64_t now) const;
  std::optional<TtsSegmentAnchor> current_anchor() const;
  void capture_resume_point();
  void clear_playback();

  const std::string& session_id() const { return session_id_; }
  const std::string& book_uuid() const { return book_uuid_; }
  uint64_t generation() const { return generation_; }
  TtsSessionState state() const { return state_; }
  uint64_t cursor_revision() const { return cursor_revision_; }
  uint64_t last_request_id() const { return last_request_id_; }
  uint64_t segment_sequence() const { return segment_sequence_; }
  size_t cursor() const { return cursor_; }
  const std::vector<TtsSentence>& sentences() const { return sentences_; }
  const std::optional<TtsQueuedSegment>& queued() const { return queued_; }
  const std::optional<TtsSegmentRequest>& pending_request() const { return pending_request_; }
  const std::map<std::string, std::string, std::less<>>& ready_audio() const {
    return ready_audio_;
  }
  const std::set<std::string, std::less<>>& requested() const { return requested_; }
  std::optional<uint32_t> section_index() const { return section_index_; }
  const std::optional<std::string>& locator() const { return locator_; }
  const std::optional<std::string>& resume_mark() const { return resume_mark_; }
  const std::optional<std::string>& resume_text_hash() const { return resume_text_hash_; }
  std::optional<uint32_t> stop_timer_seconds() const { return stop_timer_seconds_; }
  bool is_book_exhausted() const { return book_exhausted_; }
  bool resume_next_section() const { return resume_next_section_; }

 private:
  TtsSession() = default;

  void push(TtsMessages& out, TtsHostMessage message) const;
  void issue_request(TtsSegmentPurpose purpose, std::optional<uint32_t> from_section_index);
  void assign_ids(std::vector<TtsSentence>& sentences);
  void make_current(std::vector<TtsSentence> sentences, std::optional<uint32_t> section_index,
                    std::optional<std::string> locator);
  const TtsSentence* current_sentence() const;
  bool is_current(std::string_view sentence_id) const;
  // The current sentence, or the last one when the segment was read to its end.
  const TtsSentence* anchor_sentence() const;
  std::optional<TtsSegmentAnchor> resume_anchor() const;
  void prepare_current_sentence(TtsMessages& out);
  void request_synthesis(const TtsSentence& sentence, TtsMessages& out);
  void stop_transition(TtsMessages& out);
  TtsMessages finish();

  std::string session_id_;
  std::string book_uuid_;
  uint64_t generation_ = 0;
  std::vector<TtsSentence> sentences_;
  size_t cursor_ = 0;
  std::optional<uint32_t> section_index_;
  std::optional<std::string> locator_;
  std::optional<std::string> resume_mark_;
  std::optional<std::string> resume_text_hash_;
  std::optional<TtsQueuedSegment> queued_;
  std::optional<TtsSegmentRequest> pending_request_;
  std::map<std::string, std::string, std::less<>> ready_audio_;
  std::set<std::string, std::less<>> requested_;
  uint64_t cursor_revision_ = 1;
  uint64_t last_request_id_ = 1;
  uint64_t segment_sequence_ = 0;
  std::optional<uint32_t> stop_timer_seconds_;
  bool book_exhausted_ = false;
  bool resume_next_section_ = false;
  TtsSessionState state_ = TtsSessionState::kPreparing;
};

struct TtsSessionStart {
  TtsSession session;
  TtsMessages messages;
};

// The sessions by id; the commands guard it with a lock of its own.
using TtsSessionRegistry = std::map<std::string, TtsSession, std::less<>>;

// Puts `session` under its id and returns the session it replaced, if any.
std::optional<TtsSession> insert_tts_session(TtsSessionRegistry& registry, TtsSession session);

}  // namespace bq::tts
