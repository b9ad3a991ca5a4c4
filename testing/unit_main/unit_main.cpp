// The main of every C++ test program. Before the tests run it gives the
// program a temporary folder of its own (TMPDIR points into it, so every
// fixture's files land there and two runs at once never meet), removed
// afterwards; and, unless the program's subject is durability, it makes the
// database's syncs return at once.
//
// The syncs are turned down below the program, in a SQLite file system that
// forwards every call to the real one except xSync: the program's
// connections, pragmas and files are as they are in use, only the wait for
// the disk is gone. A test cannot see that wait (nothing but a power cut
// can), and it is most of a test program's time on a disk: thousands of
// fresh databases, each schema built commit by commit.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// A file of the forwarding file system: its own header, then the real file.
struct NoSyncFile {
  sqlite3_file base;
  sqlite3_file* real;
};

sqlite3_vfs* real_vfs = nullptr;

sqlite3_file* real_of(sqlite3_file* file) { return reinterpret_cast<NoSyncFile*>(file)->real; }

int file_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int file_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  return real_of(f)->pMethods->xRead(real_of(f), out, n, at);
}
int file_write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  return real_of(f)->pMethods->xWrite(real_of(f), in, n, at);
}
int file_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return real_of(f)->pMethods->xTruncate(real_of(f), size);
}
int file_sync(sqlite3_file*, int) { return SQLITE_OK; }
int file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real_of(f)->pMethods->xFileSize(real_of(f), size);
}
int file_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int file_unlock(sqlite3_file* f, int level) {
  return real_of(f)->pMethods->xUnlock(real_of(f), level);
}
int file_check_reserved(sqlite3_file* f, int* out) {
  return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int file_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int file_device(sqlite3_file* f) {
  return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}
int file_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
int file_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void file_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int file_shm_unmap(sqlite3_file* f, int remove) {
  return real_of(f)->pMethods->xShmUnmap(real_of(f), remove);
}
int file_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return real_of(f)->pMethods->xFetch(real_of(f), at, n, out);
}
int file_unfetch(sqlite3_file* f, sqlite3_int64 at, void* page) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), at, page);
}

// One table per version of the real file's methods, so that SQLite never
// calls a method the real file does not have.
sqlite3_io_methods methods_of_version(int version) {
  sqlite3_io_methods m{};
  m.iVersion = version;
  m.xClose = file_close;
  m.xRead = file_read;
  m.xWrite = file_write;
  m.xTruncate = file_truncate;
  m.xSync = file_sync;
  m.xFileSize = file_size;
  m.xLock = file_lock;
  m.xUnlock = file_unlock;
  m.xCheckReservedLock = file_check_reserved;
  m.xFileControl = file_control;
  m.xSectorSize = file_sector_size;
  m.xDeviceCharacteristics = file_device;
  if (version >= 2) {
    m.xShmMap = file_shm_map;
    m.xShmLock = file_shm_lock;
    m.xShmBarrier = file_shm_barrier;
    m.xShmUnmap = file_shm_unmap;
  }
  if (version >= 3) {
    m.xFetch = file_fetch;
    m.xUnfetch = file_unfetch;
  }
  return m;
}

const sqlite3_io_methods kMethods[] = {methods_of_version(1), methods_of_version(2),
                                       methods_of_version(3)};

int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* own = reinterpret_cast<NoSyncFile*>(file);
  own->real = reinterpret_cast<sqlite3_file*>(own + 1);
  own->base.pMethods = nullptr;
  const int rc = real_vfs->xOpen(real_vfs, name, own->real, flags, out_flags);
  if (own->real->pMethods) {
    const int version = own->real->pMethods->iVersion;
    own->base.pMethods = &kMethods[(version < 1 ? 1 : version > 3 ? 3 : version) - 1];
  }
  return rc;
}

// The file system's other calls are the real one's; a deleted journal's
// folder is not synced either (the unix file system syncs a new journal's
// folder inside the journal's own xSync, which returns at once above).
sqlite3_vfs no_sync_vfs_over(sqlite3_vfs* real) {
  sqlite3_vfs vfs = *real;
  vfs.szOsFile = static_cast<int>(sizeof(NoSyncFile)) + real->szOsFile;
  vfs.zName = "bq-test-no-sync";
  vfs.pAppData = nullptr;
  vfs.pNext = nullptr;
  vfs.xOpen = vfs_open;
  vfs.xDelete = [](sqlite3_vfs*, const char* name, int sync_dir) {
    (void)sync_dir;
    return real_vfs->xDelete(real_vfs, name, 0);
  };
  vfs.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
    return real_vfs->xAccess(real_vfs, name, flags, out);
  };
  vfs.xFullPathname = [](sqlite3_vfs*, const char* name, int n, char* out) {
    return real_vfs->xFullPathname(real_vfs, name, n, out);
  };
  vfs.xDlOpen = [](sqlite3_vfs*, const char* name) { return real_vfs->xDlOpen(real_vfs, name); };
  vfs.xDlError = [](sqlite3_vfs*, int n, char* out) { real_vfs->xDlError(real_vfs, n, out); };
  vfs.xDlSym = [](sqlite3_vfs*, void* handle, const char* symbol) {
    return real_vfs->xDlSym(real_vfs, handle, symbol);
  };
  vfs.xDlClose = [](sqlite3_vfs*, void* handle) { real_vfs->xDlClose(real_vfs, handle); };
  vfs.xRandomness = [](sqlite3_vfs*, int n, char* out) {
    return real_vfs->xRandomness(real_vfs, n, out);
  };
  vfs.xSleep = [](sqlite3_vfs*, int micros) { return real_vfs->xSleep(real_vfs, micros); };
  vfs.xCurrentTime = [](sqlite3_vfs*, double* out) {
    return real_vfs->xCurrentTime(real_vfs, out);
  };
  vfs.xGetLastError = [](sqlite3_vfs*, int n, char* out) {
    return real_vfs->xGetLastError(real_vfs, n, out);
  };
  if (real->iVersion >= 2) {
    vfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) {
      return real_vfs->xCurrentTimeInt64(real_vfs, out);
    };
  }
  if (real->iVersion >= 3) {
    vfs.xSetSystemCall = [](sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
      return real_vfs->xSetSystemCall(real_vfs, name, call);
    };
    vfs.xGetSystemCall = [](sqlite3_vfs*, const char* name) {
      return real_vfs->xGetSystemCall(real_vfs, name);
    };
    vfs.xNextSystemCall = [](sqlite3_vfs*, const char* name) {
      return real_vfs->xNextSystemCall(real_vfs, name);
    };
  }
  return vfs;
}

void turn_database_syncs_off() {
  static sqlite3_vfs vfs;
  real_vfs = sqlite3_vfs_find(nullptr);
  if (real_vfs == nullptr) return;
  vfs = no_sync_vfs_over(real_vfs);
  sqlite3_vfs_register(&vfs, /*makeDflt=*/1);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifndef BQ_TEST_DURABLE
  turn_database_syncs_off();
#endif
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::temp_directory_path(ec);
  std::string folder = ((ec ? std::filesystem::path("/tmp") : parent) / "bqt-XXXXXX").string();
  const bool own_folder = ::mkdtemp(folder.data()) != nullptr;
  if (own_folder) {
    // Open to all as the shared folder is (and sticky like it): a test that
    // runs a child as another user reaches its files through it.
    std::filesystem::permissions(
        folder, std::filesystem::perms::all | std::filesystem::perms::sticky_bit, ec);
    ::setenv("TMPDIR", folder.c_str(), 1);
  } else {
    std::perror("test program's temporary folder");
  }
  const int rc = RUN_ALL_TESTS();
  if (own_folder) std::filesystem::remove_all(folder, ec);
  return rc;
}
