// Which side of an open sync conflict a choice keeps. The conflicts
// themselves, as list_cloud_sync_conflicts gives them, are in
// ipc/reply_types.ts.
export type ConflictSide = 'this_device' | 'other_device';
