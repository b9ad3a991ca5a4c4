// Which sections of the book shown may be running scripts of their own, as
// the reader surface says while it loads and shows them, kept in the shell:
// after the page is stopped for a script that held it, the book opened again
// shows a notice in place of the section that ran it. The surface says so
// from its own script world, through a message handler no book's script
// can reach; kept in any storage of the surface's origin (which the book's
// documents share), a book could clear its own stop, and run its loop again
// at each opening, or name another section as the one stopped.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace bq::app::shell {

// The message handler of the surface's script world that the record is
// sent to: a JSON text, {"keep": record} as the sections load and show, or
// {"take": book} as the book opens again after a stop, answered with the
// record kept at the stop (JSON text, "null" for none). A record is
// {"book": name, "loading": index|null, "shown": index|null, "scripted":
// [index, …]}, and "preparing": index, the section loaded or being laid out
// that no page shown since has followed, when there is one.
inline constexpr const char* kScriptsRecordHandler = "bqScriptsRecord";

// Why the page was stopped. kHeld: it stopped answering (a script that
// never yields, which may be one of a section still loading), or its
// process ended. kBusy: it kept answering while its scripts kept its
// process busy, so no load held it: a section still loading then is one
// those scripts slow down, not the one running them, and the record kept
// names no section loading when it names one loaded with scripts. kLayout:
// the book's own content held the page or grew its process past the bound
// (no script ran): the section being prepared is the one named, else the
// one shown, never one for its scripts.
enum class StopCause { kHeld, kBusy, kLayout };

class StoppedScriptsRecord {
 public:
  // Answers one message of the surface's; the answer of a "keep" (and of a
  // message that is none of the two) is "null".
  std::string answer(std::string_view message);
  // The page was stopped (or its process ended) while its book's scripts
  // ran, or while it laid out or showed a book: the last record is the one
  // taken after.
  void stopped(StopCause cause);
  // A book is opened afresh (not loaded again by a stop): no stop is
  // kept for it.
  void opened_afresh();

 private:
  std::optional<nlohmann::json> running_;
  std::optional<nlohmann::json> stopped_;
};

// `record` as kept: its book's name (at most 4096 bytes), its sections'
// indices, at most 16 of them scripted; none when it is not a record.
std::optional<nlohmann::json> scripts_record_of(const nlohmann::json& record);

}  // namespace bq::app::shell
