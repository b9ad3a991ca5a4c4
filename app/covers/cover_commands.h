// The cover commands besides the thumbnail ones: cover files as data URLs,
// the default-cover settings page's command, and reading and editing a
// book's metadata with its cover (a picked picture, or the cover restored
// from the book's file).
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::covers {

void read_cover_data_url(AppHandle& app, InvokeRequest request);
void default_cover(AppHandle& app, InvokeRequest request);
void get_metadata(AppHandle& app, InvokeRequest request);
void update_metadata(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::covers
