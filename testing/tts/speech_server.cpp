/*
 * Starts the scripted speech server and judges the audio it produces by running command-line audio
 * tools. The check speaks the same text with espeak-ng, compares the two durations and then
 * measures loudness, all in a temporary folder that is removed afterwards. A tool's error is
 * passed up as a Status or Result, whereas the shared server throws if it cannot start.
 */
#include "testing/tts/speech_server.h"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "core/utils/files.h"
#include "testing/sync/server_process.h"

namespace bq::tts::testing {
namespace {

using sync::testing::ServerCommand;

Result<sync::testing::ProgramOutput> run(std::string program, std::vector<std::string> arguments) {
  ServerCommand command;
  command.program = std::move(program);
  command.arguments = std::move(arguments);
  return sync::testing::run_program(command);
}

Result<double> seconds_of(const std::filesystem::path& file) {
  const auto out = BQ_TRY(run("soxi", {"-D", file.string()}));
  return std::stod(out.stdout_text);
}

// The RMS amplitude that `sox … -n stat` reports (on its standard error).
Result<double> rms_of(const std::filesystem::path& file) {
  const auto out = BQ_TRY(run("sox", {file.string(), "-n", "stat"}));
  const auto at = out.stderr_text.find("RMS     amplitude:");
  if (at == std::string::npos) return fail("sox stat printed no RMS amplitude: " + out.stderr_text);
  // The label searched for is 18 characters long, counting its five spaces; stod skips the blanks
  // before the number and stops after it.
  return std::stod(out.stderr_text.substr(at + 18));
}

}  // namespace

Result<std::unique_ptr<SpeechServer>> start_speech_server(const nlohmann::json& script) {
  return SpeechServer::start_program(
      std::filesystem::path(BQ_TTS_TESTING_DIR) / "speech_server.mjs", script);
}

SpeechServer& shared_speech_server() {
  // The static is initialised once, even with several threads. If the lambda throws, it stays
  // uninitialised and the next call tries again.
  static const std::unique_ptr<SpeechServer> server = [] {
    auto started = start_speech_server();
    if (!started) throw std::runtime_error(started.error().display());
    return std::move(*started);
  }();
  return *server;
}

Status check_speech_audio(std::string_view mp3, std::string_view text) {
  const auto dir =
      BQ_TRY(create_temp_directory(std::filesystem::temp_directory_path(), "tts-audio"));
  const auto mp3_path = dir / "speech.mp3";
  const auto wav_path = dir / "espeak.wav";
  std::ofstream(mp3_path, std::ios::binary)
      .write(mp3.data(), static_cast<std::streamsize>(mp3.size()));
  // The steps sit in a lambda so that an early return leaves only the lambda, and the folder below
  // is removed on failure too.
  auto checked = [&]() -> Status {
    BQ_TRY(run("espeak-ng", {"-v", "en", "-w", wav_path.string(), std::string(text)}));
    const double expected = BQ_TRY(seconds_of(wav_path));
    const double got = BQ_TRY(seconds_of(mp3_path));
    // The tolerance is taken from espeak-ng's duration: for 2 s of speech, anything from 1.4 s to
    // 2.6 s passes.
    if (std::fabs(got - expected) > 0.3 * expected) {
      return fail(fmt::format("audio lasts {} s, espeak-ng speaks {} s", got, expected));
    }
    const double rms = BQ_TRY(rms_of(mp3_path));
    if (rms < 0.005) return fail(fmt::format("audio is silent (RMS {})", rms));
    return {};
  }();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return checked;
}

size_t count_requests(const nlohmann::json& log, std::string_view path) {
  size_t count = 0;
  for (const auto& entry : log) {
    // The comparison adds 0 or 1. It looks for a substring, so "/speech" also counts "/speech/x",
    // and an empty `path` counts every entry. Each entry must hold a string under "path".
    count += entry["path"].get<std::string>().find(path) != std::string::npos;
  }
  return count;
}

}  // namespace bq::tts::testing
