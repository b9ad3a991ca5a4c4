/*
 * Sets engine options through the environment, which child processes inherit and where the 0 flag
 * keeps existing values, or by a call for this process.
 */
#include "app/shell/page_script_engine.h"

#include <jsc/jsc.h>

#include <cstdlib>

namespace bq::app::shell {

void leave_optimizing_jit_off() {
  setenv("JSC_useDFGJIT", "false", 0);
  setenv("JSC_thresholdForJITAfterWarmUp", "20000", 0);
}

void leave_own_script_engine_interpreted() {
  if (std::getenv("JSC_useJIT")) return;
  jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
}

}  // namespace bq::app::shell
