// The loopback S3 server of the storage tests: s3rver over TLS with one
// bucket and one key pair, and in front of it (unless --plain) the
// signature and conditional-write middleware.
//
//   node s3_server.mjs --port P --dir D --cert C --key K --bucket B
//                      --key-id ID --secret S [--plain | --as-shipped]
//
// --as-shipped leaves s3rver's own listings and uploads as they are too
// (see listInKeyOrder and atomicPuts), as users meet it.
//
// Prints "listening PORT" once it accepts connections; exits on SIGTERM.
import { spawn } from 'node:child_process';
import { createHash, randomUUID } from 'node:crypto';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { createWriteStream, readFileSync, mkdirSync } from 'node:fs';
import { mkdir, rename, rm, writeFile } from 'node:fs/promises';
import { dirname } from 'node:path';
import { Transform } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import { sigv4Middleware } from './s3_sigv4_middleware.mjs';

const require = createRequire(import.meta.url);
const S3rver = require('s3rver');
const AWSAccount = require('s3rver/lib/models/account');

function parseArguments(argv) {
  const options = { plain: false, asShipped: false };
  const names = {
    '--port': 'port',
    '--dir': 'dir',
    '--cert': 'cert',
    '--key': 'key',
    '--bucket': 'bucket',
    '--key-id': 'keyId',
    '--secret': 'secret',
  };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--plain') {
      options.plain = true;
    } else if (argv[i] === '--as-shipped') {
      options.plain = true;
      options.asShipped = true;
    } else if (names[argv[i]] && i + 1 < argv.length) {
      options[names[argv[i]]] = argv[++i];
    } else {
      throw new Error(`unknown or incomplete argument: ${argv[i]}`);
    }
  }
  for (const name of Object.values(names)) {
    if (options[name] === undefined) throw new Error(`missing argument for ${name}`);
  }
  return options;
}

// s3rver walks its folders in directory order, which is not key order on
// every file system (so pages of a long listing could skip keys), and names
// a child folder only when an object lies directly in it. Listing from all
// keys under the prefix, sorted, gives pages in key order and every folder.
function listInKeyOrder(store) {
  const listAll = store.listObjects.bind(store);
  store.listObjects = async (bucket, options) => {
    const { delimiter = '', prefix = '', maxKeys = Infinity } = options;
    const all = await listAll(bucket, { ...options, delimiter: '', maxKeys: Infinity });
    const sorted = [...all.objects].sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
    const commonPrefixes = new Set();
    const objects = [];
    let isTruncated = false;
    for (const object of sorted) {
      const rest = object.key.slice(prefix.length);
      const cut = delimiter ? rest.indexOf(delimiter) : -1;
      if (cut !== -1) {
        commonPrefixes.add(object.key.slice(0, prefix.length + cut + delimiter.length));
      } else if (objects.length < maxKeys) {
        objects.push(object);
      } else {
        isTruncated = true;
        break;
      }
    }
    return { objects, commonPrefixes: [...commonPrefixes].sort(), isTruncated };
  };
}

// s3rver writes an object's body into the object's own file as it arrives,
// so a body cut short, or two uploads of one key at once, leave a torn
// object where S3 keeps the whole of the last upload that ended. Each body
// goes to a file of its own (not named as an object, so listings skip it),
// and an upload that ended is put in place whole, one at a time per key.
function atomicPuts(store) {
  const commits = new Map();
  store.putObject = async (object) => {
    const objectPath = store.getResourcePath(object.bucket, object.key, 'object');
    await mkdir(dirname(objectPath), { recursive: true });
    const temp = `${objectPath}.${randomUUID()}.upload`;
    const md5 = createHash('md5');
    let size = 0;
    try {
      if (Buffer.isBuffer(object.content)) {
        md5.update(object.content);
        size = object.content.length;
        await writeFile(temp, object.content);
      } else {
        const count = new Transform({
          transform(chunk, encoding, callback) {
            md5.update(chunk);
            size += chunk.length;
            callback(null, chunk);
          },
        });
        await pipeline(object.content, count, createWriteStream(temp));
      }
    } catch (error) {
      await rm(temp, { force: true });
      throw error;
    }
    const digest = md5.digest('hex');
    const before = commits.get(objectPath) ?? Promise.resolve();
    const commit = before.then(async () => {
      await rename(temp, objectPath);
      await store.putMetadata(object.bucket, object.key, object.metadata, digest);
    });
    const settled = commit.catch(() => {});
    commits.set(objectPath, settled);
    settled.then(() => {
      if (commits.get(objectPath) === settled) commits.delete(objectPath);
    });
    await commit;
    return { size, md5: digest };
  };
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  mkdirSync(options.dir, { recursive: true });
  AWSAccount.DUMMY_ACCOUNT.createKeyPair(options.keyId, options.secret);
  const server = new S3rver({
    address: '127.0.0.1',
    port: Number(options.port),
    directory: options.dir,
    key: readFileSync(options.key),
    cert: readFileSync(options.cert),
    silent: process.env.BQ_S3_SERVER_VERBOSE !== "1",
    vhostBuckets: false,
    configureBuckets: [{ name: options.bucket }],
  });
  if (!options.asShipped) {
    listInKeyOrder(server.store);
    atomicPuts(server.store);
  }
  if (!options.plain) {
    // First of all middleware, before s3rver's own.
    server.middleware.unshift(
      sigv4Middleware({ keyId: options.keyId, secret: options.secret, store: server.store }),
    );
  }
  const address = await server.run();
  process.stdout.write(`listening ${address.port}\n`);
  const stop = () => {
    server.close().finally(() => process.exit(0));
    // Open keep-alive connections would hold close() back.
    setTimeout(() => process.exit(0), 2000).unref();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

if (process.execArgv.includes('--openssl-legacy-provider')) {
  main().catch(err => {
    process.stderr.write(`s3_server: ${err.stack || err}\n`);
    process.exit(1);
  });
} else {
  // s3rver seals its continuation tokens with DES, which OpenSSL 3 offers
  // only through its legacy provider: run again with it.
  const child = spawn(
    process.execPath,
    ['--openssl-legacy-provider', fileURLToPath(import.meta.url), ...process.argv.slice(2)],
    { stdio: 'inherit' },
  );
  for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => child.kill(signal));
  child.on('exit', code => process.exit(code ?? 1));
}
