// How the web engine runs the pages' scripts.
#pragma once

namespace bq::app::shell {

// Called before the first web process starts (the processes take the
// program's environment). The pages' scripts are compiled by the engine's
// first JIT tier only, not by its optimizing compilers: the program's own
// pages spend their time in layout and painting, not in long hot loops, so
// the optimized code and the profiling it needs cost the web processes
// 5-6 MB after start without making a frame sooner (a library of 10,000
// books scrolls with as few missed frames). With no JIT at all they would
// hold 12 MB less, but that scrolling misses six times as many frames.
// Unless the user has set it (JSC_useDFGJIT=true turns them back on).
void leave_optimizing_jit_off();

// The program's own process runs no page script: its script engine only
// holds the values the pages send it and the answers of the scripts the
// shell has the pages run. Its JIT is turned off there, in this process
// alone (the web processes keep theirs): 0.9 MB less of the process dirty
// 10 s after a PDF is opened from the command line. Unless the user has set
// JSC_useJIT. Called once, before the process makes any script context, as
// the engine fixes its options with its first.
void leave_own_script_engine_interpreted();

}  // namespace bq::app::shell
