// Koa middleware that makes the loopback S3 server behave like a strict
// store: it checks every request's Signature Version 4 header signature
// against the one test secret, and honours If-Match and If-None-Match "*"
// on PUT. s3rver alone checks only that the key id exists and ignores
// conditional headers. Conditional checks and the write that follows run
// under a lock per object key, so that of several writers racing with one
// ETag exactly one wins.
//
// Keys whose first segment names a fault ("fault-501/...") get answers of
// stores that handle conditional writes differently, so that the tests can
// drive the client's capability probe through each of them:
//   fault-501                  conditional PUT: 501 NotImplemented
//   fault-501-retry            the same with Retry-After: 5
//   fault-400-notimplemented   conditional PUT: 400 NotImplemented
//   fault-400-invalidargument  conditional PUT: 400 InvalidArgument
//   fault-no-etag              conditional PUT: stored, answered without ETag
//   fault-delete               DELETE: 500 InternalError
import { createHmac, createHash, timingSafeEqual } from 'node:crypto';

const kMaxSkewMs = 15 * 60 * 1000;

let requestCounter = 0;

function xmlEscape(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

function refuse(ctx, status, code, message) {
  const requestId = `BQ${Date.now().toString(16)}${(++requestCounter).toString(16)}`;
  ctx.status = status;
  ctx.set('x-amz-request-id', requestId);
  ctx.type = 'application/xml';
  ctx.body =
    '<?xml version="1.0" encoding="UTF-8"?>\n' +
    `<Error><Code>${code}</Code><Message>${xmlEscape(message)}</Message>` +
    `<RequestId>${requestId}</RequestId></Error>`;
}

// RFC 3986 unreserved characters stay, every other byte is %XX upper case.
function encodeRfc3986(text) {
  return encodeURIComponent(text).replace(
    /[!'()*]/g,
    c => '%' + c.charCodeAt(0).toString(16).toUpperCase(),
  );
}

function canonicalQuery(rawQuery) {
  if (!rawQuery) return '';
  const pairs = rawQuery.split('&').map(pair => {
    const eq = pair.indexOf('=');
    const name = eq < 0 ? pair : pair.slice(0, eq);
    const value = eq < 0 ? '' : pair.slice(eq + 1);
    return [encodeRfc3986(decodeURIComponent(name)), encodeRfc3986(decodeURIComponent(value))];
  });
  pairs.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0));
  return pairs.map(([name, value]) => `${name}=${value}`).join('&');
}

function canonicalHeaderValue(value) {
  return String(value).trim().replace(/[ \t]+/g, ' ');
}

function hmac(key, text) {
  return createHmac('sha256', key).update(text, 'utf8').digest();
}

const kAuthorization =
  /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/s3\/aws4_request, ?SignedHeaders=([a-z0-9;-]+), ?Signature=([0-9a-f]{64})$/;

// Returns nothing when the request is correctly signed, else the refusal.
function verifySignature(ctx, keyId, secret) {
  const authorization = ctx.get('authorization');
  if (!authorization) return [403, 'AccessDenied', 'Access Denied'];
  const match = kAuthorization.exec(authorization);
  if (!match) {
    return [400, 'AuthorizationHeaderMalformed', 'The authorization header is malformed'];
  }
  const [, requestKeyId, date, region, signedHeaderList, signature] = match;
  if (requestKeyId !== keyId) {
    return [403, 'InvalidAccessKeyId', 'The AWS Access Key Id you provided does not exist'];
  }
  const amzDate = ctx.get('x-amz-date');
  const when = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(amzDate);
  if (!when || !amzDate.startsWith(date)) {
    return [403, 'AccessDenied', 'x-amz-date is missing or does not match the credential scope'];
  }
  const at = Date.UTC(+when[1], +when[2] - 1, +when[3], +when[4], +when[5], +when[6]);
  if (Math.abs(Date.now() - at) > kMaxSkewMs) {
    return [403, 'RequestTimeTooSkewed', 'The difference between the request time and now is too large'];
  }
  const payloadHash = ctx.get('x-amz-content-sha256');
  if (!payloadHash) return [400, 'InvalidRequest', 'Missing x-amz-content-sha256'];

  const signedHeaders = signedHeaderList.split(';');
  if (!signedHeaders.includes('host') || !signedHeaders.includes('x-amz-date')) {
    return [403, 'AccessDenied', 'host and x-amz-date must be signed'];
  }
  const rawUrl = ctx.req.url;
  const question = rawUrl.indexOf('?');
  const rawPath = question < 0 ? rawUrl : rawUrl.slice(0, question);
  const rawQuery = question < 0 ? '' : rawUrl.slice(question + 1);
  let query;
  try {
    query = canonicalQuery(rawQuery);
  } catch {
    return [400, 'InvalidArgument', 'Malformed query string'];
  }
  const headerBlock = signedHeaders
    .map(name => `${name}:${canonicalHeaderValue(ctx.req.headers[name] ?? '')}\n`)
    .join('');
  const canonicalRequest = [
    ctx.req.method,
    rawPath,
    query,
    headerBlock,
    signedHeaderList,
    payloadHash,
  ].join('\n');
  const scope = `${date}/${region}/s3/aws4_request`;
  const stringToSign = [
    'AWS4-HMAC-SHA256',
    amzDate,
    scope,
    createHash('sha256').update(canonicalRequest, 'utf8').digest('hex'),
  ].join('\n');
  let key = hmac(`AWS4${secret}`, date);
  key = hmac(key, region);
  key = hmac(key, 's3');
  key = hmac(key, 'aws4_request');
  const expected = hmac(key, stringToSign);
  if (!timingSafeEqual(expected, Buffer.from(signature, 'hex'))) {
    return [
      403,
      'SignatureDoesNotMatch',
      'The request signature we calculated does not match the signature you provided.',
    ];
  }
  return undefined;
}

// One promise chain per key: each holder runs after the previous released.
const keyLocks = new Map();

async function withKeyLock(key, work) {
  const previous = keyLocks.get(key) ?? Promise.resolve();
  let release;
  const current = new Promise(resolve => (release = resolve));
  const tail = previous.then(() => current);
  keyLocks.set(key, tail);
  await previous;
  try {
    return await work();
  } finally {
    release();
    if (keyLocks.get(key) === tail) keyLocks.delete(key);
  }
}

// Path-style object address: "/bucket/key..." with the key decoded.
function objectAddress(ctx) {
  const rawUrl = ctx.req.url;
  const question = rawUrl.indexOf('?');
  const rawPath = question < 0 ? rawUrl : rawUrl.slice(0, question);
  const slash = rawPath.indexOf('/', 1);
  if (slash < 0 || slash === rawPath.length - 1) return undefined;
  return {
    bucket: decodeURIComponent(rawPath.slice(1, slash)),
    key: decodeURIComponent(rawPath.slice(slash + 1)),
  };
}

async function currentEtag(store, bucket, key) {
  try {
    return (await store.getMetadata(bucket, key)).etag;
  } catch (err) {
    if (err.code === 'ENOENT') return undefined;
    throw err;
  }
}

export function sigv4Middleware({ keyId, secret, store }) {
  return async function sigv4(ctx, next) {
    const refusal = verifySignature(ctx, keyId, secret);
    if (refusal) {
      refuse(ctx, ...refusal);
      return;
    }
    const address = objectAddress(ctx);
    if (!address || (ctx.method !== 'PUT' && ctx.method !== 'DELETE')) {
      await next();
      return;
    }
    const fault = address.key.split('/')[0];
    const conditional = ctx.get('if-none-match') || ctx.get('if-match');
    if (ctx.method === 'DELETE' && fault === 'fault-delete') {
      refuse(ctx, 500, 'InternalError', 'We encountered an internal error.');
      return;
    }
    if (ctx.method === 'PUT' && conditional) {
      const refusals = {
        'fault-501': [501, 'NotImplemented'],
        'fault-501-retry': [501, 'NotImplemented'],
        'fault-400-notimplemented': [400, 'NotImplemented'],
        'fault-400-invalidargument': [400, 'InvalidArgument'],
      };
      if (refusals[fault]) {
        ctx.req.resume();
        if (fault === 'fault-501-retry') ctx.set('Retry-After', '5');
        refuse(ctx, ...refusals[fault], 'A header you provided implies functionality that is not implemented');
        return;
      }
    }
    await withKeyLock(`${address.bucket}/${address.key}`, async () => {
      const ifNoneMatch = ctx.get('if-none-match');
      const ifMatch = ctx.get('if-match');
      if (ctx.method === 'PUT' && (ifNoneMatch || ifMatch)) {
        const etag = await currentEtag(store, address.bucket, address.key);
        const lost =
          (ifNoneMatch === '*' && etag !== undefined) ||
          (ifNoneMatch && ifNoneMatch !== '*' && ifNoneMatch === etag) ||
          (ifMatch && ifMatch !== '*' && ifMatch !== etag) ||
          (ifMatch === '*' && etag === undefined);
        if (lost) {
          // The body is not read: drain it so the connection stays usable.
          ctx.req.resume();
          refuse(ctx, 412, 'PreconditionFailed', 'At least one of the preconditions did not hold');
          return;
        }
      }
      await next();
      if (fault === 'fault-no-etag' && conditional) ctx.remove('ETag');
    });
  };
}
