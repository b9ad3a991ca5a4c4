// The loopback model server of the AI tests: one program that speaks the
// wire formats of the three model service families (OpenAI-compatible chat
// completions, Responses and model list; Anthropic Messages and model list;
// Google generateContent, streamGenerateContent and model list) and the web
// search endpoint, with scripted replies, each family's own error bodies and
// the faults a client has to survive.
//
//   node model_server.mjs [--port P] [--script FILE]
//
// It listens on 127.0.0.1 (port 0: a free one), prints "listening PORT" and
// serves until SIGTERM or SIGINT. No model runs here: every answer comes from
// the script.
//
// Routes (the path prefix before them is free, so any base URL works):
//   POST …/chat/completions                  chat completions, JSON or SSE ("stream": true)
//   POST …/responses                         Responses, JSON or SSE ("stream": true)
//   POST …/messages                          Anthropic Messages, JSON or SSE ("stream": true)
//   POST …/models/M:generateContent          Google, JSON
//   POST …/models/M:streamGenerateContent    Google, SSE with ?alt=sse, else a JSON array
//   GET  …/models                            the model list of the family the request
//                                            looks like: x-goog-api-key, a pageSize
//                                            parameter or a v1beta segment is Google;
//                                            anthropic-version is Anthropic; else OpenAI
//   POST …/tools/search                      the web search endpoint
//
// The script is a JSON object:
//   "api_key"  when set, every request must carry it the family's way
//              (Authorization: Bearer, x-api-key, x-goog-api-key or ?key=);
//              a wrong or missing key is answered with the family's 401
//   "models"   the ids of the model lists (default loopback-small, loopback-large)
//   "rules"    a list of rules; the first rule that matches a request and has
//              uses left answers it; a request no rule takes gets the default
//              reply (a short text in a few deltas)
// An unknown member or error name refuses the whole script (the old one stays).
// A rule:
//   "path"     text the request path must contain (any when absent)
//   "marker"   text that one of the strings of the conversation's last message
//              must contain (so a whole agent run can be scripted turn by turn)
//   "times"    how many requests it answers (without end when absent)
//   "fault"    how to send it (the faults below)
//   "reply"    what to answer:
//     "text" / "deltas"   the answer text, or the pieces it streams in
//     "text_bytes", "delta_bytes"   a text of that many 'x', streamed in
//                         pieces of delta_bytes (default 1024): oversized replies
//     "reasoning"         reasoning text (thinking block, thought part,
//                         reasoning_content, reasoning summary)
//     "signature"         the thinking block's or the thought's signature
//     "tool_calls"        [{"id", "name", "arguments": object, or
//                          "arguments_text": raw text, valid JSON or not}]
//     "usage"             {"input_tokens", "output_tokens"}
//     "finish"            a finish reason of the family (default by content)
//     "error"             one of unauthorized, forbidden, rate_limited,
//                         server_error, bad_gateway, overloaded,
//                         context_length: the family's own error answer
//     "retry_after"       seconds for rate_limited (default 7)
//     "raw"               {"status", "headers", "body" (text or JSON)}: sent as is
//     "results"           the search endpoint's result list
//     "translate_blocks"  a text: answers a reader translation batch with
//                         {"blocks":[…]}, one item for every <block index="N"
//                         …> of the last message, its text this one followed
//                         by N
// The faults:
//     "delay_ms"          pause before each chunk after the head
//     "head_delay_ms"     pause before the head
//     "stall_head"        send nothing; hold the connection until the client leaves
//     "pause" {"at": N, "ms": M}   wait M ms before chunk N, then go on
//     "stall_after" N     send N chunks, then hold the connection open
//     "drop_after" N      send N chunks, then drop the connection (the
//                         chunked body never ends)
//     "no_end_marker"     end the body cleanly without the stream's end marker
//     "end_after" N       send N chunks, then end the body cleanly: no finish,
//                         no end marker
//     "keep_alive_ms" M   while a stall holds the connection, a comment line
//                         every M ms (as services keep an idle stream open)
//     "endless"           after the chunks, text deltas without end until the
//                         client leaves (the last delta again, or "x")
//     "json_content_type" a stream sent as application/json
//     "malformed_chunk" N replace chunk N (0-based) by a data line of broken JSON
//     "malformed_body"    a JSON answer with its JSON broken
//     "cut_in_tool_calls" end the answer inside its tool calls: a stream stops
//                         after the first half of the tool-call chunks (no
//                         finish, no end marker), or, where a call comes whole
//                         in one chunk (Google), inside that chunk with the
//                         connection dropped; a JSON body is cut inside its
//                         first tool call and the connection closed
//     "stream_error_after" N   after N chunks, the family's in-stream error
//                         (Anthropic event: error, Responses response.failed,
//                         an "error" data line for the others) and the end
//
// Control requests (paths under /__control/, never logged or matched):
//   PUT  /__control/script   body: the script; replaces it and its use counts
//   GET  /__control/log      the request log: a JSON array in arrival order of
//                            {"seq", "method", "path", "query", "headers" (names
//                             in lower case), "body", "body_bytes", "received_at_ms",
//                             "rule" (index or null), "status", "stream",
//                             "chunks": [{"at_ms", "bytes"}], "finished",
//                             "client_closed"}; at_ms is the Unix time in
//                            milliseconds (with fractions) when the chunk was
//                            handed to the socket
//   POST /__control/reset    drops the log and the use counts
import fs from 'node:fs';
import http from 'node:http';
import {performance} from 'node:perf_hooks';

const kMaxLoggedBody = 1 << 20;
const kMaxRequestBody = 64 << 20;
const kDefaultModels = ['loopback-small', 'loopback-large'];
const kDefaultDeltas = ['The loopback ', 'model answers ', 'this text.'];

let script = {rules: []};
let uses = [];
let log = [];

function nowMs() {
  return performance.timeOrigin + performance.now();
}

function parseArguments(argv) {
  const options = {port: 0, script: null};
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--port')
      options.port = Number(argv[++i]);
    else if (argv[i] === '--script')
      options.script = argv[++i];
    else
      throw new Error(`unknown argument ${argv[i]}`);
  }
  return options;
}

const kScriptKeys = ['api_key', 'models', 'rules'];
const kRuleKeys = ['path', 'marker', 'times', 'reply', 'fault'];
const kReplyKeys = [
  'text', 'deltas', 'text_bytes', 'delta_bytes', 'reasoning', 'signature', 'tool_calls', 'usage',
  'finish', 'error', 'retry_after', 'raw', 'results', 'translate_blocks'
];
const kFaultKeys = [
  'delay_ms', 'head_delay_ms', 'stall_head', 'pause', 'stall_after', 'drop_after', 'no_end_marker',
  'json_content_type', 'malformed_chunk', 'malformed_body', 'cut_in_tool_calls',
  'stream_error_after', 'end_after', 'keep_alive_ms', 'endless'
];
const kErrorKinds = [
  'unauthorized', 'forbidden', 'rate_limited', 'server_error', 'bad_gateway', 'overloaded',
  'context_length'
];

// A misspelt name would otherwise leave a test running against the default
// reply and passing for the wrong reason.
function checkKeys(what, value, known) {
  if (typeof value !== 'object' || value === null || Array.isArray(value))
    throw new Error(`${what} must be a JSON object`);
  const unknown = Object.keys(value).filter((key) => !known.includes(key));
  if (unknown.length) throw new Error(`${what}: unknown member ${unknown.join(', ')}`);
}

function setScript(value) {
  checkKeys('the script', value, kScriptKeys);
  if (value.rules !== undefined && !Array.isArray(value.rules))
    throw new Error('"rules" must be a list');
  (value.rules ?? []).forEach((rule, index) => {
    checkKeys(`rule ${index}`, rule, kRuleKeys);
    if (rule.reply !== undefined) checkKeys(`rule ${index} reply`, rule.reply, kReplyKeys);
    if (rule.fault !== undefined) checkKeys(`rule ${index} fault`, rule.fault, kFaultKeys);
    if (rule.reply?.error !== undefined && !kErrorKinds.includes(rule.reply.error)) {
      throw new Error(`rule ${index} reply: unknown error ${rule.reply.error}`);
    }
  });
  script = {rules: [], ...value};
  uses = script.rules.map(() => 0);
}

// ---- requests -------------------------------------------------------------

function familyOf(path, query, headers) {
  if (path.endsWith('/chat/completions')) return 'chat';
  if (path.endsWith('/responses')) return 'responses';
  if (path.endsWith('/messages')) return 'anthropic';
  if (/:(stream)?generateContent$/i.test(path)) return 'google';
  if (path.endsWith('/tools/search')) return 'search';
  if (path.endsWith('/models')) {
    if (headers['x-goog-api-key'] !== undefined || query.has('pageSize') || query.has('key') ||
        /\/v1beta(\/|$)/.test(path)) {
      return 'google-models';
    }
    if (headers['anthropic-version'] !== undefined) return 'anthropic-models';
    return 'openai-models';
  }
  return null;
}

function protocolOf(family) {
  if (family === 'chat' || family === 'responses' || family === 'openai-models') return 'openai';
  if (family === 'anthropic' || family === 'anthropic-models') return 'anthropic';
  if (family === 'google' || family === 'google-models') return 'google';
  return 'search';
}

function lastMessage(family, body) {
  if (!body || typeof body !== 'object') return null;
  if (family === 'chat' || family === 'anthropic') {
    return Array.isArray(body.messages) ? body.messages.at(-1) : null;
  }
  if (family === 'responses') {
    return Array.isArray(body.input) ? body.input.at(-1) : body.input;
  }
  if (family === 'google') return Array.isArray(body.contents) ? body.contents.at(-1) : null;
  if (family === 'search') return body.query;
  return null;
}

function strings(value, out = []) {
  if (typeof value === 'string')
    out.push(value);
  else if (Array.isArray(value))
    value.forEach((item) => strings(item, out));
  else if (value && typeof value === 'object')
    Object.values(value).forEach((item) => strings(item, out));
  return out;
}

function pickRule(path, message) {
  const texts = strings(message);
  for (let i = 0; i < script.rules.length; i++) {
    const rule = script.rules[i];
    if (rule.path !== undefined && !path.includes(rule.path)) continue;
    if (rule.marker !== undefined && !texts.some((text) => text.includes(rule.marker))) continue;
    if (rule.times !== undefined && uses[i] >= rule.times) continue;
    uses[i]++;
    return i;
  }
  return null;
}

function presentedKey(protocol, headers, query) {
  if (protocol === 'anthropic') return headers['x-api-key'];
  if (protocol === 'google') return headers['x-goog-api-key'] ?? query.get('key') ?? undefined;
  const authorization = headers.authorization;
  if (authorization === undefined) return undefined;
  const match = /^Bearer (.*)$/.exec(authorization);
  return match ? match[1] : '';
}

// ---- the reply as one model-neutral record ---------------------------------

function translatedBlocks(prefix, message) {
  const blocks = [];
  for (const text of strings(message))
    for (const match of text.matchAll(/<block index="(\d+)"/g))
      blocks.push({block_index: Number(match[1]), translated_text: `${prefix}${match[1]}`});
  return JSON.stringify({blocks});
}

function textOf(reply) {
  if (reply.text_bytes !== undefined) {
    const size = reply.delta_bytes ?? 1024;
    const deltas = [];
    for (let left = reply.text_bytes; left > 0; left -= size)
      deltas.push('x'.repeat(Math.min(size, left)));
    return deltas;
  }
  if (Array.isArray(reply.deltas)) return reply.deltas;
  if (typeof reply.text === 'string') return reply.text === '' ? [] : [reply.text];
  if (reply.tool_calls) return [];
  return kDefaultDeltas;
}

function toolCallsOf(reply) {
  return (reply.tool_calls ?? []).map((call, index) => ({
                                        id: call.id ?? `call_${index + 1}`,
                                        name: call.name,
                                        argumentsText: call.arguments_text ??
                                            JSON.stringify(call.arguments ?? {}),
                                        arguments: call.arguments_text !== undefined ?
                                            call.arguments_text :
                                            (call.arguments ?? {}),
                                      }));
}

function usageOf(reply) {
  const input = reply.usage?.input_tokens ?? 11;
  const output = reply.usage?.output_tokens ?? 7;
  return {input, output};
}

function halves(text) {
  const middle = Math.max(1, Math.floor(text.length / 2));
  return text.length > 1 ? [text.slice(0, middle), text.slice(middle)] : [text];
}

// Each renderer gives {contentType, json} for a whole answer and
// {chunks, endChunks, toolChunkRange} for a stream; chunks are whole SSE events.

function sse(data, event) {
  return (event ? `event: ${event}\n` : '') +
      `data: ${typeof data === 'string' ? data : JSON.stringify(data)}\n\n`;
}

const created = Math.floor(Date.now() / 1000);

function renderChat(reply, model, body) {
  const deltas = textOf(reply);
  const calls = toolCallsOf(reply);
  const usage = usageOf(reply);
  const finish = reply.finish ?? (calls.length ? 'tool_calls' : 'stop');
  const usageRecord = {
    prompt_tokens: usage.input,
    completion_tokens: usage.output,
    total_tokens: usage.input + usage.output
  };
  const text = deltas.join('');
  const message = {role: 'assistant', content: text === '' && calls.length ? null : text};
  if (reply.reasoning !== undefined) message.reasoning_content = reply.reasoning;
  if (calls.length) {
    message.tool_calls = calls.map((call) => ({
                                     id: call.id,
                                     type: 'function',
                                     function: {name: call.name, arguments: call.argumentsText}
                                   }));
  }
  const whole = {
    id: 'chatcmpl-loopback',
    object: 'chat.completion',
    created,
    model,
    choices: [{index: 0, message, logprobs: null, finish_reason: finish}],
    usage: usageRecord,
  };
  const chunk = (delta, finishReason = null) => sse({
    id: 'chatcmpl-loopback',
    object: 'chat.completion.chunk',
    created,
    model,
    choices: [{index: 0, delta, logprobs: null, finish_reason: finishReason}],
  });
  const chunks = [chunk({role: 'assistant', content: ''})];
  if (reply.reasoning !== undefined) chunks.push(chunk({reasoning_content: reply.reasoning}));
  for (const delta of deltas) chunks.push(chunk({content: delta}));
  const toolStart = chunks.length;
  calls.forEach((call, index) => {
    chunks.push(chunk({
      tool_calls:
          [{index, id: call.id, type: 'function', function: {name: call.name, arguments: ''}}]
    }));
    for (const piece of halves(call.argumentsText))
      chunks.push(chunk({tool_calls: [{index, function: {arguments: piece}}]}));
  });
  const toolEnd = chunks.length;
  chunks.push(chunk({}, finish));
  const wantsUsage = body?.stream_options?.include_usage === true || reply.usage !== undefined;
  if (wantsUsage) {
    chunks.push(sse({
      id: 'chatcmpl-loopback',
      object: 'chat.completion.chunk',
      created,
      model,
      choices: [],
      usage: usageRecord
    }));
  }
  return {
    whole,
    chunks,
    endChunks: [sse('[DONE]')],
    toolChunkRange: [toolStart, toolEnd],
    textChunk: (delta) => chunk({content: delta})
  };
}

function renderResponses(reply, model) {
  const deltas = textOf(reply);
  const calls = toolCallsOf(reply);
  const usage = usageOf(reply);
  const text = deltas.join('');
  const output = [];
  if (reply.reasoning !== undefined) {
    output.push(
        {type: 'reasoning', id: 'rs_1', summary: [{type: 'summary_text', text: reply.reasoning}]});
  }
  const messageItem = {
    type: 'message',
    id: 'msg_1',
    status: 'completed',
    role: 'assistant',
    content: [{type: 'output_text', text, annotations: []}]
  };
  if (deltas.length) output.push(messageItem);
  calls.forEach((call, index) => output.push({
    type: 'function_call',
    id: `fc_${index + 1}`,
    call_id: call.id,
    name: call.name,
    arguments: call.argumentsText,
    status: 'completed',
  }));
  const response = (status, items) => ({
    id: 'resp_loopback',
    object: 'response',
    created_at: created,
    status,
    model,
    output: items,
    error: null,
    incomplete_details: null,
    parallel_tool_calls: true,
    tool_choice: 'auto',
    tools: [],
    usage: status === 'completed' ? {
      input_tokens: usage.input,
      input_tokens_details: {cached_tokens: 0},
      output_tokens: usage.output,
      output_tokens_details: {reasoning_tokens: 0},
      total_tokens: usage.input + usage.output,
    } :
                                    null,
  });
  let sequence = 0;
  const event = (type, fields) => sse({type, sequence_number: sequence++, ...fields}, type);
  const chunks = [event('response.created', {response: response('in_progress', [])})];
  let outputIndex = 0;
  if (reply.reasoning !== undefined) {
    chunks.push(event(
        'response.output_item.added',
        {output_index: outputIndex, item: {...output[0], summary: []}}));
    chunks.push(event('response.output_item.done', {output_index: outputIndex, item: output[0]}));
    outputIndex++;
  }
  if (deltas.length) {
    chunks.push(event(
        'response.output_item.added',
        {output_index: outputIndex, item: {...messageItem, status: 'in_progress', content: []}}));
    chunks.push(event('response.content_part.added', {
      item_id: 'msg_1',
      output_index: outputIndex,
      content_index: 0,
      part: {type: 'output_text', text: '', annotations: []}
    }));
    for (const delta of deltas) {
      chunks.push(event(
          'response.output_text.delta',
          {item_id: 'msg_1', output_index: outputIndex, content_index: 0, delta}));
    }
    chunks.push(event(
        'response.output_text.done',
        {item_id: 'msg_1', output_index: outputIndex, content_index: 0, text}));
    chunks.push(event('response.content_part.done', {
      item_id: 'msg_1',
      output_index: outputIndex,
      content_index: 0,
      part: messageItem.content[0]
    }));
    chunks.push(event('response.output_item.done', {output_index: outputIndex, item: messageItem}));
    outputIndex++;
  }
  const toolStart = chunks.length;
  calls.forEach((call, index) => {
    const item =
        output.find((entry) => entry.type === 'function_call' && entry.call_id === call.id);
    chunks.push(event(
        'response.output_item.added',
        {output_index: outputIndex, item: {...item, arguments: '', status: 'in_progress'}}));
    for (const piece of halves(call.argumentsText)) {
      chunks.push(event(
          'response.function_call_arguments.delta',
          {item_id: `fc_${index + 1}`, output_index: outputIndex, delta: piece}));
    }
    chunks.push(event(
        'response.function_call_arguments.done',
        {item_id: `fc_${index + 1}`, output_index: outputIndex, arguments: call.argumentsText}));
    chunks.push(event('response.output_item.done', {output_index: outputIndex, item}));
    outputIndex++;
  });
  const toolEnd = chunks.length;
  const whole = response('completed', output);
  const failed = () => event('response.failed', {
    response: {
      ...response('failed', []),
      error: {code: 'server_error', message: 'The model failed to produce a response.'}
    },
  });
  return {
    whole,
    chunks,
    endChunks: [event('response.completed', {response: whole})],
    toolChunkRange: [toolStart, toolEnd],
    streamError: failed,
    textChunk: (delta) => event(
        'response.output_text.delta', {item_id: 'msg_1', output_index: 0, content_index: 0, delta})
  };
}

function renderAnthropic(reply, model) {
  const deltas = textOf(reply);
  const calls = toolCallsOf(reply);
  const usage = usageOf(reply);
  const stop = reply.finish ?? (calls.length ? 'tool_use' : 'end_turn');
  const signature = reply.signature ?? 'loopback-signature';
  const content = [];
  if (reply.reasoning !== undefined)
    content.push({type: 'thinking', thinking: reply.reasoning, signature});
  if (deltas.length) content.push({type: 'text', text: deltas.join('')});
  for (const call of calls)
    content.push({type: 'tool_use', id: call.id, name: call.name, input: call.arguments});
  const message = (blocks, stopReason, outputTokens) => ({
    id: 'msg_loopback',
    type: 'message',
    role: 'assistant',
    model,
    content: blocks,
    stop_reason: stopReason,
    stop_sequence: null,
    usage: {input_tokens: usage.input, output_tokens: outputTokens},
  });
  const event = (type, fields) => sse({type, ...fields}, type);
  const chunks = [event('message_start', {message: message([], null, 1)}), event('ping', {})];
  let index = 0;
  if (reply.reasoning !== undefined) {
    chunks.push(event(
        'content_block_start',
        {index, content_block: {type: 'thinking', thinking: '', signature: ''}}));
    chunks.push(event(
        'content_block_delta',
        {index, delta: {type: 'thinking_delta', thinking: reply.reasoning}}));
    chunks.push(event('content_block_delta', {index, delta: {type: 'signature_delta', signature}}));
    chunks.push(event('content_block_stop', {index}));
    index++;
  }
  if (deltas.length) {
    chunks.push(event('content_block_start', {index, content_block: {type: 'text', text: ''}}));
    for (const delta of deltas)
      chunks.push(event('content_block_delta', {index, delta: {type: 'text_delta', text: delta}}));
    chunks.push(event('content_block_stop', {index}));
    index++;
  }
  const toolStart = chunks.length;
  for (const call of calls) {
    chunks.push(event(
        'content_block_start',
        {index, content_block: {type: 'tool_use', id: call.id, name: call.name, input: {}}}));
    for (const piece of halves(call.argumentsText)) {
      chunks.push(event(
          'content_block_delta', {index, delta: {type: 'input_json_delta', partial_json: piece}}));
    }
    chunks.push(event('content_block_stop', {index}));
    index++;
  }
  const toolEnd = chunks.length;
  chunks.push(event(
      'message_delta',
      {delta: {stop_reason: stop, stop_sequence: null}, usage: {output_tokens: usage.output}}));
  const streamError = () =>
      event('error', {error: {type: 'overloaded_error', message: 'Overloaded'}});
  return {
    whole: message(content, stop, usage.output),
    chunks,
    endChunks: [event('message_stop', {})],
    toolChunkRange: [toolStart, toolEnd],
    streamError,
    textChunk: (text) =>
        event('content_block_delta', {index: 0, delta: {type: 'text_delta', text}})
  };
}

function renderGoogle(reply, model) {
  const deltas = textOf(reply);
  const calls = toolCallsOf(reply);
  const usage = usageOf(reply);
  const finish = reply.finish ?? 'STOP';
  const usageMetadata = {
    promptTokenCount: usage.input,
    candidatesTokenCount: usage.output,
    totalTokenCount: usage.input + usage.output
  };
  if (reply.reasoning !== undefined) usageMetadata.thoughtsTokenCount = 3;
  const signature = reply.signature ?? 'bG9vcGJhY2stdGhvdWdodA==';
  const callPart = (call, index) => {
    const part = {functionCall: {name: call.name, args: call.arguments}};
    if (index === 0) part.thoughtSignature = signature;
    return part;
  };
  const parts = [];
  if (reply.reasoning !== undefined) parts.push({text: reply.reasoning, thought: true});
  if (deltas.length) parts.push({text: deltas.join('')});
  calls.forEach((call, index) => parts.push(callPart(call, index)));
  const answer = (chunkParts, finishReason, withUsage) => {
    const candidate = {content: {role: 'model', parts: chunkParts}, index: 0};
    if (finishReason) candidate.finishReason = finishReason;
    const record = {candidates: [candidate], modelVersion: model, responseId: 'loopback-response'};
    if (withUsage) record.usageMetadata = usageMetadata;
    return record;
  };
  const chunks = [];
  if (reply.reasoning !== undefined)
    chunks.push(sse(answer([{text: reply.reasoning, thought: true}])));
  for (const delta of deltas) chunks.push(sse(answer([{text: delta}])));
  // Google sends a function call whole, in one chunk.
  const toolStart = chunks.length;
  calls.forEach((call, index) => chunks.push(sse(answer([callPart(call, index)]))));
  const toolEnd = chunks.length;
  // The last chunk carries the finish reason and the usage: without it the
  // stream ended before its end.
  const streamError = () =>
      sse({error: {code: 500, message: 'Internal error encountered.', status: 'INTERNAL'}});
  return {
    whole: answer(parts, finish, true),
    chunks,
    endChunks: [sse(answer([{text: ''}], finish, true))],
    toolChunkRange: [toolStart, toolEnd],
    streamError,
    textChunk: (text) => sse(answer([{text}]))
  };
}

function modelList(family) {
  const ids = script.models ?? kDefaultModels;
  if (family === 'openai-models') {
    return {
      object: 'list',
      data: ids.map((id) => ({id, object: 'model', created, owned_by: 'loopback'}))
    };
  }
  if (family === 'anthropic-models') {
    return {
      data: ids.map((id) => ({
                      type: 'model',
                      id,
                      display_name: `Loopback ${id}`,
                      created_at: '2025-01-01T00:00:00Z'
                    })),
      has_more: false,
      first_id: ids[0] ?? null,
      last_id: ids.at(-1) ?? null,
    };
  }
  return {
    models: ids.map((id) => ({
                      name: `models/${id}`,
                      displayName: `Loopback ${id}`,
                      inputTokenLimit: 1048576,
                      outputTokenLimit: 65536,
                      supportedGenerationMethods: ['generateContent', 'countTokens'],
                    })),
  };
}

function searchResults() {
  return {
    results: [
      {
        title: 'Loopback result one',
        url: 'https://example.com/one',
        summary: 'The first result.',
        date: '2025-01-01'
      },
      {title: 'Loopback result two', url: 'https://example.com/two', snippet: 'The second result.'},
    ],
  };
}

// ---- error answers ----------------------------------------------------------

const kBadGatewayPage =
    '<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n</body>\r\n</html>\r\n';

function errorAnswer(protocol, kind, retryAfter = 7) {
  const headers = {};
  if (kind === 'bad_gateway')
    return {status: 502, headers: {'content-type': 'text/html'}, body: kBadGatewayPage};
  if (kind === 'rate_limited') headers['retry-after'] = String(retryAfter);
  if (protocol === 'anthropic') {
    const table = {
      unauthorized: [401, 'authentication_error', 'invalid x-api-key'],
      forbidden: [
        403, 'permission_error',
        'Your API key does not have permission to use the specified resource.'
      ],
      rate_limited: [
        429, 'rate_limit_error', 'Number of request tokens has exceeded your per-minute rate limit.'
      ],
      server_error: [500, 'api_error', 'Internal server error'],
      overloaded: [529, 'overloaded_error', 'Overloaded'],
      context_length:
          [400, 'invalid_request_error', 'prompt is too long: 215000 tokens > 200000 maximum'],
      missing_version: [400, 'invalid_request_error', 'anthropic-version: header is required'],
    };
    const [status, type, message] = table[kind] ?? table.server_error;
    headers['request-id'] = 'req_loopback';
    return {
      status,
      headers,
      body: {type: 'error', error: {type, message}, request_id: 'req_loopback'}
    };
  }
  if (protocol === 'google') {
    const table = {
      unauthorized: [401, 'UNAUTHENTICATED', 'API key not valid. Please pass a valid API key.'],
      forbidden: [403, 'PERMISSION_DENIED', 'Permission denied: Consumer has been suspended.'],
      rate_limited: [
        429, 'RESOURCE_EXHAUSTED',
        'You exceeded your current quota, please check your plan and billing details.'
      ],
      server_error: [500, 'INTERNAL', 'An internal error has occurred.'],
      overloaded: [503, 'UNAVAILABLE', 'The model is overloaded. Please try again later.'],
      context_length: [
        400, 'INVALID_ARGUMENT',
        'The input token count (1200000) exceeds the maximum number of tokens allowed (1048576).'
      ],
    };
    const [code, status, message] = table[kind] ?? table.server_error;
    const error = {code, message, status};
    if (kind === 'rate_limited') {
      error.details =
          [{'@type': 'type.googleapis.com/google.rpc.RetryInfo', retryDelay: `${retryAfter}s`}];
    }
    return {status: code, headers, body: {error}};
  }
  const table = {
    unauthorized: [401, 'invalid_request_error', 'invalid_api_key', 'Incorrect API key provided.'],
    forbidden: [
      403, 'invalid_request_error', 'unsupported_country_region_territory',
      'Country, region, or territory not supported'
    ],
    rate_limited: [
      429, 'requests', 'rate_limit_exceeded',
      'Rate limit reached for requests. Please try again in 7s.'
    ],
    server_error:
        [500, 'server_error', null, 'The server had an error while processing your request.'],
    overloaded:
        [503, 'server_error', null, 'The engine is currently overloaded, please try again later.'],
    context_length: [
      400, 'invalid_request_error', 'context_length_exceeded',
      'This model\'s maximum context length is 128000 tokens. However, your messages resulted in 130000 tokens. Please reduce the length of the messages.'
    ],
  };
  const [status, type, code, message] = table[kind] ?? table.server_error;
  headers['x-request-id'] = 'req_loopback';
  return {
    status,
    headers,
    body: {error: {message, type, param: kind === 'context_length' ? 'messages' : null, code}}
  };
}

// ---- sending ------------------------------------------------------------------

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class Sender {
  constructor(request, response, entry) {
    this.response = response;
    this.entry = entry;
    this.closed = false;
    response.on('close', () => {
      this.closed = true;
      if (!this.entry.finished) this.entry.client_closed = true;
    });
    request.socket.setNoDelay(true);
  }

  head(status, headers) {
    this.entry.status = status;
    this.response.writeHead(status, headers);
    this.response.flushHeaders();
  }

  write(text) {
    if (this.closed) return false;
    this.entry.chunks.push({at_ms: nowMs(), bytes: Buffer.byteLength(text)});
    this.response.write(text);
    return true;
  }

  end() {
    this.entry.finished = true;
    this.response.end();
  }

  drop() {
    this.entry.finished = true;
    this.response.socket?.destroy();
  }

  // Holds the connection open until the client goes away, with a comment
  // line every keepAliveMs when that is set.
  async hold(keepAliveMs) {
    let next = nowMs() + (keepAliveMs ?? 0);
    while (!this.closed) {
      await sleep(20);
      if (keepAliveMs && nowMs() >= next) {
        this.write(': keep-alive\n\n');
        next += keepAliveMs;
      }
    }
  }

  // Writes and waits until the socket took the text; false once the
  // client left.
  async writeDrained(text) {
    if (this.closed) return false;
    this.entry.chunks.push({at_ms: nowMs(), bytes: Buffer.byteLength(text)});
    if (!this.response.write(text)) {
      await new Promise((resolve) => {
        this.response.once('drain', resolve);
        this.response.once('close', resolve);
      });
    }
    return !this.closed;
  }
}

function jsonText(body) {
  return typeof body === 'string' ? body : JSON.stringify(body);
}

async function sendWhole(sender, status, headers, text, fault) {
  if (fault.malformed_body) text = text.slice(0, Math.max(1, Math.floor(text.length / 2))) + '}{';
  if (fault.cut_in_tool_calls) {
    // Inside the first tool call, whichever family's name for it comes first.
    const found = ['"tool_calls"', '"type":"function_call"', '"type":"tool_use"', '"functionCall"']
                      .map((name) => text.indexOf(name))
                      .filter((at) => at >= 0);
    const cut = found.length ? Math.min(...found) + 24 : Math.floor(text.length / 2);
    sender.head(status, {...headers, 'content-length': Buffer.byteLength(text)});
    sender.write(text.slice(0, cut));
    await sleep(10);
    sender.drop();
    return;
  }
  sender.head(status, {...headers, 'content-length': Buffer.byteLength(text)});
  sender.write(text);
  sender.end();
}

async function sendStream(sender, rendered, fault) {
  let chunks = [...rendered.chunks];
  let ends = !fault.no_end_marker;
  if (fault.cut_in_tool_calls) {
    const [start, end] = rendered.toolChunkRange;
    const kept = Math.floor((end - start) / 2);
    if (kept > 0) {
      chunks = chunks.slice(0, start + kept);
      ends = false;
    } else {
      // A call sent whole in one chunk: cut that chunk and drop the connection.
      const cut = chunks[start];
      chunks = [...chunks.slice(0, start), cut.slice(0, Math.floor(cut.length / 2))];
      fault = {...fault, drop_after: chunks.length};
      ends = false;
    }
  }
  if (fault.stream_error_after !== undefined) {
    const error = rendered.streamError ? rendered.streamError() : sse({
      error:
          {message: 'The server had an error while processing your request.', type: 'server_error'}
    });
    chunks = [...chunks.slice(0, fault.stream_error_after), error];
    ends = false;
  }
  if (fault.endless) {
    // The text so far, then deltas without end: no finish, no end marker.
    chunks = chunks.slice(0, rendered.toolChunkRange[0]);
    ends = false;
  }
  if (ends) chunks.push(...rendered.endChunks);
  if (fault.end_after !== undefined) chunks = chunks.slice(0, fault.end_after);
  if (fault.malformed_chunk !== undefined && fault.malformed_chunk < chunks.length) {
    chunks[fault.malformed_chunk] = 'data: {"broken": \n\n';
  }
  sender.head(200, {
    'content-type': fault.json_content_type ? 'application/json' : 'text/event-stream',
    'cache-control': 'no-cache',
  });
  for (let i = 0; i < chunks.length; i++) {
    if (fault.stall_after === i) return sender.hold(fault.keep_alive_ms);
    if (fault.drop_after === i) return sender.drop();
    if (fault.delay_ms) await sleep(fault.delay_ms);
    if (fault.pause?.at === i) await sleep(fault.pause.ms);
    if (!sender.write(chunks[i])) return undefined;
  }
  if (fault.stall_after !== undefined && fault.stall_after >= chunks.length)
    return sender.hold(fault.keep_alive_ms);
  if (fault.drop_after !== undefined && fault.drop_after >= chunks.length) return sender.drop();
  if (fault.endless && rendered.textChunk) {
    const piece = rendered.lastDelta ?? 'x';
    while (await sender.writeDrained(rendered.textChunk(piece))) {
      if (fault.delay_ms) await sleep(fault.delay_ms);
    }
    return undefined;
  }
  sender.end();
  return undefined;
}

function renderFamily(family, reply, model, body) {
  const render = () => {
    if (family === 'chat') return renderChat(reply, model, body);
    if (family === 'responses') return renderResponses(reply, model);
    if (family === 'anthropic') return renderAnthropic(reply, model);
    return renderGoogle(reply, model);
  };
  return {...render(), lastDelta: textOf(reply).at(-1)};
}

async function answer(request, response, entry, url, body) {
  const path = url.pathname;
  const headers = request.headers;
  const family = familyOf(path, url.searchParams, headers);
  const sender = new Sender(request, response, entry);
  if (family === null) {
    sender.head(404, {'content-type': 'application/json'});
    sender.write(JSON.stringify({error: {message: `no route for ${path}`}}));
    return sender.end();
  }
  const protocol = protocolOf(family);
  const sendError = (kind, retryAfter) => {
    const error = errorAnswer(protocol, kind, retryAfter);
    const text = jsonText(error.body);
    return sendWhole(
        sender, error.status, {'content-type': 'application/json', ...error.headers}, text, {});
  };

  if (protocol === 'anthropic' && family === 'anthropic') {
    if (headers['x-api-key'] === undefined) return sendError('unauthorized');
    if (headers['anthropic-version'] === undefined) return sendError('missing_version');
  }
  if (script.api_key !== undefined &&
      presentedKey(protocol, headers, url.searchParams) !== script.api_key) {
    return sendError('unauthorized');
  }

  const ruleIndex = pickRule(path, lastMessage(family, body));
  entry.rule = ruleIndex;
  const rule = ruleIndex === null ? {} : script.rules[ruleIndex];
  const scripted = rule.reply ?? {};
  const reply = typeof scripted.translate_blocks === 'string' ?
      {...scripted, text: translatedBlocks(scripted.translate_blocks, lastMessage(family, body))} :
      scripted;
  const fault = rule.fault ?? {};

  if (fault.head_delay_ms) await sleep(fault.head_delay_ms);
  if (fault.stall_head) return sender.hold();
  if (reply.raw) {
    const raw = reply.raw;
    return sendWhole(
        sender, raw.status ?? 200, {'content-type': 'application/json', ...(raw.headers ?? {})},
        jsonText(raw.body ?? ''), fault);
  }
  if (reply.error) return sendError(reply.error, reply.retry_after);

  if (family.endsWith('-models')) {
    return sendWhole(
        sender, 200, {'content-type': 'application/json'}, JSON.stringify(modelList(family)),
        fault);
  }
  if (family === 'search') {
    return sendWhole(
        sender, 200, {'content-type': 'application/json'},
        JSON.stringify(reply.results ? {results: reply.results} : searchResults()), fault);
  }

  let model = body?.model ?? 'loopback-small';
  const googleModel = /\/models\/([^/:]+):/.exec(path);
  if (googleModel) model = googleModel[1];
  const rendered = renderFamily(family, reply, model, body);
  const streaming =
      family === 'google' ? /:streamGenerateContent$/i.test(path) : body?.stream === true;
  entry.stream = streaming;
  if (!streaming)
    return sendWhole(
        sender, 200, {'content-type': 'application/json'}, JSON.stringify(rendered.whole), fault);
  if (family === 'google' && url.searchParams.get('alt') !== 'sse') {
    // Without alt=sse Google streams one JSON array of the chunks.
    const records = [...rendered.chunks, ...rendered.endChunks].map(
        (chunk) => chunk.slice('data: '.length).trim());
    return sendWhole(
        sender, 200, {'content-type': 'application/json'}, `[${records.join(',\n')}]`, fault);
  }
  return sendStream(sender, rendered, fault);
}

// ---- control and serving ---------------------------------------------------------

function control(request, response, url, bodyText) {
  const reply = (status, value) => {
    response.writeHead(status, {'content-type': 'application/json'});
    response.end(JSON.stringify(value));
  };
  try {
    if (url.pathname === '/__control/script' && request.method === 'PUT') {
      setScript(JSON.parse(bodyText));
      return reply(200, {ok: true});
    }
    if (url.pathname === '/__control/log' && request.method === 'GET') return reply(200, log);
    if (url.pathname === '/__control/reset' && request.method === 'POST') {
      log = [];
      uses = script.rules.map(() => 0);
      return reply(200, {ok: true});
    }
    return reply(404, {error: `no control request ${request.method} ${url.pathname}`});
  } catch (error) {
    return reply(400, {error: String(error.message ?? error)});
  }
}

function readBody(request) {
  return new Promise((resolve, reject) => {
    const pieces = [];
    let size = 0;
    request.on('data', (piece) => {
      size += piece.length;
      if (size > kMaxRequestBody) {
        reject(new Error('request body too large'));
        request.destroy();
        return;
      }
      pieces.push(piece);
    });
    request.on('end', () => resolve(Buffer.concat(pieces).toString('utf8')));
    request.on('error', reject);
  });
}

async function serve(request, response) {
  const url = new URL(request.url, 'http://127.0.0.1');
  let bodyText;
  try {
    bodyText = await readBody(request);
  } catch {
    return;
  }
  if (url.pathname.startsWith('/__control/')) return control(request, response, url, bodyText);
  const entry = {
    seq: log.length + 1,
    method: request.method,
    path: url.pathname,
    query: url.search,
    headers: request.headers,
    body: bodyText.length > kMaxLoggedBody ? bodyText.slice(0, kMaxLoggedBody) : bodyText,
    body_bytes: Buffer.byteLength(bodyText),
    rule: null,
    status: 0,
    stream: false,
    chunks: [],
    finished: false,
    client_closed: false,
    received_at_ms: nowMs(),
  };
  log.push(entry);
  let body = null;
  try {
    body = bodyText === '' ? null : JSON.parse(bodyText);
  } catch {
    body = null;
  }
  try {
    await answer(request, response, entry, url, body);
  } catch (error) {
    process.stderr.write(`model server: ${error.stack ?? error}\n`);
    if (!response.headersSent) {
      response.writeHead(500, {'content-type': 'application/json'});
      response.end(JSON.stringify({error: {message: String(error.message ?? error)}}));
    } else {
      response.socket?.destroy();
    }
  }
}

const options = parseArguments(process.argv.slice(2));
if (options.script) setScript(JSON.parse(fs.readFileSync(options.script, 'utf8')));
const server = http.createServer({keepAliveTimeout: 1000}, (request, response) => {
  serve(request, response);
});
server.listen(options.port, '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
const stop = () => {
  server.close();
  server.closeAllConnections();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
