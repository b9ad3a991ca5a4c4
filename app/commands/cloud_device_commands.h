// The device, account and cross-device reading position commands: the
// account's devices (list, rename, kind, remove), the user's profile in the
// account, and the positions other devices left in a book. Each runs on the
// main thread with the library connection held for its core call; the
// changing ones announce their notice after releasing it.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

void remove_cloud_sync_device(AppHandle& app, InvokeRequest request);
void set_cloud_sync_device_kind(AppHandle& app, InvokeRequest request);
void rename_cloud_sync_device(AppHandle& app, InvokeRequest request);
// Registers or refreshes this device before listing.
void list_cloud_sync_devices(AppHandle& app, InvokeRequest request);

void get_user_account(AppHandle& app, InvokeRequest request);
void update_user_account(AppHandle& app, InvokeRequest request);

void get_book_reading_positions(AppHandle& app, InvokeRequest request);
void get_recent_cloud_reading_books(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
