// The official SDKs of the three model service families, retries off,
// pointed at the loopback model server: if they parse its text, tool calls
// and usage, raise their own errors for its error bodies and fail on its
// faults, the server speaks the real wire formats and the client tests that
// run against it test against those.
import Anthropic from '@anthropic-ai/sdk';
import {ApiError, GoogleGenAI} from '@google/genai';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {once} from 'node:events';
import path from 'node:path';
import {after, before, beforeEach, describe, test} from 'node:test';
import {fileURLToPath} from 'node:url';
import OpenAI from 'openai';

const here = path.dirname(fileURLToPath(import.meta.url));
const kKey = 'sk-loopback-test';

let server;
let base;

async function startServer() {
  const child = spawn(process.execPath, [path.join(here, 'model_server.mjs'), '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let output = '';
  child.stdout.setEncoding('utf8');
  while (!/listening (\d+)/.test(output)) {
    const [piece] = await once(child.stdout, 'data');
    output += piece;
  }
  return {child, port: Number(/listening (\d+)/.exec(output)[1])};
}

async function control(method, route, body) {
  const answer = await fetch(`${base}/__control/${route}`, {
    method,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.equal(answer.status, 200, await answer.clone().text());
  return answer.json();
}

const setScript = (script) => control('PUT', 'script', {api_key: kKey, ...script});
const requestLog = () => control('GET', 'log');

// One adapter per wire family over its SDK: the same cases run through each.
function families(timeout) {
  const openai = new OpenAI({apiKey: kKey, baseURL: `${base}/v1`, maxRetries: 0, timeout});
  const anthropic = new Anthropic({apiKey: kKey, baseURL: base, maxRetries: 0, timeout});
  const google = new GoogleGenAI({
    apiKey: kKey,
    httpOptions: {baseUrl: base, retryOptions: {attempts: 1}, timeout},
  });
  const tools = [{
    name: 'lookup',
    description: 'Look a term up',
    schema: {type: 'object', properties: {term: {type: 'string'}}}
  }];
  const user = 'Explain the quay';
  return [
    {
      name: 'chat completions',
      errors: OpenAI,
      async complete() {
        const reply = await openai.chat.completions.create({
          model: 'loopback-small',
          messages: [{role: 'user', content: user}],
          tools: tools.map(
              (tool) => ({
                type: 'function',
                function: {name: tool.name, description: tool.description, parameters: tool.schema}
              })),
        });
        const message = reply.choices[0].message;
        return {
          text: message.content ?? '',
          reasoning: message.reasoning_content,
          calls: (message.tool_calls ?? []).map((call) => ({
                                                  id: call.id,
                                                  name: call.function.name,
                                                  argumentsText: call.function.arguments
                                                })),
          usage: {input: reply.usage.prompt_tokens, output: reply.usage.completion_tokens},
        };
      },
      async stream(onDelta, signal) {
        const stream = await openai.chat.completions.create(
            {
              model: 'loopback-small',
              messages: [{role: 'user', content: user}],
              stream: true,
              stream_options: {include_usage: true},
            },
            {signal});
        let usage;
        let finish;
        const calls = [];
        for await (const chunk of stream) {
          if (chunk.usage)
            usage = {input: chunk.usage.prompt_tokens, output: chunk.usage.completion_tokens};
          const choice = chunk.choices[0];
          if (!choice) continue;
          if (choice.delta.content) onDelta(choice.delta.content);
          for (const call of choice.delta.tool_calls ?? []) {
            calls[call.index] ??= {id: call.id, name: call.function?.name, argumentsText: ''};
            calls[call.index].argumentsText += call.function?.arguments ?? '';
          }
          finish = choice.finish_reason ?? finish;
        }
        return {usage, calls, finished: finish !== undefined};
      },
      async models() {
        const page = await openai.models.list();
        return page.data.map((model) => model.id);
      },
    },
    {
      name: 'responses',
      errors: OpenAI,
      async complete() {
        const reply = await openai.responses.create({
          model: 'loopback-small',
          input: user,
          tools: tools.map((tool) => ({
                             type: 'function',
                             name: tool.name,
                             description: tool.description,
                             parameters: tool.schema,
                             strict: false
                           })),
        });
        const reasoning = reply.output.find((item) => item.type === 'reasoning');
        return {
          text: reply.output_text,
          reasoning: reasoning?.summary[0]?.text,
          calls: reply.output.filter((item) => item.type === 'function_call')
                     .map(
                         (item) =>
                             ({id: item.call_id, name: item.name, argumentsText: item.arguments})),
          usage: {input: reply.usage.input_tokens, output: reply.usage.output_tokens},
        };
      },
      async stream(onDelta, signal) {
        const stream = await openai.responses.create(
            {model: 'loopback-small', input: user, stream: true}, {signal});
        let usage;
        let finished = false;
        const calls = [];
        for await (const event of stream) {
          if (event.type === 'response.output_text.delta') onDelta(event.delta);
          if (event.type === 'response.output_item.added' && event.item.type === 'function_call') {
            calls.push({id: event.item.call_id, name: event.item.name, argumentsText: ''});
          }
          if (event.type === 'response.function_call_arguments.delta')
            calls.at(-1).argumentsText += event.delta;
          if (event.type === 'response.failed')
            throw new Error(`response.failed: ${event.response.error.message}`);
          if (event.type === 'response.completed') {
            finished = true;
            usage = {
              input: event.response.usage.input_tokens,
              output: event.response.usage.output_tokens
            };
          }
        }
        return {usage, calls, finished};
      },
      async models() {
        const page = await openai.models.list();
        return page.data.map((model) => model.id);
      },
    },
    {
      name: 'anthropic messages',
      errors: Anthropic,
      async complete() {
        const reply = await anthropic.messages.create({
          model: 'loopback-small',
          max_tokens: 256,
          messages: [{role: 'user', content: user}],
          tools: tools.map(
              (tool) =>
                  ({name: tool.name, description: tool.description, input_schema: tool.schema})),
        });
        const thinking = reply.content.find((block) => block.type === 'thinking');
        if (thinking) assert.ok(thinking.signature.length > 0);
        return {
          text: reply.content.filter((block) => block.type === 'text')
                    .map((block) => block.text)
                    .join(''),
          reasoning: thinking?.thinking,
          calls: reply.content.filter((block) => block.type === 'tool_use')
                     .map((block) => ({
                            id: block.id,
                            name: block.name,
                            argumentsText: JSON.stringify(block.input)
                          })),
          usage: {input: reply.usage.input_tokens, output: reply.usage.output_tokens},
        };
      },
      async stream(onDelta, signal) {
        const stream = anthropic.messages.stream(
            {model: 'loopback-small', max_tokens: 256, messages: [{role: 'user', content: user}]},
            {signal});
        stream.on('text', (delta) => onDelta(delta));
        const message = await stream.finalMessage();
        return {
          usage: {input: message.usage.input_tokens, output: message.usage.output_tokens},
          calls: message.content.filter((block) => block.type === 'tool_use')
                     .map((block) => ({
                            id: block.id,
                            name: block.name,
                            argumentsText: JSON.stringify(block.input)
                          })),
          finished: message.stop_reason !== null,
        };
      },
      async models() {
        const page = await anthropic.models.list();
        return page.data.map((model) => model.id);
      },
    },
    {
      name: 'google generateContent',
      errors: null,
      async complete() {
        const reply = await google.models.generateContent({
          model: 'loopback-small',
          contents: user,
          config: {
            tools: [{
              functionDeclarations: tools.map((tool) => ({
                                                name: tool.name,
                                                description: tool.description,
                                                parametersJsonSchema: tool.schema
                                              }))
            }]
          },
        });
        const parts = reply.candidates[0].content.parts;
        const thought = parts.find((part) => part.thought);
        return {
          text:
              parts.filter((part) => !part.thought && part.text).map((part) => part.text).join(''),
          reasoning: thought?.text,
          calls: (reply.functionCalls ?? []).map((call) => ({
                                                   id: call.id,
                                                   name: call.name,
                                                   argumentsText: JSON.stringify(call.args)
                                                 })),
          usage: {
            input: reply.usageMetadata.promptTokenCount,
            output: reply.usageMetadata.candidatesTokenCount
          },
          signature: parts.find((part) => part.functionCall)?.thoughtSignature,
        };
      },
      async stream(onDelta, signal) {
        const stream = await google.models.generateContentStream(
            {model: 'loopback-small', contents: user, config: {abortSignal: signal}});
        let usage;
        let finished = false;
        const calls = [];
        for await (const chunk of stream) {
          if (chunk.error) throw new Error(`stream error: ${chunk.error.message}`);
          for (const part of chunk.candidates?.[0]?.content?.parts ?? []) {
            if (part.text && !part.thought) onDelta(part.text);
            if (part.functionCall)
              calls.push({
                name: part.functionCall.name,
                argumentsText: JSON.stringify(part.functionCall.args)
              });
          }
          if (chunk.candidates?.[0]?.finishReason) finished = true;
          if (chunk.usageMetadata)
            usage = {
              input: chunk.usageMetadata.promptTokenCount,
              output: chunk.usageMetadata.candidatesTokenCount
            };
        }
        return {usage, calls, finished};
      },
      async models() {
        const pager = await google.models.list();
        const ids = [];
        for await (const model of pager) ids.push(model.name.replace(/^models\//, ''));
        return ids;
      },
    },
  ];
}

before(async () => {
  server = await startServer();
  base = `http://127.0.0.1:${server.port}`;
});

after(() => {
  server.child.kill('SIGTERM');
});

beforeEach(async () => {
  await control('POST', 'reset');
});

describe('replies parse', () => {
  test('text, reasoning and usage of a whole reply', async () => {
    await setScript({
      rules: [{
        reply: {
          text: 'The quay is a wharf.',
          reasoning: 'Think of harbours.',
          usage: {input_tokens: 21, output_tokens: 5}
        }
      }]
    });
    for (const family of families()) {
      const reply = await family.complete();
      assert.equal(reply.text, 'The quay is a wharf.', family.name);
      assert.equal(reply.reasoning, 'Think of harbours.', family.name);
      assert.deepEqual(reply.usage, {input: 21, output: 5}, family.name);
    }
  });

  test('deltas of a stream arrive in order, then usage and the finish', async () => {
    const deltas = ['one ', 'two ', 'three ', 'four'];
    await setScript({rules: [{reply: {deltas, usage: {input_tokens: 3, output_tokens: 4}}}]});
    for (const family of families()) {
      const seen = [];
      const result = await family.stream((delta) => seen.push(delta));
      assert.deepEqual(seen, deltas, family.name);
      assert.deepEqual(result.usage, {input: 3, output: 4}, family.name);
      assert.ok(result.finished, family.name);
    }
  });

  test('tool calls of a whole and a streamed reply', async () => {
    const call = {id: 'call_7', name: 'lookup', arguments: {term: 'quay', limit: 3}};
    await setScript({rules: [{reply: {text: '', tool_calls: [call]}}]});
    for (const family of families()) {
      const whole = await family.complete();
      assert.equal(whole.calls.length, 1, family.name);
      assert.equal(whole.calls[0].name, 'lookup', family.name);
      assert.deepEqual(JSON.parse(whole.calls[0].argumentsText), call.arguments, family.name);
      if (family.name.startsWith('google'))
        assert.ok(whole.signature, 'thoughtSignature');
      else
        assert.equal(whole.calls[0].id, 'call_7', family.name);
      const streamed = await family.stream(() => {});
      assert.deepEqual(JSON.parse(streamed.calls[0].argumentsText), call.arguments, family.name);
    }
  });

  test('invalid JSON tool arguments are handed over as written', async () => {
    const broken = '{"term": "qu';
    await setScript(
        {rules: [{reply: {text: '', tool_calls: [{name: 'lookup', arguments_text: broken}]}}]});
    const [chat, responses, , google] = families();
    for (const family of [chat, responses]) {
      assert.equal((await family.complete()).calls[0].argumentsText, broken, family.name);
      assert.equal((await family.stream(() => {})).calls[0].argumentsText, broken, family.name);
    }
    // Google's arguments are an object: what comes is not one.
    assert.equal((await google.complete()).calls[0].argumentsText, JSON.stringify(broken));
    const anthropic = new Anthropic({apiKey: kKey, baseURL: base, maxRetries: 0});
    const events = await anthropic.messages.create({
      model: 'loopback-small',
      max_tokens: 64,
      stream: true,
      messages: [{role: 'user', content: 'x'}],
    });
    let partial = '';
    for await (const event of events) {
      if (event.type === 'content_block_delta' && event.delta.type === 'input_json_delta')
        partial += event.delta.partial_json;
    }
    assert.equal(partial, broken);
  });

  test('model lists', async () => {
    await setScript({models: ['alpha', 'beta', 'gamma']});
    for (const family of families())
      assert.deepEqual(await family.models(), ['alpha', 'beta', 'gamma'], family.name);
  });
});

describe('error answers raise the SDK errors, once', () => {
  const cases = [
    {
      error: 'unauthorized',
      status: 401,
      openai: 'AuthenticationError',
      anthropic: 'AuthenticationError'
    },
    {
      error: 'forbidden',
      status: 403,
      openai: 'PermissionDeniedError',
      anthropic: 'PermissionDeniedError'
    },
    {
      error: 'rate_limited',
      status: 429,
      openai: 'RateLimitError',
      anthropic: 'RateLimitError',
      retry_after: 42
    },
    {
      error: 'server_error',
      status: 500,
      openai: 'InternalServerError',
      anthropic: 'InternalServerError'
    },
    {
      error: 'bad_gateway',
      status: 502,
      openai: 'InternalServerError',
      anthropic: 'InternalServerError'
    },
    {error: 'context_length', status: 400, openai: 'BadRequestError', anthropic: 'BadRequestError'},
  ];
  for (const c of cases) {
    test(c.error, async () => {
      await setScript({rules: [{reply: {error: c.error, retry_after: c.retry_after}}]});
      for (const family of families()) {
        await control('POST', 'reset');
        const error = await family.complete().then(() => null, (caught) => caught);
        assert.ok(error, `${family.name}: no error raised`);
        if (family.errors === OpenAI) {
          assert.ok(error instanceof OpenAI[c.openai], `${family.name}: ${error}`);
          assert.equal(error.status, c.status);
          if (c.error === 'context_length') assert.equal(error.code, 'context_length_exceeded');
        } else if (family.errors === Anthropic) {
          assert.ok(error instanceof Anthropic[c.anthropic], `${family.name}: ${error}`);
          assert.equal(error.status, c.status);
        } else {
          assert.ok(error instanceof ApiError, `${family.name}: ${error}`);
          assert.equal(error.status, c.status);
        }
        if (c.retry_after) {
          if (family.errors)
            assert.equal(error.headers.get('retry-after'), '42', family.name);
          else
            assert.equal(JSON.parse(error.message).error.details[0].retryDelay, '42s');
        }
        assert.equal((await requestLog()).length, 1, `${family.name}: retried`);
      }
    });
  }

  test('Anthropic overloaded and a wrong key', async () => {
    const [, , anthropicFamily] = families();
    await setScript({rules: [{reply: {error: 'overloaded'}}]});
    const overloaded = await anthropicFamily.complete().catch((caught) => caught);
    assert.equal(overloaded.status, 529);
    assert.equal(overloaded.error.error.type, 'overloaded_error');
    await control('PUT', 'script', {api_key: 'sk-other'});
    for (const family of families()) {
      const error = await family.complete().catch((caught) => caught);
      assert.equal(error.status, 401, family.name);
    }
  });
});

describe('faults', () => {
  const streamOf = (family) => family.stream(() => {});
  const faults = [
    {name: 'connection dropped mid-stream', fault: {drop_after: 3}},
    {name: 'malformed data line', fault: {malformed_chunk: 2}},
    {name: 'in-stream error', fault: {stream_error_after: 3}},
  ];
  for (const c of faults) {
    test(`${c.name} raises`, async () => {
      await setScript({rules: [{reply: {deltas: ['a', 'b', 'c', 'd']}, fault: c.fault}]});
      for (const family of families()) await assert.rejects(streamOf(family), `${family.name}`);
    });
  }

  test('a clean close without the end marker is heard as unfinished', async () => {
    await setScript({rules: [{reply: {deltas: ['a', 'b']}, fault: {no_end_marker: true}}]});
    // Chat completions' marker is [DONE] after the finish, which this SDK
    // does not wait for; the others end at their completion record.
    const expected = {
      'chat completions': 'finished',
      responses: 'unfinished',
      'anthropic messages': 'raises',
      'google generateContent': 'unfinished',
    };
    for (const family of families()) {
      const seen = [];
      const outcome =
          await family.stream((delta) => seen.push(delta))
              .then((result) => (result.finished ? 'finished' : 'unfinished'), () => 'raises');
      assert.deepEqual(seen, ['a', 'b'], family.name);
      assert.equal(outcome, expected[family.name], family.name);
    }
    for (const entry of await requestLog())
      assert.equal(entry.finished && !entry.client_closed, true);
    const raw = await fetch(`${base}/v1/chat/completions`, {
      method: 'POST',
      headers: {authorization: `Bearer ${kKey}`},
      body: JSON.stringify({model: 'm', stream: true, messages: []}),
    });
    const text = await raw.text();
    assert.ok(text.includes('"finish_reason":"stop"') && !text.includes('[DONE]'));
  });

  test('a reply cut inside its tool calls', async () => {
    await setScript({
      rules: [{
        reply: {text: '', tool_calls: [{name: 'lookup', arguments: {term: 'a fairly long term'}}]},
        fault: {cut_in_tool_calls: true}
      }]
    });
    for (const family of families()) {
      await assert.rejects(family.complete(), `${family.name} whole`);
      const streamed = await streamOf(family).catch(() => null);
      if (streamed) {
        assert.equal(streamed.finished, false, family.name);
        assert.throws(() => JSON.parse(streamed.calls[0].argumentsText), family.name);
      }
    }
  });

  test('malformed JSON in a whole body raises', async () => {
    await setScript({rules: [{reply: {text: 'x'}, fault: {malformed_body: true}}]});
    for (const family of families()) await assert.rejects(family.complete(), family.name);
  });

  test('a server that never answers times out', async () => {
    await setScript({rules: [{reply: {deltas: ['a', 'b']}, fault: {stall_head: true}}]});
    for (const family of families(700)) await assert.rejects(streamOf(family), family.name);
    // The server hears each client leave a moment after the SDK gave up.
    const deadline = Date.now() + 5000;
    let entries = await requestLog();
    while (!entries.every((entry) => entry.client_closed) && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 20));
      entries = await requestLog();
    }
    assert.deepEqual(entries.map((entry) => entry.client_closed), [true, true, true, true]);
  });

  test('a stream stalled after its first deltas sends nothing more', async () => {
    // Chunks: the opening events, then 'a' and 'b'; the stall comes before 'c'.
    const opening =
        {'chat completions': 1, responses: 3, 'anthropic messages': 3, 'google generateContent': 0};
    for (const family of families()) {
      await setScript({
        rules: [{reply: {deltas: ['a', 'b', 'c']}, fault: {stall_after: opening[family.name] + 2}}]
      });
      const seen = [];
      const started = performance.now();
      // The OpenAI SDK ends an aborted stream quietly; the others raise.
      const outcome =
          await family.stream((delta) => seen.push(delta), AbortSignal.timeout(600))
              .then((result) => (result.finished ? 'finished' : 'unfinished'), () => 'raises');
      assert.notEqual(outcome, 'finished', family.name);
      assert.ok(
          performance.now() - started >= 550, `${family.name}: the stream ended before the abort`);
      assert.deepEqual(seen, ['a', 'b'], family.name);
    }
  });

  test('chunk delays are kept between deltas', async () => {
    await setScript({rules: [{reply: {deltas: ['a', 'b', 'c']}, fault: {delay_ms: 80}}]});
    for (const family of families()) {
      const times = [];
      await family.stream(() => times.push(performance.now()));
      for (let i = 1; i < times.length; i++)
        assert.ok(times[i] - times[i - 1] > 50, `${family.name}: ${times[i] - times[i - 1]} ms`);
    }
  });

  test('a stream sent as application/json', async () => {
    await setScript({rules: [{reply: {deltas: ['a', 'b']}, fault: {json_content_type: true}}]});
    // These SDKs read the events whatever the content type says.
    for (const family of families()) {
      const seen = [];
      await family.stream((delta) => seen.push(delta));
      assert.deepEqual(seen, ['a', 'b'], family.name);
    }
    const raw = await fetch(`${base}/v1/messages`, {
      method: 'POST',
      headers: {'x-api-key': kKey, 'anthropic-version': '2023-06-01'},
      body: JSON.stringify({model: 'm', stream: true, max_tokens: 8, messages: []}),
    });
    assert.equal(raw.headers.get('content-type'), 'application/json');
    assert.ok((await raw.text()).startsWith('event: message_start\n'));
  });

  test('oversized bodies and stream lines arrive whole', async () => {
    await setScript({rules: [{reply: {text_bytes: 33 << 20, delta_bytes: 1 << 20}}]});
    assert.equal((await families()[0].complete()).text.length, 33 << 20);
    await setScript({rules: [{reply: {text_bytes: 2 << 20, delta_bytes: 2 << 20}}]});
    for (const family of families()) {
      const seen = [];
      await family.stream((delta) => seen.push(delta.length));
      assert.deepEqual(seen, [2 << 20], family.name);
    }
  });
});

describe('the search endpoint', () => {
  test('answers results with the bearer key and refuses a wrong one', async () => {
    await setScript({});
    const post = (key) => fetch(`${base}/v1/tools/search`, {
      method: 'POST',
      headers: {authorization: `Bearer ${key}`, 'content-type': 'application/json'},
      body: JSON.stringify({count: 5, need_content: false, query: 'quay'}),
    });
    const good = await post(kKey);
    assert.equal(good.status, 200);
    assert.ok((await good.json()).results.every((result) => result.title && result.url));
    assert.equal((await post('wrong')).status, 401);
  });
});
