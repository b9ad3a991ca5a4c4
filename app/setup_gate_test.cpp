#include "app/setup_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bq::app {
namespace {

// A dispatch that knows one command, "echo", answering with its payload.
struct Commands {
  std::vector<std::string> dispatched;
  bool operator()(InvokeRequest request) {
    dispatched.push_back(request.command);
    if (request.command != "echo") return false;
    request.reply(InvokeReply{true, request.payload.dump()});
    return true;
  }
};

struct Answer {
  bool given = false;
  InvokeReply reply;
};

InvokeRequest request_to(const std::string& command, int value, Answer& answer) {
  InvokeRequest request;
  request.command = command;
  request.payload = {{"value", value}};
  request.reply = [&answer](InvokeReply reply) {
    answer.given = true;
    answer.reply = std::move(reply);
  };
  return request;
}

// A command sent before the set-up has finished gets, once it has, the
// answer the same command gets after it; none reaches its command before.
TEST(SetupGate, ACommandBeforeTheSetUpWaitsAndGetsTheSameAnswerAsOneAfter) {
  struct Case {
    std::string command;
    bool ok;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"echo", true, R"({"value":7})"},
      {"missing", false, R"({"code":"command_not_found","message":"Command missing not found"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Commands commands;
    SetupGate gate([&commands](InvokeRequest r) { return commands(std::move(r)); });
    Answer early;
    EXPECT_TRUE(gate.dispatch(request_to(c.command, 7, early)));
    EXPECT_FALSE(early.given);
    EXPECT_TRUE(commands.dispatched.empty());

    gate.finish({});
    ASSERT_TRUE(early.given);
    EXPECT_EQ(early.reply.ok, c.ok);
    EXPECT_EQ(early.reply.json, c.json);

    // After the set-up the shell answers an unknown command itself.
    Answer late;
    const bool taken = gate.dispatch(request_to(c.command, 7, late));
    EXPECT_EQ(taken, c.ok);
    if (taken) {
      EXPECT_EQ(late.reply.json, early.reply.json);
    }
  }
}

TEST(SetupGate, HeldCommandsAndWorkGoInTheOrderTheyCame) {
  Commands commands;
  std::vector<std::string> order;
  SetupGate gate([&](InvokeRequest r) {
    order.push_back(r.command);
    return commands(std::move(r));
  });
  Answer a, b;
  gate.dispatch(request_to("echo", 1, a));
  gate.when_ready([&] { order.push_back("work"); });
  gate.dispatch(request_to("echo", 2, b));
  EXPECT_TRUE(order.empty());
  gate.finish({});
  EXPECT_EQ(order, (std::vector<std::string>{"echo", "echo", "work"}));
  EXPECT_EQ(a.reply.json, R"({"value":1})");
  EXPECT_EQ(b.reply.json, R"({"value":2})");
  gate.when_ready([&] { order.push_back("later"); });
  EXPECT_EQ(order.back(), "later");
}

// A failed set-up answers every command with its failure, before and
// after, and runs none of them nor the work that waited for it.
TEST(SetupGate, AFailedSetUpAnswersEveryCommandWithItsFailure) {
  Commands commands;
  SetupGate gate([&commands](InvokeRequest r) { return commands(std::move(r)); });
  bool worked = false;
  Answer early, late;
  gate.dispatch(request_to("echo", 1, early));
  gate.when_ready([&] { worked = true; });
  gate.finish(fail("open database /x/data.db: disk I/O error"));
  EXPECT_TRUE(gate.dispatch(request_to("echo", 2, late)));
  gate.when_ready([&] { worked = true; });
  for (const Answer* answer : {&early, &late}) {
    ASSERT_TRUE(answer->given);
    EXPECT_FALSE(answer->reply.ok);
    EXPECT_NE(answer->reply.json.find("disk I/O error"), std::string::npos) << answer->reply.json;
  }
  EXPECT_TRUE(commands.dispatched.empty());
  EXPECT_FALSE(worked);
}

// A failure the user can mend (the disk full) is answered as any failure,
// but the next command starts the set-up again and waits for it, once for
// the commands that come while it runs; the work waiting runs, once, when
// a later set-up succeeds.
TEST(SetupGate, AMendableFailureIsTriedAgainAtTheNextCommand) {
  Commands commands;
  SetupGate gate([&commands](InvokeRequest r) { return commands(std::move(r)); });
  int started = 0;
  const auto again = [&started] { ++started; };
  int worked = 0;
  Answer first, second, third, fourth;
  gate.dispatch(request_to("echo", 1, first));
  gate.when_ready([&] { ++worked; });
  gate.finish_for_now(Error("disk_full", "no room"), again);
  ASSERT_TRUE(first.given);
  EXPECT_NE(first.reply.json.find("disk_full"), std::string::npos) << first.reply.json;
  gate.when_ready([&] { ++worked; });
  EXPECT_EQ(started, 0);

  gate.dispatch(request_to("echo", 2, second));
  gate.dispatch(request_to("echo", 3, third));
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(second.given);
  EXPECT_FALSE(third.given);
  gate.finish_for_now(Error("disk_full", "no room"), again);
  EXPECT_TRUE(second.given && !second.reply.ok);
  EXPECT_TRUE(third.given && !third.reply.ok);

  gate.dispatch(request_to("echo", 4, fourth));
  EXPECT_EQ(started, 2);
  gate.finish({});
  ASSERT_TRUE(fourth.given);
  EXPECT_TRUE(fourth.reply.ok);
  EXPECT_EQ(fourth.reply.json, R"({"value":4})");
  EXPECT_EQ(commands.dispatched, std::vector<std::string>{"echo"});
  EXPECT_EQ(worked, 2);
  gate.when_ready([&] { ++worked; });
  EXPECT_EQ(worked, 3);
}

}  // namespace
}  // namespace bq::app
