// The synchronisation records the front end sends: what the scheduler knows
// of the network and the host, and a WebDAV or S3 connection to save. What
// the sync, connection and device commands reply is in ipc/reply_types.ts.
import type { S3ConnectionConfig } from '../ipc';

export interface CloudSyncDirectiveInput {
  network_available: boolean;
  host_available: boolean;
}

export interface WebDavConnectionInput {
  server_url: string;
  username: string;
  password: string;
  root_path?: string;
  allow_insecure_http?: boolean;
}

export interface S3ConnectionInput {
  config: S3ConnectionConfig;
  access_key_id: string;
  secret_access_key: string;
  session_token?: string | null;
}
