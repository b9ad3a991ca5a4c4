// How the web engine runs the pages' scripts.
#pragma once

namespace bq::app::shell {

// Called before the first web process starts (the processes take the
// program's environment). The pages' scripts are compiled by the engine's
// first JIT tier only, not by its optimizing compilers: the program's own
// pages spend their time in layout and painting, not in long hot loops, so
// the optimized code and the profiling it needs cost the web processes
// 5-6 MB after start without making a frame sooner.
//
// That first tier compiles a function only once it has run a good deal
// (about 1,300 calls, or 20,000 turns of a loop, instead of the engine's 33
// and 500): the start of a page runs most of its code a few dozen times, and
// compiling all of it cost a reader's web process 1.8 MB 10 s after a PDF is
// opened from the command line. The code that runs hot (a scroll's
// handlers, a long loop) is still compiled: a library of 10,000 books
// scrolls, a book opens and its pages turn as fast as before. With no JIT
// at all the process would hold 3.6 MB less still, but the scroll costs it
// more time per frame and drops a frame now and then.
//
// Unless the user has set them (JSC_useDFGJIT=true turns the optimizing
// compilers back on; JSC_thresholdForJITAfterWarmUp sets the first tier's
// count).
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
