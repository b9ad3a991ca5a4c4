// The Kindle clippings commands: keeping a copy of a picked clippings file,
// previewing what it holds book by book, and applying the user's decisions.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

void archive_kindle_clippings_txt(AppHandle& app, InvokeRequest request);
void preview_kindle_clippings_import(AppHandle& app, InvokeRequest request);
void apply_kindle_clippings_import(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
