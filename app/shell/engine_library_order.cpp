/*
 * Keeps, in the order given, the libraries the dynamic loader already has in this process and
 * passes them on for the processes it starts later.
 */
#include "app/shell/engine_library_order.h"

#include <dlfcn.h>

#include "core/utils/child_preload.h"

namespace bq::app::shell {

std::vector<std::string> order_engine_libraries(const std::vector<std::string>& libraries) {
  std::vector<std::string> loaded;
  for (const std::string& library : libraries) {
    // Asks only whether it is loaded; loads nothing.
    if (void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
      // A hit takes a reference even with RTLD_NOLOAD, so it is given back.
      dlclose(handle);
      loaded.push_back(library);
    }
  }
  if (!loaded.empty()) preload_in_children(loaded);
  return loaded;
}

}  // namespace bq::app::shell
