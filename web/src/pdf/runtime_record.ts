// The outcome of the runtime preparation, published once per page as a
// frozen global record and logged.

import { prepareDecoders, type DecoderEnv, type DecoderOutcome, type DecoderPath } from './decoders';
import { KeptUnlessFailed } from './retry_once';

export const PDF_RUNTIME_LOG_PREFIX = '[Brindlequay][PDFRuntime]';
export const PDF_RUNTIME_GLOBAL = '__brindlequayPDFRuntime';

export interface PDFRuntimeRecord {
  readonly version: string;
  readonly preferWasm: boolean;
  readonly decoders: readonly { readonly name: string; readonly path: DecoderPath }[];
}

export function runtimeRecord(version: string, outcomes: readonly DecoderOutcome[]): PDFRuntimeRecord {
  return Object.freeze({
    version,
    preferWasm: outcomes.some((o) => o.path === 'wasm'),
    decoders: Object.freeze(outcomes.map((o) => Object.freeze({ name: o.name, path: o.path }))),
  });
}

// "[Brindlequay][PDFRuntime] version=6.5.438 jbig2-ccitt=wasm openjpeg=wasm qcms=wasm"
export function runtimeLogLine(record: PDFRuntimeRecord): string {
  const decoders = record.decoders.map((d) => `${d.name}=${d.path}`).join(' ');
  return `${PDF_RUNTIME_LOG_PREFIX} version=${record.version} ${decoders}`;
}

export function documentLogLine(version: string): string {
  return `${PDF_RUNTIME_LOG_PREFIX} version=${version} worker=dedicated`;
}

export function publishRuntimeRecord(scope: object, record: PDFRuntimeRecord): void {
  Object.defineProperty(scope, PDF_RUNTIME_GLOBAL, { value: record, configurable: true, enumerable: false, writable: false });
}

export interface RuntimePreparationEnv {
  decoders: DecoderEnv;
  wasmBase: string;
  version: string;
  scope: object;
  log(line: string): void;
}

// The page's one runtime preparation: decoders checked, the record
// published and logged; a failure is forgotten so the next document retries.
export function runtimePreparation(env: RuntimePreparationEnv): () => Promise<PDFRuntimeRecord> {
  const kept = new KeptUnlessFailed<'runtime', PDFRuntimeRecord>();
  return () =>
    kept.get('runtime', async () => {
      const record = runtimeRecord(env.version, await prepareDecoders(env.decoders, env.wasmBase));
      publishRuntimeRecord(env.scope, record);
      env.log(runtimeLogLine(record));
      return record;
    });
}
