// The loopback speech server (speech_server.mjs, described at its top) for a
// test, and the check that audio bytes are real speech of a sentence: sox
// measures the MP3, which must last within 30 % of what espeak-ng speaks for
// the same text and must not be silent.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "testing/ai/model_server.h"

namespace bq::tts::testing {

using SpeechServer = ai::testing::ModelServer;

Result<std::unique_ptr<SpeechServer>> start_speech_server(
    const nlohmann::json& script = nlohmann::json::object());

// One server for all the tests of a test program, started at first use and
// stopped when the program exits; a test sets its own script.
SpeechServer& shared_speech_server();

// Nothing, or what is wrong with the audio.
Status check_speech_audio(std::string_view mp3, std::string_view text);

// The requests of the log whose path contains `path`.
size_t count_requests(const nlohmann::json& log, std::string_view path);

}  // namespace bq::tts::testing
