/*
 * Pins the exact JSON of the AI stream events: key order, which absent values become null and
 * which lose their key. One test goes through the emitter and a headless handle that gathers
 * events until `take_events` hands them over; the other fills a record by hand and serialises it
 * directly. Whole strings are compared, so a renamed or reordered member fails here.
 */
#include "app/state/ai_action_stream_event.h"

#include <gtest/gtest.h>

#include "app/ipc/headless_app_handle.h"

namespace bq::app {
namespace {

TEST(AiActionStreamEventTest, DeltaEventsWriteEveryMemberButThePresentationPayload) {
  HeadlessAppHandle app(std::filesystem::temp_directory_path() / "bq_ai_stream_unused");
  emit_ai_stream_delta(app, "s-1", "Hel");
  emit_ai_stream_delta(app, "s-1", "");  // an empty chunk still makes an event
  auto events = app.take_events();
  // An ASSERT, because the lines below index both events and would read past the end if one were
  // missing.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "ai_action_stream");
  EXPECT_EQ(
      events[0].payload.dump(),
      R"({"stream_id":"s-1","phase":"delta","status":null,"delta_text":"Hel",)"
      R"("full_text":null,"error_text":null,"error_code":null,"expanded_prompt":null,"answer_mode":null,)"
      R"("research_progress":null,"research":null})");
  // The empty chunk stays an empty string and does not turn into null.
  EXPECT_EQ(events[1].payload["delta_text"], "");
}

TEST(AiActionStreamEventTest, ResearchMembersKeepTheirOrderAndOptionalKeys) {
  AiActionStreamEvent event;
  event.stream_id = "s";
  event.phase = "research";
  event.presentation_payload_json = "{}";
  // The empty optional before `true` leaves no key: the expected text goes from `evidence_count`
  // straight to `can_stop`.
  event.research_progress =
      AiResearchProgress{"book_research", "searching_text", "k", 1, 2, 3, std::nullopt, true};
  AiResearchSummary summary;
  summary.status = "completed";
  // The `{}` is a default navigation target, still written as a full object of nulls and zeros.
  summary.sources.push_back(
      AiResearchSource{"src", std::nullopt, 1, 2, "c.xhtml", std::nullopt, {}, "quote", "hash"});
  summary.fallback_reason = "no_evidence";
  event.research = summary;
  EXPECT_EQ(
      json::write(event),
      R"({"stream_id":"s","phase":"research","status":null,"delta_text":null,"full_text":null,)"
      R"("error_text":null,"error_code":null,"expanded_prompt":null,"answer_mode":null,"research_progress":)"
      R"({"answer_mode":"book_research","phase":"searching_text","message_key":"k","round":1,)"
      R"("tool_call_count":2,"evidence_count":3,"can_stop":true},"research":{"status":)"
      R"("completed","tool_call_count":0,"research_round_count":0,"sources":[{"source_id":)"
      R"("src","chapter_label":null,"section_index":1,"chunk_index":2,"href":"c.xhtml",)"
      R"("locator_json":null,"navigation_target":{"locator_json":null,"fallback_href":null,)"
      R"("fallback_section_index":0,"fallback_chunk_index":0},"quote":"quote","content_hash":)"
      R"("hash"}],"fallback_reason":"no_evidence","limitations":[]},)"
      R"("presentation_payload_json":"{}"})");
}

}  // namespace
}  // namespace bq::app
