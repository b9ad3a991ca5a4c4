/*
 * Drives the read-aloud session through whole event sequences and checks the ordered messages it
 * answers with, either as exact JSON or as a short trace of message kinds. Most cases build a
 * session with the local helpers, answer its pending segment request, then report audio as ready,
 * started and completed. The order matters, because starting the last sentence of a segment issues
 * the request whose id the next answer must carry. No audio, timer or database is involved: the
 * tests play the view's part by calling the session directly.
 */
#include "core/services/tts/session/tts_session.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace bq::tts {
namespace {

std::string json(const TtsMessages& messages) {
  auto text = serialize_tts_host_messages(messages);
  // The streamed error is evaluated only when the expectation fails, so `error()` is not called on
  // a successful result.
  EXPECT_TRUE(text) << text.error().display();
  // An encoding failure returns an empty string, which differs from "[]", so it cannot pass for a
  // session that had nothing to say.
  return text ? *text : std::string();
}

// The kinds of the messages, with the state for publish_state: enough to
// follow a walk without restating every field.
std::string kinds(const TtsMessages& messages) {
  std::string out;
  for (const auto& m : messages) {
    if (!out.empty()) out += ' ';
    // The branches must stay `if constexpr`: the lambda is instantiated once per message type, and
    // `v.sentence` or `v.path` would not compile for types without that member. A new message type
    // needs its own branch here, otherwise it leaves only a stray space in the trace.
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, RequestFoliateSegment>) out += "request";
          if constexpr (std::is_same_v<T, SynthesizeSentence>) out += "synth:" + v.sentence.mark;
          if constexpr (std::is_same_v<T, PlayAudio>) out += "play:" + v.path;
          if constexpr (std::is_same_v<T, HighlightSentence>) out += "highlight:" + v.mark;
          if constexpr (std::is_same_v<T, ClearHighlight>) out += "clear";
          if constexpr (std::is_same_v<T, NavigateSection>) out += "navigate";
          if constexpr (std::is_same_v<T, PauseAudio>) out += "pause";
          if constexpr (std::is_same_v<T, ResumeAudio>) out += "resume";
          if constexpr (std::is_same_v<T, ScheduleStopTimer>) out += "schedule";
          if constexpr (std::is_same_v<T, CancelStopTimer>) out += "cancel";
          if constexpr (std::is_same_v<T, ResetAudio>) out += "reset";
          if constexpr (std::is_same_v<T, PublishState>)
            out += std::string(tts_state_name(v.state));
        },
        m.message);
  }
  return out;
}

// The "intake-id" is a placeholder that the session overwrites with its own id, such as "7:1:1:0".
// The text is derived from the mark, so "c" gives "Text of c.", and the hash checks below rely on
// that exact wording.
std::vector<TtsSentence> segment(std::initializer_list<const char*> marks) {
  std::vector<TtsSentence> out;
  for (const char* mark : marks) {
    out.push_back({"intake-id", mark, std::string("Text of ") + mark + ".", std::nullopt});
  }
  return out;
}

// Generation 7 is the first number of the sentence ids expected below. The returned session still
// waits for the answer to request 1.
TtsSession started(std::optional<BookTtsProgress> progress = std::nullopt) {
  return TtsSession::start("s1", 7, "book-1", progress).session;
}

// A session reading the given segment, its first sentence synthesising.
TtsSession reading(std::initializer_list<const char*> marks, uint32_t section = 2) {
  // Answering request 1 consumes it, so a later answer needs a fresh id from `last_request_id()`.
  // The default section 2 and the locator "loc" reappear in the anchors and progress expected by
  // later tests.
  TtsSession s = started();
  s.submit_segment(1, segment(marks), section, "loc");
  return s;
}

// Returns a copy, so the id outlives a call that replaces or clears the sentences. It looks only
// in the current segment; a queued sentence has to be reached through `queued()`.
std::string id_of(const TtsSession& s, size_t n) { return s.sentences().at(n).id; }

TEST(TtsSession, StartRepliesStateAndFirstRequestExactly) {
  EXPECT_EQ(json(TtsSession::start("s", 1, "b", std::nullopt).messages),
            R"([{"cursor_revision":1,"kind":"publish_state","state":"preparing"},)"
            R"({"cursor_revision":1,"kind":"request_foliate_segment","request_id":1,)"
            R"("mode":"from_current","anchor":null}])");
  // This progress has a section and a mark but no locator. The anchor below therefore carries an
  // explicit null locator, and the saved text hash does not appear in it.
  BookTtsProgress progress{"b", 4, std::nullopt, "p3s2", std::string(64, 'a'), 10};
  auto start = TtsSession::start("s", 1, "b", progress);
  EXPECT_EQ(json({start.messages[1]}),
            R"([{"cursor_revision":1,"kind":"request_foliate_segment","request_id":1,)"
            R"("mode":"from_current","anchor":{"section_index":4,"locator":null,)"
            R"("sentence_mark":"p3s2"}}])");
  // The saved section is also kept on the request itself.
  EXPECT_EQ(start.session.pending_request()->from_section_index, 4u);
}

TEST(TtsSession, ReadsThreeSentencesToTheBookEnd) {
  TtsSession s = started();
  // Only "a" is synthesised at this point. "b" is asked for when "a" starts, and "c" when "b"
  // starts, so synthesis stays one sentence ahead of playback.
  const TtsMessages first = s.submit_segment(1, segment({"a", "b", "c"}), 0, "loc");
  EXPECT_EQ(json(first), R"([{"cursor_revision":1,"kind":"publish_state","state":"buffering"},)"
                         R"({"cursor_revision":1,"kind":"synthesize_sentence","sentence":)"
                         R"({"id":"7:1:1:0","mark":"a","text":"Text of a.","language":null}}])");
  std::string log;
  for (size_t n = 0; n < 3; ++n) {
    const std::string id = id_of(s, n);
    log += kinds(s.audio_ready(id, "/a/" + std::to_string(n))) + " | ";
    log += kinds(s.audio_started(id)) + " | ";
    // Starting "c", the last sentence, issues a request, and the book end must answer it before
    // "c" completes. That answer is silent because "c" is still being read, but it makes the
    // completion below yield "completed" instead of "buffering".
    if (n == 2) log += kinds(s.book_exhausted(s.last_request_id())) + " | ";
    log += kinds(s.audio_completed(id)) + "\n";
  }
  EXPECT_EQ(log,
            "play:/a/0 | highlight:a playing synth:b | buffering\n"
            "play:/a/1 | highlight:b playing synth:c | buffering\n"
            "play:/a/2 | highlight:c playing request |  | reset clear completed\n");
  EXPECT_EQ(s.state(), TtsSessionState::kCompleted);
}

TEST(TtsSession, SentenceIdsCountGenerationRevisionSegmentAndPosition) {
  TtsSession s = started();
  // Two restarts before any segment has arrived move both the revision and the request id from 1
  // to 3, so the answer below must name request 3.
  s.read_from_current();
  s.read_from_current();  // revision 3, pending request 3
  s.submit_segment(3, segment({"m"}), 0, std::nullopt);
  // Single-sentence segments: each start of the last sentence asks for the
  // next one, whose answer is queued and made current on completion.
  for (int k = 2; k <= 12; ++k) {
    const std::string current = id_of(s, 0);
    s.audio_started(current);
    // The first segment has sequence 1 and the loop submits eleven more, so the last one has
    // sequence 12. With generation 7 and revision 3, its two sentences become "7:3:12:0" and
    // "7:3:12:1". It is the only one with two sentences, so that the position part is seen to
    // count up.
    s.submit_segment(s.last_request_id(), k < 12 ? segment({"m"}) : segment({"x", "y"}), 0,
                     std::nullopt);
    s.audio_completed(current);
  }
  ASSERT_EQ(s.sentences().size(), 2u);
  EXPECT_EQ(id_of(s, 0), "7:3:12:0");
  EXPECT_EQ(id_of(s, 1), "7:3:12:1");
}

TEST(TtsSession, CountersNeverReachZero) {
  // The largest value is the case that plain addition would wrap to 0.
  const std::vector<std::pair<uint64_t, uint64_t>> cases = {
      {0, 1}, {1, 2}, {41, 42}, {std::numeric_limits<uint64_t>::max(), 1}};
  for (auto [from, to] : cases) EXPECT_EQ(bump_tts_counter(from), to) << from;
}

TEST(TtsSession, StaleEventsChangeNothing) {
  TtsSession s = reading({"a", "b"});
  const std::string old_id = id_of(s, 0);
  EXPECT_EQ(json(s.submit_segment(99, segment({"z"}), 0, std::nullopt)), "[]");
  // Reading again raises the revision, and the revision is part of the sentence id. The same marks
  // in the same section therefore get new ids, which is how late audio reports for the old ones
  // are recognised.
  s.read_from_current();
  s.submit_segment(s.last_request_id(), segment({"a", "b"}), 2, std::nullopt);
  const uint64_t revision = s.cursor_revision();
  const std::string now_id = id_of(s, 0);
  ASSERT_NE(old_id, now_id);
  // The six events run in order while the list is built, before the first expectation in the loop
  // body. The state checks after the loop thus cover their combined effect.
  for (auto messages :
       {s.audio_ready(old_id, "/old"), s.audio_started(old_id), s.audio_completed(old_id),
        s.audio_failed(old_id), s.section_exhausted(1, 2), s.book_exhausted(1)}) {
    EXPECT_EQ(json(messages), "[]");
  }
  EXPECT_EQ(s.state(), TtsSessionState::kBuffering);
  EXPECT_EQ(s.cursor_revision(), revision);
  EXPECT_TRUE(s.ready_audio().empty());
  EXPECT_EQ(s.cursor(), 0u);
}

TEST(TtsSession, FirstReportedAudioPathStays) {
  TtsSession s = reading({"a"});
  EXPECT_EQ(kinds(s.audio_ready(id_of(s, 0), "/first")), "play:/first");
  // A repeated report is silent even with a different path, so the sentence is not played twice.
  EXPECT_EQ(json(s.audio_ready(id_of(s, 0), "/second")), "[]");
  EXPECT_EQ(s.ready_audio().at(id_of(s, 0)), "/first");
}

TEST(TtsSession, QueuedAudioPlaysAtOnceWhenItsSegmentBecomesCurrent) {
  TtsSession s = reading({"a"});
  const std::string a = id_of(s, 0);
  s.audio_ready(a, "/a");
  EXPECT_EQ(kinds(s.audio_started(a)), "highlight:a playing request");
  // The answer arrives while "a" is still playing, so the segment is queued and only its first
  // sentence is synthesised; "r" is not requested yet.
  EXPECT_EQ(kinds(s.submit_segment(s.last_request_id(), segment({"q", "r"}), 3, "loc3")),
            "synth:q");
  const std::string q = s.queued()->sentences[0].id;
  // Audio for a queued sentence is stored without a message. Once "a" completes, the stored path
  // is played straight away, without waiting for another `audio_ready`.
  EXPECT_EQ(json(s.audio_ready(q, "/q")), "[]");
  EXPECT_EQ(kinds(s.audio_completed(a)), "buffering play:/q");
  EXPECT_EQ(s.section_index(), 3u);
  EXPECT_EQ(s.locator(), "loc3");
}

TEST(TtsSession, StartResumesAtTheSavedMarkOrTextHash) {
  struct Case {
    const char* name;
    std::optional<std::string> mark;
    std::optional<std::string> hash;
    const char* first;
  };
  // The hash points at "c" while the first case's mark points at "b", so that case shows the mark
  // winning when the two disagree. The hash decides only when the mark is not found, and with
  // neither found reading begins at the first sentence.
  const std::string hash_of_c = tts_sentence_text_hash("Text of c.");
  const std::vector<Case> cases = {
      {"mark", "b", hash_of_c, "b"},
      {"gone mark, matching hash", "gone", hash_of_c, "c"},
      {"neither", "gone", std::string(64, '0'), "a"},
  };
  for (const Case& c : cases) {
    TtsSession s = started(BookTtsProgress{"book-1", 1, "loc", c.mark, c.hash, 5});
    s.submit_segment(1, segment({"a", "b", "c", "d"}), 1, std::nullopt);
    EXPECT_EQ(s.sentences().at(0).mark, c.first) << c.name;
    // Sentences before the resume point are dropped before ids are assigned. Resuming at "b"
    // therefore makes "b" position 0, not 1.
    EXPECT_EQ(id_of(s, 0), "7:1:1:0") << c.name;
    // The resume mark is used up by the first answer, even when it matched nothing, so it cannot
    // affect a later segment.
    EXPECT_FALSE(s.resume_mark()) << c.name;
  }
}

TEST(TtsSession, EmptyAnswersAskForTheNextSegment) {
  TtsSession empty_start = started();
  EXPECT_EQ(json(empty_start.submit_segment(1, {}, 0, std::nullopt)),
            R"([{"cursor_revision":1,"kind":"publish_state","state":"advancing"},)"
            R"({"cursor_revision":1,"kind":"request_foliate_segment","request_id":2,)"
            R"("mode":"next","anchor":null}])");

  TtsSession s = reading({"a"});
  s.audio_started(id_of(s, 0));
  // No state is published here, unlike in the empty start above, because "a" is still being read
  // while the session looks further ahead.
  EXPECT_EQ(kinds(s.submit_segment(s.last_request_id(), {}, 3, std::nullopt)), "request");
  EXPECT_EQ(json(s.book_exhausted(s.last_request_id())), "[]");
  EXPECT_TRUE(s.is_book_exhausted());
}

TEST(TtsSession, SectionExhaustionIsAnsweredOncePerSection) {
  TtsSession s = reading({"a"});
  s.audio_started(id_of(s, 0));
  const uint64_t request = s.last_request_id();
  // Without a reported section the request's own one is used, here 2 from the current segment.
  // This marks section 2 as answered, so naming it explicitly next gives nothing, while section 3
  // moves the search on under the same request id.
  EXPECT_EQ(json(s.section_exhausted(request, std::nullopt)),
            R"([{"cursor_revision":1,"kind":"navigate_section","request_id":)" +
                std::to_string(request) +
                R"(,"direction":"next","entry":"start","from_section_index":2}])");
  EXPECT_EQ(json(s.section_exhausted(request, 2)), "[]");
  EXPECT_EQ(kinds(s.section_exhausted(request, 3)), "navigate");
  EXPECT_EQ(s.pending_request()->from_section_index, 3u);
}

TEST(TtsSession, NavigationExhaustionEntersTheAdjacentSectionAtTheRightEnd) {
  struct Case {
    TtsDirection direction;
    TtsNavigationUnit unit;
    const char* want;
  };
  // Only going back by segment enters at the end, because the segment just before the current one
  // is the last of the previous section. Going back by section starts that section from its
  // beginning.
  const std::vector<Case> cases = {
      {TtsDirection::kPrevious, TtsNavigationUnit::kSegment,
       R"("direction":"previous","entry":"end")"},
      {TtsDirection::kNext, TtsNavigationUnit::kSegment, R"("direction":"next","entry":"start")"},
      {TtsDirection::kPrevious, TtsNavigationUnit::kSection,
       R"("direction":"previous","entry":"start")"},
  };
  for (const Case& c : cases) {
    TtsSession s = reading({"a", "b"}, 5);
    s.audio_started(id_of(s, 0));
    const std::string nav = kinds(s.navigate(c.direction, c.unit));
    EXPECT_EQ(nav, c.unit == TtsNavigationUnit::kSegment ? "pause advancing request"
                                                         : "pause advancing navigate");
    const uint64_t request = s.last_request_id();
    // The section answer already counts section 5 as seen; the segment answer
    // reports it empty through the submission.
    const TtsMessages reply = c.unit == TtsNavigationUnit::kSegment
                                  ? s.submit_segment(request, {}, 5, std::nullopt)
                                  : s.section_exhausted(request, 4);
    const std::string text = json(reply);
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
    EXPECT_EQ(s.state(), TtsSessionState::kAdvancing);
  }
}

TEST(TtsSession, NavigationAnswerReplacesTheSegmentAndBookEndRestoresThePriorState) {
  TtsSession s = reading({"a", "b"}, 5);
  s.audio_ready(id_of(s, 0), "/a");
  s.audio_started(id_of(s, 0));
  s.navigate(TtsDirection::kNext, TtsNavigationUnit::kSegment);
  // A second navigation is ignored while the first one awaits its answer.
  EXPECT_EQ(json(s.navigate(TtsDirection::kNext, TtsNavigationUnit::kSegment)), "[]");
  EXPECT_EQ(kinds(s.submit_segment(s.last_request_id(), segment({"n"}), 6, std::nullopt)),
            "reset clear buffering synth:n");
  // The navigation and its answer together raise the revision by one. The new segment is the
  // second one, hence revision 2 and sequence 2 in the id.
  EXPECT_EQ(s.cursor_revision(), 2u);
  EXPECT_EQ(id_of(s, 0), "7:2:2:0");

  TtsSession t = reading({"a", "b"}, 5);
  t.audio_started(id_of(t, 0));
  t.navigate(TtsDirection::kNext, TtsNavigationUnit::kSection);
  // Navigation had paused the audio without discarding the segment, so reaching the book end can
  // restore the playing state and resume the same sentence.
  EXPECT_EQ(kinds(t.book_exhausted(t.last_request_id())), "playing resume");
  EXPECT_EQ(t.state(), TtsSessionState::kPlaying);
  EXPECT_EQ(t.sentences().size(), 2u);
}

TEST(TtsSession, PauseKeepsTheSentenceAndResumesThere) {
  TtsSession s = reading({"a", "b"});
  s.audio_started(id_of(s, 0));
  s.audio_completed(id_of(s, 0));
  s.audio_started(id_of(s, 1));
  // The copy is taken while "b" is playing, so both kinds of pause can be tried from the same
  // point.
  TtsSession at_end = s;

  EXPECT_EQ(kinds(s.pause()), "reset clear paused");
  EXPECT_EQ(s.cursor_revision(), 2u);
  EXPECT_EQ(s.resume_mark(), "b");
  EXPECT_EQ(s.resume_text_hash(), tts_sentence_text_hash("Text of b."));
  EXPECT_TRUE(s.sentences().empty());
  // The request id is 3 because the start used 1 and the start of the last sentence, "b", used 2.
  // The anchor comes from the captured resume point, since the pause has emptied the sentences.
  EXPECT_EQ(json(s.resume()),
            R"([{"cursor_revision":2,"kind":"publish_state","state":"preparing"},)"
            R"({"cursor_revision":2,"kind":"request_foliate_segment","request_id":3,)"
            R"("mode":"from_current","anchor":{"section_index":2,"locator":"loc",)"
            R"("sentence_mark":"b"}}])");
  EXPECT_EQ(json(s.resume()), "[]");

  // Paused once the segment's last sentence has completed: resuming moves on.
  at_end.audio_completed(id_of(at_end, 1));
  // "b" has completed but the next segment has not arrived, so the session is buffering with its
  // cursor past the last sentence. Resuming at "b" would read it twice, which is why the pause
  // records that reading goes on with the next segment.
  EXPECT_EQ(at_end.state(), TtsSessionState::kBuffering);
  EXPECT_EQ(kinds(at_end.pause()), "reset clear paused");
  EXPECT_TRUE(at_end.resume_next_section());
  const std::string resumed = json(at_end.resume());
  EXPECT_NE(resumed.find(R"("mode":"next")"), std::string::npos) << resumed;
  EXPECT_FALSE(at_end.resume_mark());
  EXPECT_FALSE(at_end.resume_next_section());
}

TEST(TtsSession, PauseOnlyWhileReading) {
  // The unary plus turns the lambdas into plain function pointers, giving the list one common
  // type. They produce a preparing, a paused and a stopped session.
  for (auto make : {+[] { return started(); },
                    +[] {
                      TtsSession s = reading({"a"});
                      s.pause();
                      return s;
                    },
                    +[] {
                      TtsSession s = reading({"a"});
                      s.stop();
                      return s;
                    }}) {
    TtsSession s = make();
    const uint64_t revision = s.cursor_revision();
    EXPECT_EQ(json(s.pause()), "[]");
    EXPECT_EQ(s.cursor_revision(), revision);
  }
}

TEST(TtsSession, StopTimerTakesOnlyTheOfferedLengths) {
  TtsSession s = started();
  EXPECT_EQ(json(s.set_stop_timer(std::nullopt)),
            R"([{"cursor_revision":1,"kind":"cancel_stop_timer"}])");
  EXPECT_EQ(json(s.set_stop_timer(600)),
            R"([{"cursor_revision":1,"kind":"schedule_stop_timer","seconds":600}])");
  // A refused length leaves the earlier 600 seconds in force instead of cancelling the timer.
  for (uint32_t bad : {0u, 120u, 301u}) {
    EXPECT_EQ(json(s.set_stop_timer(bad)), "[]");
    EXPECT_EQ(s.stop_timer_seconds(), 600u);
  }
  EXPECT_EQ(kinds(s.stop_timer_elapsed()), "reset clear cancel stopped");
  EXPECT_EQ(s.cursor_revision(), 2u);
  EXPECT_EQ(json(s.stop_timer_elapsed()), "[]");
  // A stopped session is not final: reading from the current place starts it again with a new
  // request.
  EXPECT_EQ(kinds(s.read_from_current()), "reset clear preparing request");
}

TEST(TtsSession, AudioFailureFailsOnlyForTheCurrentSentence) {
  TtsSession s = reading({"a", "b"});
  s.audio_started(id_of(s, 0));
  const std::string b = id_of(s, 1);
  ASSERT_TRUE(s.requested().contains(b));
  // "b" was requested ahead of time, so its failure does not interrupt "a". It is only taken out
  // of the requested set.
  EXPECT_EQ(json(s.audio_failed(b)), "[]");
  EXPECT_FALSE(s.requested().contains(b));
  EXPECT_EQ(kinds(s.audio_failed(id_of(s, 0))), "reset clear failed");
  EXPECT_EQ(s.cursor_revision(), 2u);
  EXPECT_TRUE(s.sentences().empty());
}

TEST(TtsSession, RestartAsksForTheSameSentenceAgain) {
  TtsSession s = reading({"a", "b"});
  // Nothing is restarted while the first sentence is still buffering and has not begun to play.
  EXPECT_EQ(json(s.restart_current_sentence()), "[]");
  s.audio_completed(id_of(s, 0));
  s.audio_started(id_of(s, 1));
  const TtsMessages restart = s.restart_current_sentence();
  EXPECT_EQ(kinds(restart), "reset clear preparing request");
  EXPECT_NE(json(restart).find(R"("sentence_mark":"b")"), std::string::npos);
  // The view may answer with the whole segment again; the captured mark trims it so that "b" comes
  // first.
  s.submit_segment(s.last_request_id(), segment({"a", "b"}), 2, std::nullopt);
  EXPECT_EQ(s.sentences().at(0).mark, "b");
}

TEST(TtsSession, ProgressForTheStartedSentence) {
  TtsSession s = reading({"a", "b"});
  auto progress = s.progress_for_started(id_of(s, 0), 1234);
  ASSERT_TRUE(progress);
  EXPECT_EQ(*progress,
            (BookTtsProgress{"book-1", 2, "loc", "a", tts_sentence_text_hash("Text of a."), 1234}));
  EXPECT_EQ(progress->sentence_text_hash->size(), 64u);
  // "b" belongs to the segment but is not the current sentence, so it gives no progress to save.
  EXPECT_FALSE(s.progress_for_started(id_of(s, 1), 1234));
  TtsSession bookless = TtsSession::start("s", 1, "", std::nullopt).session;
  bookless.submit_segment(1, segment({"a"}), 0, std::nullopt);
  EXPECT_FALSE(bookless.progress_for_started(bookless.sentences()[0].id, 1));
}

TEST(TtsSession, InsertReplacesTheSessionOfTheSameId) {
  TtsSessionRegistry registry;
  EXPECT_FALSE(insert_tts_session(registry, TtsSession::start("x", 1, "a", std::nullopt).session));
  auto replaced =
      insert_tts_session(registry, TtsSession::start("x", 2, "b", std::nullopt).session);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->book_uuid(), "a");
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.at("x").book_uuid(), "b");
}

TEST(TtsSession, SerializerEscapesAndRefusesInvalidText) {
  // The mark holds a quote, a backslash and a real newline. The expected raw string shows their
  // escaped two-character forms.
  TtsMessages messages = {{5, HighlightSentence{"q\"\\\n"}}};
  EXPECT_EQ(json(messages),
            R"([{"cursor_revision":5,"kind":"highlight_sentence","mark":"q\"\\\n"}])");
  // A lone 0xFF byte is not valid UTF-8, so encoding returns an error. The serializer is called
  // directly because the `json` helper would count that error as a test failure.
  messages[0].message = HighlightSentence{"\xff"};
  EXPECT_FALSE(serialize_tts_host_messages(messages));
}

}  // namespace
}  // namespace bq::tts
