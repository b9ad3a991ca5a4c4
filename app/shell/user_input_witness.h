// The user's own input in the frames below a page's top frame, seen from a
// script world of the shell's own: a book's scripts, which run in those
// frames' page world, can neither reach its listeners nor make up what it
// reports.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace bq::app::shell {

// The isolated script world that watches the input, and its message handler.
inline constexpr const char* kInputWorld = "bq-input";
inline constexpr const char* kInputHandler = "bqInput";
// The event that hands the input to the page's top frame.
inline constexpr const char* kBookInputEvent = "brindle-quay:book-input";

// Runs in the input world of every frame but the top one: reports each key
// pressed, each press and release of the pointer and (at most five times a
// second) the wheel turned, as the engine made them (trusted events only).
std::string_view input_witness_script();

// Whether a page loaded at `uri` may show a book whose scripts run, the only
// time its top frame acts on the witness's reports: its address allows
// scripts or names the book's own origin. Other pages (the library, the
// reader showing a PDF or a book without scripts) go without the witness,
// which would give each of their frames a script world of its own.
bool page_needs_input_witness(std::string_view uri);

// The event payload of one report of input_witness_script(): a key as
// {"kind":"key","key","shift","ctrl","alt","editable"}, or {"kind":"pointer"}
// or {"kind":"wheel"}; none for anything else.
std::optional<nlohmann::json> input_witness_payload(std::string_view text);

}  // namespace bq::app::shell
