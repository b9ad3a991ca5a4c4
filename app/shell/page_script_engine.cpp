#include "app/shell/page_script_engine.h"

#include <cstdlib>

namespace bq::app::shell {

void leave_optimizing_jit_off() { setenv("JSC_useDFGJIT", "false", 0); }

}  // namespace bq::app::shell
