/*
 * Exercises the start, readiness check and stop of a child server, using short shell scripts in
 * place of real servers. shell() wraps a script as a command, ServerProcess::start runs it under
 * one kind of readiness, and the tests then look at the port, the error text or the processes left
 * over. alive() reads the process state from /proc, so the stop test can judge processes that are
 * not its own children. The last two tests run programs to their end, one of them openssl on
 * certificates from make_local_ca.
 */
#include "testing/sync/server_process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/utils/files.h"
#include "testing/sync/local_ca.h"

namespace bq::sync::testing {
namespace {

// The whole script travels as one argument after -c, so quotes and variables inside it are read by
// sh alone. The program holds no slash and is therefore found on PATH.
ServerCommand shell(std::string script) {
  ServerCommand command;
  command.program = "sh";
  command.arguments = {"-c", std::move(script)};
  return command;
}

// Running or asleep; a zombie (whose parent has not reaped it yet) is not alive.
bool alive(pid_t pid) {
  // The entry is gone once a process has been reaped; the read then fails and the process counts
  // as dead.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The name in parentheses may hold spaces or a ')' itself, so the last ')' marks its end. In "12
  // (sh) S 1" it is at index 6 and the state letter at 6 + 2 = 8.
  auto end_of_name = line.rfind(')');
  return end_of_name != std::string::npos && end_of_name + 2 < line.size() &&
         line[end_of_name + 2] != 'Z' && line[end_of_name + 2] != 'X';
}

TEST(ServerProcessTest, WaitsForTheListeningLineAndTakesItsPort) {
  // The line comes late and after other output, as a real server's does.
  ServerCommand command =
      shell("echo starting; sleep 0.2; echo \"listening $WANTED\"; exec sleep 30");
  // The port reaches the script only through this variable, so the test also shows that the added
  // environment arrives in the child.
  command.environment = {{"WANTED", "4321"}};
  auto started = ServerProcess::start(command, WaitForListeningLine{});
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ((*started)->port(), 4321);
  EXPECT_EQ((*started)->url("/x"), "http://127.0.0.1:4321/x");
  // The script ends in exec, so sleep keeps the shell's pid and the process is still there after
  // the line was printed.
  EXPECT_TRUE((*started)->running());
}

TEST(ServerProcessTest, ReportsAServerThatIsNeverReadyWithItsErrorOutput) {
  struct Case {
    std::string name;
    std::string script;
    std::string expected;
    std::string error_output;
  };
  // The first script ends well within the 300 ms and must be reported by its exit status; the
  // second outlives them and must be reported as a timeout. Both must carry what was written to
  // standard error.
  const std::vector<Case> cases = {
      {"exits early", "echo 'bad config line 3' >&2; exit 4", "exited with status 4",
       "bad config line 3"},
      {"never ready", "echo 'still loading' >&2; exec sleep 30", "was not ready within 300 ms",
       "still loading"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto process = ServerProcess::start(shell(c.script), WaitForListeningLine{},
                                        std::chrono::milliseconds(300));
    ASSERT_FALSE(process);
    const std::string message = process.error().display();
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    EXPECT_NE(message.find(c.error_output), std::string::npos) << message;
  }

  ServerCommand missing;
  missing.program = "bq-no-such-program";
  // With std::monostate there is no readiness to wait for, so the error has to come from the
  // failed start itself, and it must name the program.
  auto process = ServerProcess::start(missing, std::monostate{});
  ASSERT_FALSE(process);
  EXPECT_NE(process.error().display().find("bq-no-such-program"), std::string::npos);
}

TEST(ServerProcessTest, WaitsForThePortToAcceptConnections) {
  const uint16_t port = free_loopback_port();
  ASSERT_NE(port, 0);
  // Nothing listens for the first 0.3 s, so a single early attempt to connect would not do. The
  // exec puts python3 in the shell's place, in the same process group.
  auto process = ServerProcess::start(
      shell("sleep 0.3; exec python3 -c 'import socket,time; s=socket.socket(); "
            "s.bind((\"127.0.0.1\"," +
            std::to_string(port) + ")); s.listen(); time.sleep(30)'"),
      WaitForPort{port});
  ASSERT_TRUE(process) << process.error().display();
  EXPECT_TRUE((*process)->running());
}

// A port taken by another program between free_loopback_port and the
// server's bind accepts connections, but not the server's: the server is
// not taken as ready.
TEST(ServerProcessTest, APortAnotherProgramListensOnIsNotTheServersReadiness) {
  int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  // The port stays 0 here, so the kernel picks a free one at bind, and getsockname below reads it
  // back into the same struct.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening is enough: the kernel completes connections into the backlog without a call to
  // accept, so a plain connect to this port succeeds.
  ASSERT_EQ(::listen(other, 8), 0);
  ASSERT_EQ(::getsockname(other, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const uint16_t port = ntohs(address.sin_port);
  auto process =
      ServerProcess::start(shell("sleep 30"), WaitForPort{port}, std::chrono::milliseconds(1500));
  ::close(other);
  // The socket is closed before this check because a failed ASSERT returns from the test at once.
  ASSERT_FALSE(process);
  EXPECT_NE(process.error().display().find("was not ready"), std::string::npos)
      << process.error().display();
}

TEST(ServerProcessTest, StopEndsTheServerAndWhatItStarted) {
  struct Case {
    std::string name;
    std::string script;
  };
  // A server that ignores SIGTERM is killed after the grace; one that
  // started a child of its own takes that child with it.
  const std::vector<Case> cases = {
      {"obeys SIGTERM", "sleep 30 & echo $! > child; wait"},
      {"ignores SIGTERM", "trap '' TERM; sleep 30 & echo $! > child; while :; do sleep 1; done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a directory of its own; otherwise the second could read the pid that the first
    // wrote to the file.
    auto made = create_temp_directory(std::filesystem::temp_directory_path(), "bq-server-process-");
    ASSERT_TRUE(made) << made.error().display();
    const std::filesystem::path dir = *made;
    ServerCommand command = shell(c.script);
    command.working_directory = dir;
    auto process = ServerProcess::start(command, std::monostate{});
    ASSERT_TRUE(process) << process.error().display();
    pid_t child = 0;
    // Up to 200 rounds of 10 ms, about 2 s, for the script to write the file. While it is absent
    // or empty the read leaves child at 0 and the loop goes on.
    for (int i = 0; i < 200 && child == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream(dir / "child") >> child;
    }
    ASSERT_GT(child, 0);
    const pid_t pid = (*process)->pid();
    (*process)->stop(std::chrono::milliseconds(200));
    EXPECT_FALSE((*process)->running());
    EXPECT_FALSE(alive(pid));
    // The orphaned child takes a moment to die.
    for (int i = 0; i < 100 && alive(child); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(alive(child));
    std::filesystem::remove_all(dir);
  }
}

TEST(ServerProcessTest, RunProgramFailsWithTheProgramsErrorOutput) {
  auto ok = run_program(shell("echo out; echo err >&2"));
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->stdout_text, "out\n");
  EXPECT_EQ(ok->stderr_text, "err\n");

  auto failed = run_program(shell("echo 'no such option' >&2; exit 2"));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("no such option"), std::string::npos);

  // The exec makes sleep the started process itself, with no shell between, when the 200 ms run
  // out.
  auto slow = run_program(shell("exec sleep 30"), std::chrono::milliseconds(200));
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().display().find("did not finish"), std::string::npos);
}

TEST(LocalCaTest, SignsAServerCertificateForTheLoopbackNames) {
  auto made = create_temp_directory(std::filesystem::temp_directory_path(), "bq-local-ca-");
  ASSERT_TRUE(made) << made.error().display();
  const std::filesystem::path dir = *made;
  auto ca = make_local_ca(dir);
  ASSERT_TRUE(ca) << ca.error().display();
  for (const auto& name : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(name);
    ServerCommand verify;
    verify.program = "openssl";
    verify.arguments = {"verify",
                        "-CAfile",
                        ca->ca_cert.string(),
                        "-purpose",
                        "sslserver",
                        std::string(name[0] == '1' ? "-verify_ip" : "-verify_hostname"),
                        name,
                        ca->server_cert.string()};
    // openssl verify exits with a status other than 0 when the check fails, which run_program
    // turns into an error holding its output.
    auto verified = run_program(verify);
    EXPECT_TRUE(verified) << verified.error().display();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace bq::sync::testing
