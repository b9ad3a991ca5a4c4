// What a page of the running program holds in its web process: its frames
// and the resources each loaded, the script worlds each frame has a global
// object in, and the script heap after a collection, counted by class (the
// global objects among them). Through the engine's web inspector, which
// the program serves when started with
// WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT:
//
//   node --experimental-websocket bench/web_frames_probe.mjs PORT [URL-PART] [--no-gc]
//
// URL-PART picks the page (default "reader"). The inspector's own server
// costs the program's process memory: read the memory figures of a run
// without it (bench/memory_breakdown.py).
//
// A heap's "Window" class counts each global object and its prototype. The
// engine makes a global object in a frame for each world that runs a script
// there or reaches into it: the shell's input world in every frame, the
// surface's world in its own frame and in the pages it lays out, the page's
// own world where the page has scripts. A reader showing a PDF (its page,
// the surface, the page shown and the next) holds 11 of them, 22 "Window"
// cells, none kept past its frame.
const [port, want = 'reader', ...flags] = process.argv.slice(2);
if (!port) {
  console.error('usage: web_frames_probe.mjs PORT [URL-PART] [--no-gc]');
  process.exit(2);
}
const listing = await (await fetch(`http://127.0.0.1:${port}/`)).text();
const sockets = [...listing.matchAll(/socket\/\d+\/\d+\/\w+/g)].map((m) => m[0]);
const urls = [...listing.matchAll(/<div class="targeturl"[^>]*>([^<]*)</g)].map((m) => m[1]);
console.log('pages:', urls.join(', '));
const pick = sockets.findIndex((_, i) => (urls[i] ?? '').includes(want));
if (pick < 0) {
  console.error(`no page whose address holds ${want}`);
  process.exit(1);
}

const ws = new WebSocket(`ws://127.0.0.1:${port}/${sockets[pick]}`);
const pending = new Map();
const contexts = [];
let next = 1;
let target = null;
let targetMade;
const targetSeen = new Promise((resolve) => (targetMade = resolve));
ws.onmessage = (event) => {
  const message = JSON.parse(event.data);
  if (message.method === 'Target.targetCreated') {
    if (!target && message.params.targetInfo.type === 'page') {
      target = message.params.targetInfo.targetId;
      targetMade();
    }
    return;
  }
  const inner = message.method === 'Target.dispatchMessageFromTarget' ? JSON.parse(message.params.message) : message;
  if (inner.method === 'Runtime.executionContextCreated') contexts.push(inner.params.context);
  if (inner.id && pending.has(inner.id)) {
    pending.get(inner.id)(inner);
    pending.delete(inner.id);
  }
};
await new Promise((resolve) => (ws.onopen = resolve));
await Promise.race([targetSeen, new Promise((resolve) => setTimeout(resolve, 3000))]);
// Commands go to the page's target when the inspector names one.
const send = (method, params = {}) =>
  new Promise((resolve) => {
    const id = next++;
    pending.set(id, resolve);
    const message = JSON.stringify({ id, method, params });
    ws.send(target ? JSON.stringify({ id: next++, method: 'Target.sendMessageToTarget', params: { targetId: target, message } }) : message);
  });

// The heap first: listing the worlds makes a global object in the page's
// own world of every frame that had none.
await send('Heap.enable');
if (!flags.includes('--no-gc')) await send('Heap.gc');
const snapshot = await send('Heap.snapshot');
if (snapshot.error) throw new Error(snapshot.error.message);
const heap = JSON.parse(snapshot.result.snapshotData);
const fields = 4; // id, size, class, flags
const counts = new Map();
let bytes = 0;
for (let i = 0; i < heap.nodes.length; i += fields) {
  const name = heap.nodeClassNames[heap.nodes[i + 2]];
  const size = heap.nodes[i + 1];
  const entry = counts.get(name) ?? { count: 0, size: 0 };
  entry.count += 1;
  entry.size += size;
  counts.set(name, entry);
  bytes += size;
}
console.log(`\nscript heap${flags.includes('--no-gc') ? '' : ' after a collection'}: ${(bytes / 1048576).toFixed(1)} MB in ${heap.nodes.length / fields} cells`);
const rows = [...counts.entries()].sort((a, b) => b[1].size - a[1].size);
for (const [name, { count, size }] of rows.slice(0, 12)) console.log(`  ${(size / 1024).toFixed(0).padStart(7)} kB ${String(count).padStart(7)}  ${name}`);
for (const name of ['Window', 'JSWindowProxy', 'HTMLDocument', 'HTMLIFrameElement'])
  console.log(`  ${name}: ${counts.get(name)?.count ?? 0}`);

await send('Page.enable');
const tree = await send('Page.getResourceTree');
const frames = new Map();
const show = (node, depth) => {
  frames.set(node.frame.id, node.frame.url);
  console.log(`${'  '.repeat(depth)}frame ${node.frame.url.slice(0, 110)}`);
  for (const r of node.resources ?? []) console.log(`${'  '.repeat(depth + 1)}${r.type} ${r.url.slice(0, 100)}`);
  for (const child of node.childFrames ?? []) show(child, depth + 1);
};
console.log('\nframes and what they loaded:');
show(tree.result.frameTree, 0);
await send('Runtime.enable');
await new Promise((resolve) => setTimeout(resolve, 300));
console.log('\nscript worlds by frame:');
const worlds = new Map();
for (const c of contexts) {
  const url = frames.get(c.frameId) ?? c.frameId;
  worlds.set(url, [...(worlds.get(url) ?? []), c.type === 'normal' ? 'page' : c.name]);
}
for (const [url, names] of worlds) console.log(`  ${names.join(', ').padEnd(34)} ${url.slice(0, 90)}`);
ws.close();
process.exit(0);
