// The quota of a book's IndexedDB storage, set up in each window of a book's
// surface origin before any of its scripts runs. The engine keeps a framed
// origin's databases for the run only and counts none of what they hold
// against the origin's quota (a Blob value goes to a file of its own, in the
// engine's temporary folder), so each write is counted here: its value and
// key are cloned once, as the engine would clone them, the engine is handed
// the clones, and what the value's clone holds is measured (Blob and File
// sizes included). A write that would take the origin past its quota throws
// QuotaExceededError and aborts its transaction, so nothing of it is kept
// and nothing reports it stored. The count of each record lives in the web
// process (`ledger`, shared by the origin's windows), out of the pages'
// reach: this function's arguments are seen by its closures alone, and it
// calls only what it took before the page's scripts could change it. Each
// record counts a little more than its value (the engine's bookkeeping, and
// the ledger's, whose size the quota bounds so). A count that cannot be
// kept exactly errs high (a range or a store deleted frees nothing of it),
// so a script can only lose room by it. What the count cannot see, the
// shell bounds by the size of the engine's temporary folder: a worker's
// writes, and the databases of a web process started again after a stop,
// which counts afresh while the engine keeps them.
//
// It is evaluated in the page's own world, as the engine clears a window of
// a book's surface origin (the window-object-cleared signal comes before any
// script of the window's document runs, its first blank document included),
// and called with the ledger's functions, made here.
#include "app/shell/book_storage_guard.h"

#include <map>
#include <string>
#include <string_view>

#include "app/shell/book_storage.h"

namespace bq::app::shell {

namespace {

constexpr std::string_view kGuard = R"js((function (ledger, quota) {
  'use strict';
  const apply = Reflect.apply;
  const ownKeys = Reflect.ownKeys;
  const describe = Object.getOwnPropertyDescriptor;
  const tagOf = Object.prototype.toString;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const clone = structuredClone;
  const stringify = JSON.stringify;
  const Quota = DOMException;
  const Seen = Set;
  const getter = (proto, name) => describe(proto, name).get;
  const seenHas = Set.prototype.has;
  const seenAdd = Set.prototype.add;
  const blobSize = getter(Blob.prototype, 'size');
  const bufferBytes = getter(ArrayBuffer.prototype, 'byteLength');
  const viewBuffer = getter(Object.getPrototypeOf(Uint8Array.prototype), 'buffer');
  const viewOffset = getter(Object.getPrototypeOf(Uint8Array.prototype), 'byteOffset');
  const viewBytes = getter(Object.getPrototypeOf(Uint8Array.prototype), 'byteLength');
  const dataViewBuffer = getter(DataView.prototype, 'buffer');
  const imageData = typeof ImageData === 'function' ? getter(ImageData.prototype, 'data') : null;
  const mapEach = Map.prototype.forEach;
  const setEach = Set.prototype.forEach;
  const dateTime = Date.prototype.getTime;
  const regexpSource = getter(RegExp.prototype, 'source');
  const Bytes = Uint8Array;
  const listen = EventTarget.prototype.addEventListener;
  const Store = IDBObjectStore.prototype;
  const Cursor = IDBCursor.prototype;
  const Database = IDBDatabase.prototype;
  const Factory = IDBFactory.prototype;
  const put = Store.put;
  const add = Store.add;
  const storeDelete = Store.delete;
  const storeClear = Store.clear;
  const update = Cursor.update;
  const cursorDelete = Cursor.delete;
  const deleteDatabase = Factory.deleteDatabase;
  const storeName = getter(Store, 'name');
  const storeKeyPath = getter(Store, 'keyPath');
  const storeTransaction = getter(Store, 'transaction');
  const cursorSource = getter(Cursor, 'source');
  const cursorKey = getter(Cursor, 'primaryKey');
  const indexStore = getter(IDBIndex.prototype, 'objectStore');
  const transactionDatabase = getter(IDBTransaction.prototype, 'db');
  const databaseName = getter(Database, 'name');
  const requestResult = getter(IDBRequest.prototype, 'result');
  const abort = IDBTransaction.prototype.abort;
  const kMaxNodes = 1000000;
  const kRecordBytes = 256;
  const kHex = '0123456789abcdef';
  const define = Object.defineProperty;
  // Lists of its own have no prototype: a setter a page puts on
  // Array.prototype or Object.prototype sees nothing of them.
  const list = () => ({ __proto__: null, length: 0 });
  const append = (l, v) => {
    l[l.length++] = v;
  };

  // The bytes a clone holds: its strings as UTF-16, its buffers whole (a
  // view clones all of its buffer), its Blobs and Files by their size.
  function measure(value) {
    let bytes = 0;
    let nodes = 0;
    const seen = new Seen();
    const stack = list();
    const push = (v) => append(stack, v);
    push(value);
    while (stack.length > 0) {
      const v = stack[--stack.length];
      if (++nodes > kMaxNodes) return Infinity;
      if (typeof v === 'string') {
        bytes += 8 + 2 * v.length;
        continue;
      }
      if (v === null || typeof v !== 'object') {
        bytes += 8;
        continue;
      }
      if (apply(seenHas, seen, [v])) continue;
      apply(seenAdd, seen, [v]);
      const tag = apply(tagOf, v, []);
      if (tag === '[object Blob]' || tag === '[object File]') bytes += apply(blobSize, v, []);
      else if (tag === '[object ArrayBuffer]') bytes += apply(bufferBytes, v, []);
      else if (tag === '[object DataView]') bytes += apply(bufferBytes, apply(dataViewBuffer, v, []), []);
      else if (isView(v)) bytes += apply(bufferBytes, apply(viewBuffer, v, []), []);
      else if (tag === '[object ImageData]' && imageData) bytes += apply(viewBytes, apply(imageData, v, []), []);
      else if (tag === '[object RegExp]') bytes += 8 + 2 * apply(regexpSource, v, []).length;
      else if (tag === '[object Map]') apply(mapEach, v, [(item, key) => (push(key), push(item))]);
      else if (tag === '[object Set]') apply(setEach, v, [(item) => push(item)]);
      else {
        bytes += 8;
        // A clone's own properties are data properties.
        const keys = ownKeys(v);
        for (let i = 0; i < keys.length; i++) {
          if (typeof keys[i] !== 'string') continue;
          bytes += 8 + 2 * keys[i].length;
          const d = describe(v, keys[i]);
          if (d && 'value' in d) push(d.value);
        }
      }
    }
    return bytes;
  }

  // A cloned key as text, the same for equal keys; throws for what is no key.
  function encode(key) {
    if (typeof key === 'number') return 'n' + stringify(key);
    if (typeof key === 'string') return 's' + stringify(key);
    if (isArray(key)) {
      let text = 'a[';
      for (let i = 0; i < key.length; i++) text += (i ? ',' : '') + encode(key[i]);
      return text + ']';
    }
    const tag = apply(tagOf, key, []);
    if (tag === '[object Date]') return 'd' + stringify(apply(dateTime, key, []));
    let bytes;
    if (tag === '[object ArrayBuffer]') bytes = new Bytes(key);
    else if (isView(key)) bytes = new Bytes(apply(viewBuffer, key, []), apply(viewOffset, key, []), apply(viewBytes, key, []));
    else throw new TypeError('not a key');
    let text = 'b';
    const length = apply(viewBytes, bytes, []);
    for (let i = 0; i < length; i++) text += kHex[bytes[i] >> 4] + kHex[bytes[i] & 15];
    return text;
  }

  const prefixOf = (db, store) => stringify(db) + '\u0001' + (store === undefined ? '' : stringify(store) + '\u0001');
  const storeOf = (store) => apply(transactionDatabase, apply(storeTransaction, store, []), []);
  const storePrefix = (store) => prefixOf(apply(databaseName, storeOf(store), []), apply(storeName, store, []));
  const cursorStore = (cursor) => {
    const source = apply(cursorSource, cursor, []);
    return apply(tagOf, source, []) === '[object IDBIndex]' ? apply(indexStore, source, []) : source;
  };

  // The key in a value's clone at a key path: own data properties alone.
  function inlineKey(value, path) {
    const at = (p) => {
      let v = value;
      let start = 0;
      if (p === '') return v;
      for (let i = 0; i <= p.length; i++) {
        if (i < p.length && p[i] !== '.') continue;
        let name = '';
        for (let j = start; j < i; j++) name += p[j];
        start = i + 1;
        const d = v !== null && typeof v === 'object' ? describe(v, name) : undefined;
        if (!d || !('value' in d)) return undefined;
        v = d.value;
      }
      return v;
    };
    if (typeof path === 'string') return at(path);
    const keys = new Array(path.length);
    for (let i = 0; i < path.length; i++) {
      const k = at(path[i]);
      if (k === undefined) return undefined;
      define(keys, i, { __proto__: null, value: k, writable: true, enumerable: true, configurable: true });
    }
    return keys;
  }

  // What each transaction changed in the count, undone if it aborts, and
  // what it frees, once it has committed (a record deleted comes back with
  // a transaction that aborts). Only the engine's own events count: a page
  // can dispatch events of its own making.
  const journals = new WeakMap();
  const journalGet = WeakMap.prototype.get;
  const journalSet = WeakMap.prototype.set;
  function journalOf(transaction) {
    let j = apply(journalGet, journals, [transaction]);
    if (j) return j;
    j = { __proto__: null, undo: list(), commit: list() };
    apply(journalSet, journals, [transaction, j]);
    apply(listen, transaction, ['abort', (e) => {
      if (!e.isTrusted) return;
      for (let i = j.undo.length - 1; i >= 0; i--) ledger.set(j.undo[i].entry, j.undo[i].before);
    }]);
    apply(listen, transaction, ['complete', (e) => {
      if (!e.isTrusted) return;
      for (let i = 0; i < j.commit.length; i++) j.commit[i]();
    }]);
    return j;
  }
  function charged(transaction, entry, before) {
    append(journalOf(transaction).undo, { __proto__: null, entry, before });
  }
  function onCommit(transaction, request, free) {
    const j = journalOf(transaction);
    apply(listen, request, ['success', (e) => {
      if (e.isTrusted) append(j.commit, free);
    }]);
    return request;
  }

  let provisional = 0;
  // Counts a write of `value` to `store` (its key `key` when `hasKey`, the
  // record's `known` key, or none when the store's key path or generator
  // gives it), then has the engine's `write` make it on `target` with the
  // clones.
  function counted(store, write, target, value, hasKey, key, known) {
    const transaction = apply(storeTransaction, store, []);
    const copy = clone(value);
    const keyCopy = hasKey ? clone(key) : undefined;
    const args = hasKey ? [copy, keyCopy] : [copy];
    let name = hasKey ? keyCopy : known;
    if (!hasKey && name === undefined) {
      const path = apply(storeKeyPath, store, []);
      if (path !== null) name = inlineKey(copy, path);
    }
    const prefix = storePrefix(store);
    let entry;
    try {
      entry = prefix + (name === undefined ? '\u0002' + ++provisional : encode(name));
    } catch (e) {
      // Not a valid key: the engine says so, and keeps nothing.
      return apply(write, target, args);
    }
    const bytes = measure(copy) + kRecordBytes + 2 * entry.length;
    const before = ledger.charge(entry, bytes);
    if (before < 0) {
      try {
        apply(abort, transaction, []);
      } catch (e) {
        // Already ending: it keeps nothing either way.
      }
      throw new Quota(`This book has used all of the storage it may keep (${quota / 1048576} MB).`, 'QuotaExceededError');
    }
    charged(transaction, entry, before);
    let request;
    try {
      request = apply(write, target, args);
    } catch (e) {
      ledger.set(entry, before);
      throw e;
    }
    apply(listen, request, ['error', (e) => {
      if (e.isTrusted) ledger.set(entry, before);
    }]);
    if (name === undefined) {
      // A key the store made: the record is counted under it from now on.
      apply(listen, request, ['success', (e) => {
        if (!e.isTrusted) return;
        let made;
        try {
          made = prefix + encode(clone(apply(requestResult, request, [])));
        } catch (err) {
          return;
        }
        charged(transaction, entry, ledger.set(entry, 0));
        charged(transaction, made, ledger.set(made, bytes));
      }]);
    }
    return request;
  }

  Store.put = function (value, key) {
    return counted(this, put, this, value, arguments.length > 1, key);
  };
  Store.add = function (value, key) {
    return counted(this, add, this, value, arguments.length > 1, key);
  };
  Cursor.update = function (value) {
    return counted(cursorStore(this), update, this, value, false, undefined, clone(apply(cursorKey, this, [])));
  };
  Store.delete = function (query) {
    let entry = null;
    try {
      const key = clone(query);
      entry = storePrefix(this) + encode(key);
      query = key;
    } catch (e) {
      // A range, or no key: what it deletes is not known here.
    }
    const request = apply(storeDelete, this, [query]);
    if (entry === null) return request;
    return onCommit(apply(storeTransaction, this, []), request, () => ledger.set(entry, 0));
  };
  Store.clear = function () {
    const prefix = storePrefix(this);
    return onCommit(apply(storeTransaction, this, []), apply(storeClear, this, []), () => ledger.drop(prefix));
  };
  Cursor.delete = function () {
    const store = cursorStore(this);
    const entry = storePrefix(store) + encode(clone(apply(cursorKey, this, [])));
    return onCommit(apply(storeTransaction, store, []), apply(cursorDelete, this, []), () => ledger.set(entry, 0));
  };
  // A store deleted frees nothing here (its upgrade may yet abort); a
  // database deleted frees all it held.
  Factory.deleteDatabase = function (name) {
    const request = apply(deleteDatabase, this, [name]);
    if (typeof name !== 'string') return request;
    apply(listen, request, ['success', (e) => {
      if (e.isTrusted) ledger.drop(prefixOf(name));
    }]);
    return request;
  };
}))js";

// The bytes each record of an origin is counted at, and their sum.
struct Ledger {
  std::map<std::string, double, std::less<>> bytes;
  double total = 0;

  double set(const std::string& entry, double size) {
    auto at = bytes.find(entry);
    const double before = at == bytes.end() ? 0 : at->second;
    total -= before;
    if (size > 0) {
      bytes[entry] = size;
      total += size;
    } else if (at != bytes.end()) {
      bytes.erase(at);
    }
    return before;
  }
};

// By origin, for as long as the web process lives.
std::map<std::string, Ledger, std::less<>>& ledgers() {
  static std::map<std::string, Ledger, std::less<>> all;
  return all;
}

// The record's new size if the origin stays within its quota: the size it
// was counted at before; -1, and nothing changed, if not.
double charge(const char* entry, double size, gpointer data) {
  auto& ledger = *static_cast<Ledger*>(data);
  const auto at = ledger.bytes.find(std::string_view(entry));
  const double before = at == ledger.bytes.end() ? 0 : at->second;
  if (!(size >= 0) || ledger.total - before + size > static_cast<double>(kBookStorageQuota))
    return -1;
  return ledger.set(entry, size);
}

double set(const char* entry, double size, gpointer data) {
  return static_cast<Ledger*>(data)->set(entry, size);
}

void drop(const char* prefix, gpointer data) {
  auto& ledger = *static_cast<Ledger*>(data);
  const std::string_view start(prefix);
  for (auto at = ledger.bytes.lower_bound(start);
       at != ledger.bytes.end() && std::string_view(at->first).starts_with(start);) {
    ledger.total -= at->second;
    at = ledger.bytes.erase(at);
  }
}

std::string origin_of(JSCContext* context) {
  JSCValue* origin = jsc_context_evaluate(context, "self.origin", -1);
  std::string text;
  if (origin && jsc_value_is_string(origin)) {
    gchar* value = jsc_value_to_string(origin);
    text = value;
    g_free(value);
  }
  if (origin) g_object_unref(origin);
  jsc_context_clear_exception(context);
  return text;
}

void on_window_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  const std::string origin = origin_of(context);
  if (!origin.starts_with(kBookStorageScheme)) {
    g_object_unref(context);
    return;
  }
  Ledger* ledger = &ledgers()[origin];
  JSCValue* functions = jsc_value_new_object(context, nullptr, nullptr);
  const auto add = [&](const char* name, GCallback callback, GType result, guint count, GType first,
                       GType second) {
    JSCValue* function = count == 2 ? jsc_value_new_function(context, name, callback, ledger,
                                                             nullptr, result, 2, first, second)
                                    : jsc_value_new_function(context, name, callback, ledger,
                                                             nullptr, result, 1, first);
    jsc_value_object_set_property(functions, name, function);
    g_object_unref(function);
  };
  add("charge", G_CALLBACK(charge), G_TYPE_DOUBLE, 2, G_TYPE_STRING, G_TYPE_DOUBLE);
  add("set", G_CALLBACK(set), G_TYPE_DOUBLE, 2, G_TYPE_STRING, G_TYPE_DOUBLE);
  add("drop", G_CALLBACK(drop), G_TYPE_NONE, 1, G_TYPE_STRING, G_TYPE_NONE);
  JSCValue* guard =
      jsc_context_evaluate(context, kGuard.data(), static_cast<gssize>(kGuard.size()));
  if (guard && jsc_value_is_function(guard)) {
    JSCValue* done = jsc_value_function_call(guard, JSC_TYPE_VALUE, functions, G_TYPE_DOUBLE,
                                             static_cast<double>(kBookStorageQuota), G_TYPE_NONE);
    if (done) g_object_unref(done);
  }
  if (JSCException* failed = jsc_context_get_exception(context))
    g_warning("the storage quota of %s is not set up: %s", origin.c_str(),
              jsc_exception_get_message(failed));
  jsc_context_clear_exception(context);
  if (guard) g_object_unref(guard);
  g_object_unref(functions);
  g_object_unref(context);
}

}  // namespace

void guard_book_storage() {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_cleared), nullptr);
}

}  // namespace bq::app::shell
