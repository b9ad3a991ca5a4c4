// The front-end commands of the sync provider choice and the WebDAV
// connection: presets, the stored preset, the enable switch, the request
// budget level, credential reconciliation, and saving, testing, reading and
// disconnecting the WebDAV connection, saving, reading and disconnecting
// the S3 connection, and the sync activity snapshot.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

void list_cloud_sync_provider_presets(AppHandle& app, InvokeRequest request);
void set_cloud_sync_provider_preset(AppHandle& app, InvokeRequest request);
void set_cloud_sync_enabled(AppHandle& app, InvokeRequest request);
void get_cloud_sync_request_budget_level(AppHandle& app, InvokeRequest request);
void set_cloud_sync_request_budget_level(AppHandle& app, InvokeRequest request);
void reconcile_cloud_sync_provider_credentials(AppHandle& app, InvokeRequest request);
void save_webdav_connection(AppHandle& app, InvokeRequest request);
void test_webdav_connection(AppHandle& app, InvokeRequest request);
void get_webdav_connection_status(AppHandle& app, InvokeRequest request);
void disconnect_webdav(AppHandle& app, InvokeRequest request);
void save_s3_connection(AppHandle& app, InvokeRequest request);
void get_s3_connection_status(AppHandle& app, InvokeRequest request);
void disconnect_s3(AppHandle& app, InvokeRequest request);
void get_cloud_sync_activity_snapshot(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
