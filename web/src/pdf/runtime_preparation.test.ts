import { describe, expect, it } from 'vitest';
import { DECODERS_UNAVAILABLE, type DecoderEnv } from './decoders';
import { PDF_RUNTIME_GLOBAL, runtimePreparation, type PDFRuntimeRecord } from './runtime_record';

const BASE = 'https://app/assets/v1.9.3/vendor/pdfjs/wasm/';

// A web view whose WebAssembly, fetch and module loader the test decides.
function fakeEnv(options: { wasm: 'ok' | 'no-streaming' | 'broken' | 'absent'; missing?: string[]; noDefault?: string[] }) {
  const requests: string[] = [];
  const imports: string[] = [];
  const missing = new Set(options.missing ?? []);
  const env: DecoderEnv = {
    fetch: async (url) => {
      requests.push(url);
      const name = url.slice(BASE.length);
      return missing.has(name) ? new Response('<html>', { status: 404 }) : new Response(new Uint8Array([0, 97, 115, 109]));
    },
    webAssembly:
      options.wasm === 'absent'
        ? undefined
        : {
            compile: async () => {
              if (options.wasm === 'broken') throw new Error('CompileError: invalid magic');
              return {} as WebAssembly.Module;
            },
            compileStreaming:
              options.wasm === 'ok'
                ? async (source) => {
                    await source;
                    return {} as WebAssembly.Module;
                  }
                : async () => {
                    throw new TypeError('Incorrect response MIME type');
                  },
          },
    importModule: async (url) => {
      imports.push(url);
      const name = url.slice(BASE.length);
      if (missing.has(name)) throw new TypeError(`Failed to fetch dynamically imported module: ${url}`);
      return (options.noDefault ?? []).includes(name) ? { other: 1 } : { default: () => ({}) };
    },
  };
  return { env, requests, imports };
}

function prepare(env: DecoderEnv) {
  const scope: Record<string, unknown> = {};
  const log: string[] = [];
  const ensure = runtimePreparation({ decoders: env, wasmBase: BASE, version: '6.5.438', scope, log: (l) => log.push(l) });
  return { ensure, scope, log };
}

const paths = (record: PDFRuntimeRecord) => Object.fromEntries(record.decoders.map((d) => [d.name, d.path]));

describe('PDF runtime preparation', () => {
  it('compiles all three decoders, publishes a frozen record and logs it once', async () => {
    const { env, imports } = fakeEnv({ wasm: 'ok' });
    const { ensure, scope, log } = prepare(env);
    const record = await ensure();
    expect(paths(record)).toEqual({ 'jbig2-ccitt': 'wasm', openjpeg: 'wasm', qcms: 'wasm' });
    expect(record.preferWasm).toBe(true);
    expect(log).toEqual(['[Brindlequay][PDFRuntime] version=6.5.438 jbig2-ccitt=wasm openjpeg=wasm qcms=wasm']);
    expect(imports).toEqual([]);
    expect(scope[PDF_RUNTIME_GLOBAL]).toBe(record);
    expect(Object.isFrozen(record) && Object.isFrozen(record.decoders) && Object.isFrozen(record.decoders[0])).toBe(true);
    expect(await ensure()).toBe(record);
    expect(log).toHaveLength(1);
  });

  it('retries a refused streaming compile with the raw bytes', async () => {
    const { env, requests } = fakeEnv({ wasm: 'no-streaming' });
    const record = await prepare(env).ensure();
    expect(paths(record)).toEqual({ 'jbig2-ccitt': 'wasm', openjpeg: 'wasm', qcms: 'wasm' });
    expect(requests.filter((u) => u.endsWith('/jbig2.wasm'))).toHaveLength(2);
  });

  it.each(['broken', 'absent'] as const)('uses both fallbacks and leaves qcms unavailable when WebAssembly is %s', async (wasm) => {
    const { env, imports } = fakeEnv({ wasm });
    const { ensure, log } = prepare(env);
    const record = await ensure();
    expect(paths(record)).toEqual({ 'jbig2-ccitt': 'fallback', openjpeg: 'fallback', qcms: 'unavailable' });
    expect(record.preferWasm).toBe(false);
    expect(imports.sort()).toEqual([`${BASE}jbig2_nowasm_fallback.js`, `${BASE}openjpeg_nowasm_fallback.js`]);
    expect(log).toEqual(['[Brindlequay][PDFRuntime] version=6.5.438 jbig2-ccitt=fallback openjpeg=fallback qcms=unavailable']);
  });

  it('prefers WebAssembly when one decoder has it', async () => {
    const { env } = fakeEnv({ wasm: 'ok', missing: ['jbig2.wasm'] });
    const record = await prepare(env).ensure();
    expect(paths(record)).toEqual({ 'jbig2-ccitt': 'fallback', openjpeg: 'wasm', qcms: 'wasm' });
    expect(record.preferWasm).toBe(true);
  });

  it('fails naming each required decoder without a way, and the next call tries again', async () => {
    const fixture = fakeEnv({ wasm: 'broken', missing: ['openjpeg_nowasm_fallback.js'], noDefault: ['jbig2_nowasm_fallback.js'] });
    const { ensure, scope, log } = prepare(fixture.env);
    await expect(ensure()).rejects.toThrow(
      new Error(
        [
          DECODERS_UNAVAILABLE,
          'jbig2-ccitt: wasm=CompileError: invalid magic; fallback=decoder fallback has no default factory',
          `openjpeg: wasm=CompileError: invalid magic; fallback=Failed to fetch dynamically imported module: ${BASE}openjpeg_nowasm_fallback.js`,
        ].join('\n'),
      ),
    );
    expect(scope[PDF_RUNTIME_GLOBAL]).toBeUndefined();
    expect(log).toEqual([]);

    // The same page, once the files are there: the failure was not kept.
    const healed = fakeEnv({ wasm: 'broken' });
    Object.assign(fixture.env, healed.env);
    const record = await ensure();
    expect(paths(record)).toEqual({ 'jbig2-ccitt': 'fallback', openjpeg: 'fallback', qcms: 'unavailable' });
  });

  it('names a failed fetch of the WebAssembly file', async () => {
    const { env } = fakeEnv({ wasm: 'ok', missing: ['jbig2.wasm', 'jbig2_nowasm_fallback.js'] });
    await expect(prepare(env).ensure()).rejects.toThrow(`jbig2-ccitt: wasm=HTTP 404 for ${BASE}jbig2.wasm; fallback=`);
  });
});
