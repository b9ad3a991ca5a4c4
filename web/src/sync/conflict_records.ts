// The open sync conflicts as list_cloud_sync_conflicts gives them.

export type ConflictSide = 'this_device' | 'other_device';
export type ConflictMember = 'deleted' | 'title' | 'text' | 'name' | 'color' | 'style';

export interface ConflictVersionContent {
  deleted: boolean;
  title: string | null;
  text: string | null;
  name: string | null;
  color: string | null;
  style: string | null;
}

export interface ConflictVersion {
  content: ConflictVersionContent;
  changed_at: number | null;
  device_uuid: string | null;
  device_name: string | null;
  // This computer holds this version now.
  current: boolean;
}

export interface OpenSyncConflict {
  uuid: string;
  entity_type: string;
  entity_uuid: string;
  policy: string;
  label: string | null;
  book_title: string | null;
  differing: ConflictMember[];
  resolvable: boolean;
  this_device: ConflictVersion;
  other_device: ConflictVersion;
  created_at: number;
  updated_at: number;
}

export interface OpenSyncConflictList {
  conflicts: OpenSyncConflict[];
}
