// Puts first in the dynamic loader's lookup order, for the web engine's
// processes, the library whose symbols their start looks up most.
#pragma once

#include <string>
#include <vector>

namespace bq::app::shell {

// The web engine links a speech voice (flite's "time" voice) whose 31,000
// relocations all refer to its own symbols. The loader looks each one up
// from the start of the process's search order, where the voice comes about
// 75th of 170-180 libraries, so they are a third of the loader's work in
// every process the engine starts: about 10 ms of CPU each (of 35-45), the
// window's own start included. Loaded first, each lookup ends at once.
// Binding the same symbols to the same libraries, it changes nothing else.
inline const std::vector<std::string> kEngineLibrariesFirst = {"libflite_cmu_time_awb.so.1"};

// Of `libraries`, those this process has loaded (so its web engine links
// them), preloaded in every process it starts from now on: a library that
// is not there would only earn each of them the loader's complaint. Returns
// what it added. Call it before any other thread starts.
std::vector<std::string> order_engine_libraries(
    const std::vector<std::string>& libraries = kEngineLibrariesFirst);

}  // namespace bq::app::shell
