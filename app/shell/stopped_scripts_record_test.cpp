#include "app/shell/stopped_scripts_record.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace bq::app::shell {
namespace {

TEST(StoppedScriptsRecordTest, TheRecordKeptAtTheStopIsTakenOnceByItsBook) {
  StoppedScriptsRecord record;
  const std::string kept = R"({"book":"a.epub","loading":2,"shown":1,"scripted":[1]})";
  EXPECT_EQ(record.answer(R"({"keep":)" + kept + "}"), "null");
  EXPECT_EQ(record.answer(R"({"take":"a.epub"})"), "null") << "nothing was stopped";
  record.stopped(StopCause::kHeld);
  // What the book opened again keeps after the stop is not what was stopped.
  record.answer(R"({"keep":{"book":"a.epub","loading":0,"shown":null,"scripted":[]}})");
  EXPECT_EQ(nlohmann::json::parse(record.answer(R"({"take":"a.epub"})")),
            nlohmann::json::parse(kept));
  EXPECT_EQ(record.answer(R"({"take":"a.epub"})"), "null") << "taken once";
}

TEST(StoppedScriptsRecordTest, AnotherBookOrABookOpenedAfreshTakesNothing) {
  for (bool afresh : {false, true}) {
    StoppedScriptsRecord record;
    record.answer(R"({"keep":{"book":"a.epub","loading":3}})");
    record.stopped(StopCause::kHeld);
    if (afresh) record.opened_afresh();
    EXPECT_EQ(record.answer(afresh ? R"({"take":"a.epub"})" : R"({"take":"b.epub"})"), "null");
    EXPECT_EQ(record.answer(R"({"take":"a.epub"})"), "null") << "forgotten once asked for";
  }
}

TEST(StoppedScriptsRecordTest, ABusyStopDoesNotNameASectionItsScriptsHeldUpLoading) {
  // A chapter spinning with pauses keeps the process busy while the next
  // one, laid out ahead, still loads: the spinning one is named, not the
  // one its scripts hold up. A page that stopped answering, or a busy one
  // with no section loaded with scripts, names the one loading.
  // [cause, record at the stop, record taken]
  const std::tuple<StopCause, const char*, const char*> cases[] = {
      {StopCause::kBusy, R"({"book":"b","loading":2,"shown":1,"scripted":[1]})",
       R"({"book":"b","loading":null,"shown":1,"scripted":[1]})"},
      {StopCause::kHeld, R"({"book":"b","loading":2,"shown":1,"scripted":[1]})",
       R"({"book":"b","loading":2,"shown":1,"scripted":[1]})"},
      {StopCause::kBusy, R"({"book":"b","loading":2,"shown":1,"scripted":[]})",
       R"({"book":"b","loading":2,"shown":1,"scripted":[]})"},
  };
  for (const auto& [cause, at_stop, taken] : cases) {
    StoppedScriptsRecord record;
    record.answer(std::string(R"({"keep":)") + at_stop + "}");
    record.stopped(cause);
    EXPECT_EQ(nlohmann::json::parse(record.answer(R"({"take":"b"})")), nlohmann::json::parse(taken))
        << at_stop;
  }
  StoppedScriptsRecord none;
  none.stopped(StopCause::kBusy);
  EXPECT_EQ(none.answer(R"({"take":"b"})"), "null") << "nothing was kept";
}

TEST(StoppedScriptsRecordTest, AStopForWhatABookTookNamesTheSectionBeingPrepared) {
  // The surface names the section loading, else the one shown with
  // scripts, else the last loaded with scripts, else the one shown: after a
  // book held the page by itself, that is the section being prepared, else
  // the one shown, whatever scripts ran before.
  // [record at the stop, record taken]
  const std::pair<const char*, const char*> cases[] = {
      {R"({"book":"b","loading":null,"shown":null,"scripted":[],"preparing":0})",
       R"({"book":"b","loading":0,"shown":null,"scripted":[],"preparing":0})"},
      {R"({"book":"b","loading":null,"shown":1,"scripted":[1,2],"preparing":2})",
       R"({"book":"b","loading":2,"shown":1,"scripted":[],"preparing":2})"},
      {R"({"book":"b","loading":null,"shown":3,"scripted":[4]})",
       R"({"book":"b","loading":null,"shown":3,"scripted":[]})"},
  };
  for (const auto& [at_stop, taken] : cases) {
    StoppedScriptsRecord record;
    record.answer(std::string(R"({"keep":)") + at_stop + "}");
    record.stopped(StopCause::kLayout);
    EXPECT_EQ(nlohmann::json::parse(record.answer(R"({"take":"b"})")), nlohmann::json::parse(taken))
        << at_stop;
  }
}

TEST(StoppedScriptsRecordTest, KeepsOnlyWhatARecordHolds) {
  // [record sent, record kept ("" for none)]
  const std::pair<const char*, const char*> cases[] = {
      {R"({"book":"a","loading":null,"shown":4})",
       R"({"book":"a","loading":null,"shown":4,"scripted":[]})"},
      {R"({"book":"a","loading":-1,"shown":"x","scripted":[1,-2,"3",2.5,4],"more":1})",
       R"({"book":"a","loading":null,"shown":null,"scripted":[1,4]})"},
      {R"({"book":"a","scripted":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]})",
       R"({"book":"a","loading":null,"shown":null,"scripted":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]})"},
      {R"({"book":"a","shown":2,"preparing":3})",
       R"({"book":"a","loading":null,"shown":2,"scripted":[],"preparing":3})"},
      {R"({"book":"a","preparing":-3})", R"({"book":"a","loading":null,"shown":null,"scripted":[]})"},
      {R"({"book":7,"loading":1})", ""},
      {R"(["a",1])", ""},
  };
  for (const auto& [sent, kept] : cases) {
    const auto record = scripts_record_of(nlohmann::json::parse(sent));
    if (*kept == '\0')
      EXPECT_FALSE(record) << sent;
    else
      EXPECT_EQ(record, nlohmann::json::parse(kept)) << sent;
  }
  EXPECT_FALSE(scripts_record_of({{"book", std::string(5000, 'a')}})) << "a name past its bound";
  StoppedScriptsRecord record;
  for (const char* message : {"{not json", "[]", R"({"take":1})", R"({"keep":"x"})"})
    EXPECT_EQ(record.answer(message), "null") << message;
}

}  // namespace
}  // namespace bq::app::shell
