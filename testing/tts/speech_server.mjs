// The loopback speech server of the read-aloud tests: one program that
// speaks the wire protocols of the speech services with real MP3 audio of
// the sentence (espeak-ng reads it, lame encodes it), their model and voice
// lists, and scripted faults.
//
//   node speech_server.mjs [--port P]
//
// It listens on 127.0.0.1 (port 0: a free one), prints "listening PORT" and
// serves until SIGTERM or SIGINT.
//
// Routes (any path prefix, so every base URL works):
//   POST …/audio/speech             OpenAI-compatible; Authorization: Bearer
//   POST …/text-to-speech/{voice}   ElevenLabs; xi-api-key; ?output_format=mp3_…
//   POST …/chat/completions         MiMo; Bearer; Base64 MP3 at choices[0].message.audio.data
//   POST …/tts/unidirectional       Huoshan; X-Api-Key; JSON lines of Base64 chunks,
//                                   then {"code":20000000}
//   GET  …/models                   model list (ElevenLabs' shape with xi-api-key)
//   GET  …/audio/voices             OpenAI-compatible voices
//   GET  …/audio/voice/list         SiliconFlow voices ({"results": […]})
//   GET  …/v2/voices                ElevenLabs voices, paged by page_size and
//                                   next_page_token
// Control:
//   PUT  /__control/script          the script (JSON), replacing the old one
//   GET  /__control/log             the requests so far, one object each
//   POST /__control/reset           drops the log and the rules' use counts
//
// The script is a JSON object:
//   "api_key"   when set, every request must carry it the protocol's way; a
//               wrong or missing key gets 401 {"error":{"message":"invalid api key"}}
//   "models", "voices"   lists served as they are (default: a small list)
//   "voice_pages"        number of ElevenLabs voice pages (default 1)
//   "delay_ms"           a wait before every synthesis answer
//   "rules"     [{"path": text the path must contain, "times": uses, "fault": …}]
// Faults: {"status": N, "body": JSON or text} (a reply with that status; a
// 200-299 status carries MP3 audio unless a body is given), "html" (200
// text/html), "oversized" (a Content-Length beyond every limit, then the
// connection closes), "bad_base64" (MiMo or Huoshan audio that is not
// Base64), {"huoshan_code": N, "message": text}, "repeat_token" (every
// voice page names the same next token), "no_token" (more pages, no token),
// "stall" (the head, then no body), {"logid": text} together with "status".
import http from 'node:http';
import { spawn } from 'node:child_process';

let script = {};
let log = [];
let uses = new Map();
const audioCache = new Map();

function mp3Of(text) {
  if (audioCache.has(text)) return audioCache.get(text);
  const made = new Promise((resolve, reject) => {
    const speak = spawn('espeak-ng', ['--stdout', '-v', 'en', text]);
    const lame = spawn('lame', ['--quiet', '-', '-']);
    speak.stdout.pipe(lame.stdin);
    const chunks = [];
    lame.stdout.on('data', (c) => chunks.push(c));
    lame.on('close', (code) => (code === 0 ? resolve(Buffer.concat(chunks)) : reject(new Error(`lame ${code}`))));
    speak.on('error', reject);
    lame.on('error', reject);
  });
  audioCache.set(text, made);
  return made;
}

function ruleFor(path) {
  const rules = script.rules || [];
  for (let i = 0; i < rules.length; i++) {
    const rule = rules[i];
    if (rule.path && !path.includes(rule.path)) continue;
    const used = uses.get(i) || 0;
    if (rule.times !== undefined && used >= rule.times) continue;
    uses.set(i, used + 1);
    return rule.fault;
  }
  return undefined;
}

function sendJson(res, status, value, headers = {}) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length, ...headers });
  res.end(body);
}

function keyOf(req, url) {
  const auth = req.headers.authorization || '';
  if (url.pathname.includes('/tts/unidirectional')) return req.headers['x-api-key'];
  if (req.headers['xi-api-key'] !== undefined) return req.headers['xi-api-key'];
  return auth.startsWith('Bearer ') ? auth.slice(7) : undefined;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function faultReply(res, fault, audio) {
  if (fault === 'html') {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    return res.end('<html>not audio</html>');
  }
  if (fault === 'oversized') {
    res.writeHead(200, { 'Content-Type': 'audio/mpeg', 'Content-Length': String(64 * 1024 * 1024) });
    res.write(audio.subarray(0, 16));
    return setTimeout(() => res.socket.destroy(), 50);
  }
  if (fault === 'stall') {
    res.writeHead(200, { 'Content-Type': 'audio/mpeg' });
    res.flushHeaders();
    return; // never ends; the client's time-out or cancel does
  }
  if (fault && typeof fault === 'object' && fault.status !== undefined) {
    const headers = fault.logid ? { 'x-tt-logid': fault.logid } : {};
    if (fault.body === undefined && fault.status >= 200 && fault.status < 300) {
      res.writeHead(fault.status, { 'Content-Type': 'audio/mpeg', ...headers });
      return res.end(fault.status === 204 ? undefined : audio);
    }
    if (typeof fault.body === 'string') {
      res.writeHead(fault.status, { 'Content-Type': 'text/plain', ...headers });
      return res.end(fault.body);
    }
    return sendJson(res, fault.status, fault.body ?? {}, headers);
  }
  return false;
}

async function synthesis(req, res, url, body) {
  const path = url.pathname;
  let text;
  if (path.endsWith('/audio/speech')) text = body.input;
  else if (path.includes('/text-to-speech/')) text = body.text;
  else if (path.endsWith('/chat/completions')) text = (body.messages || []).filter((m) => m.role === 'assistant').map((m) => m.content).join(' ');
  else text = body.req_params && body.req_params.text;
  if (typeof text !== 'string') return sendJson(res, 400, { error: { message: 'no text' } });
  const fault = ruleFor(path);
  if (script.delay_ms) await sleep(script.delay_ms);
  const audio = await mp3Of(text);
  if (fault && fault !== 'bad_base64' && !(fault && fault.huoshan_code !== undefined)) {
    if ((await faultReply(res, fault, audio)) !== false) return;
  }
  if (path.endsWith('/chat/completions')) {
    const data = fault === 'bad_base64' ? 'not base64!' : audio.toString('base64');
    return sendJson(res, 200, { choices: [{ message: { role: 'assistant', audio: { data } } }] });
  }
  if (path.includes('/tts/unidirectional')) {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    if (fault === 'bad_base64') return res.end('{"code":0,"data":"@@@@"}\n');
    if (fault && fault.huoshan_code !== undefined) {
      const line = { code: fault.huoshan_code };
      if (fault.message !== undefined) line.message = fault.message;
      return res.end(JSON.stringify(line) + '\n');
    }
    // Chunks of whole 3-byte groups, so each one is valid Base64 alone.
    for (let at = 0; at < audio.length; at += 3000) {
      res.write(JSON.stringify({ code: 0, message: '', data: audio.subarray(at, at + 3000).toString('base64') }) + '\r\n');
      await sleep(1);
    }
    return res.end(JSON.stringify({ code: 20000000, message: 'ok', data: null }) + '\n');
  }
  res.writeHead(200, { 'Content-Type': 'audio/mpeg', 'Content-Length': audio.length });
  res.end(audio);
}

async function catalogue(req, res, url) {
  const path = url.pathname;
  const fault = ruleFor(path);
  if (fault && fault !== 'repeat_token' && fault !== 'no_token') {
    if ((await faultReply(res, fault, Buffer.alloc(0))) !== false) return;
  }
  const eleven = req.headers['xi-api-key'] !== undefined || path.includes('/v2/voices');
  if (path.endsWith('/models')) {
    if (script.models) return sendJson(res, 200, script.models);
    if (eleven) {
      return sendJson(res, 200, [
        { model_id: 'eleven_loop_v1', name: 'Loop', can_do_text_to_speech: true },
        { model_id: 'eleven_stt_v1', name: 'Scribe turbo', can_do_text_to_speech: false },
      ]);
    }
    return sendJson(res, 200, { data: [{ id: 'whisper-1' }, { id: 'loop-tts' }, { id: 'mimo-v2.5-tts' }, { id: 'chat-model' }] });
  }
  if (path.endsWith('/audio/voices')) {
    return sendJson(res, 200, script.voices || { voices: [{ id: 'loop-voice', name: 'Loop Voice' }] });
  }
  if (path.endsWith('/audio/voice/list')) {
    return sendJson(res, 200, script.voices || {
      results: [
        { uri: 'speech:mine:1', customName: 'Mine', model: 'FunAudioLLM/CosyVoice2-0.5B' },
        { uri: 'speech:other:2', customName: 'Other', model: 'fnlp/MOSS-TTSD-v0.5' },
      ],
    });
  }
  if (path.endsWith('/v2/voices')) {
    const pages = script.voice_pages || 1;
    const token = url.searchParams.get('next_page_token');
    const page = token ? Number(token.replace('page ', '')) : 0;
    const more = page + 1 < pages;
    const reply = { voices: [{ voice_id: `voice-${page}`, name: `Voice ${page}` }], has_more: more };
    if (more && fault !== 'no_token') reply.next_page_token = fault === 'repeat_token' ? 'page 1' : `page ${page + 1}`;
    return sendJson(res, 200, reply);
  }
  sendJson(res, 404, { error: { message: 'no such route' } });
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', async () => {
    try {
      const url = new URL(req.url, 'http://127.0.0.1');
      const raw = Buffer.concat(chunks).toString('utf8');
      if (url.pathname.startsWith('/__control/')) {
        if (url.pathname === '/__control/script' && req.method === 'PUT') {
          script = JSON.parse(raw);
          uses = new Map();
          return sendJson(res, 200, {});
        }
        if (url.pathname === '/__control/log') return sendJson(res, 200, log);
        if (url.pathname === '/__control/reset') {
          log = [];
          uses = new Map();
          return sendJson(res, 200, {});
        }
        return sendJson(res, 404, { error: 'unknown control' });
      }
      let body = null;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch {
        body = raw;
      }
      log.push({ method: req.method, path: url.pathname, query: url.search, headers: req.headers, body });
      if (script.api_key !== undefined && keyOf(req, url) !== script.api_key) {
        return sendJson(res, 401, { error: { message: ' invalid api key ' } });
      }
      if (req.method === 'POST') return await synthesis(req, res, url, body || {});
      return await catalogue(req, res, url);
    } catch (e) {
      process.stderr.write(`speech server: ${e.stack}\n`);
      if (!res.headersSent) sendJson(res, 500, { error: { message: String(e) } });
      else res.end();
    }
  });
});

const portArg = process.argv.indexOf('--port');
const port = portArg >= 0 ? Number(process.argv[portArg + 1]) : 0;
server.listen(port, '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    server.closeAllConnections?.();
    server.close(() => process.exit(0));
    setTimeout(() => process.exit(0), 500).unref();
  });
}
