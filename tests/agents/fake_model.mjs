// A stand-in for the three model vendors' HTTP APIs, on loopback, for the agent CLI tests.
// It speaks just enough of each to run one turn of a coding agent:
//
//   POST /v1/messages                                   Anthropic Messages (SSE or JSON)
//   POST /v1/responses                                  OpenAI Responses (SSE or JSON)
//   POST /v1beta/models/<m>:streamGenerateContent       Gemini (SSE with alt=sse)
//   POST /v1beta/models/<m>:generateContent             Gemini (JSON)
//   POST /v1beta/models/<m>:countTokens                 Gemini
//   GET  /v1/models, /v1beta/models                     empty lists
//
// Only the current turn counts: what came after the model's last answer without a tool call.
// A turn whose prompt says "Hand over to pane-N: <text>" and that is offered a tool whose name
// ends in "send_to_pane" is answered with a call of it ({id: "pane-N", text, wait: true,
// timeout_sec: 90}), and its result with one line naming the call's status:
//
//   HANDOVER RESULT: completed
//
// The line of the call's output that holds a greeting (not the typed "say hello"), as the tool
// gave it, follows the status (nothing when there is none):
//
//   HANDOVER RESULT: completed | • hello from fake llm
//
// A turn whose prompt says "say hello" (what a hand-over types into the other pane) is
// answered with the text of GREETING, and the number after "say hello" when there is one
// ("hello from fake llm 2" for "say hello 2"), so that each answer tells which text it answers.
//
// A turn whose prompt says "answer with: <text>" is answered with that text (the rest of its
// line), so that an answer can quote what a test needs it to.
//
// A turn whose prompt says "ask me first" puts a question to the agent's user: Claude Code's
// AskUserQuestion, or (Codex) a command run only with the user's approval. Its result is
// answered with "ok".
//
// Any other turn offered a tool whose name ends in "whoami" is answered with a call of that tool
// (under the exact name the CLI offered), and its result with one line quoting it:
//
//   WHOAMI RESULT: { "pane_id": "pane-2" }
//
// Anything else (titles, summaries, quota probes a CLI sends on the side) gets the text "ok".
// Every request is kept in `requests` so a failing test can show what the CLI asked for.
import http from 'node:http';

export const ANSWER_PREFIX = 'WHOAMI RESULT: ';
export const HANDOVER_PREFIX = 'HANDOVER RESULT: ';
// The time-out the hand-over asks for, in seconds.
export const HANDOVER_TIMEOUT_SEC = 90;
// The answer to "say hello".
export const GREETING = 'hello from fake llm';

const HANDOVER = /Hand over to (pane-\d+): ([^\n]*)/;
const SAY_HELLO = /\bsay hello\b( \d+)?/;
const ASK_FIRST = /\bask me first\b/;
const ANSWER_WITH = /\banswer with: ([^\n]*)/;

// The call that makes the agent wait for its user's answer, among the tools offered.
function questionCall(tools) {
  const ask = offered(tools, 'AskUserQuestion');
  if (ask) {
    const options = [
      { label: 'Red', description: 'the warm one' },
      { label: 'Blue', description: 'the cool one' },
    ];
    return { tool: ask, args: { questions: [{ question: 'Which colour?', header: 'Colour', options, multiSelect: false }] } };
  }
  const escalated = { sandbox_permissions: 'require_escalated', justification: 'Needs to write outside the sandbox' };
  const shell = offered(tools, 'shell_command');
  if (shell) return { tool: shell, args: { command: 'touch asked-first', ...escalated } };
  const exec = offered(tools, 'exec_command');
  if (exec) return { tool: exec, args: { cmd: 'touch asked-first', ...escalated } };
  const plain = offered(tools, 'shell');
  if (plain) return { tool: plain, args: { command: ['touch', 'asked-first'], with_escalated_permissions: true, justification: escalated.justification } };
  return undefined;
}

// The text of a tool result, which comes as a string, an array of content blocks
// ({type: "text", text}) or a nested object depending on the vendor.
function strings(value) {
  if (typeof value === 'string') return [value];
  if (Array.isArray(value)) return value.flatMap(strings);
  if (value && typeof value === 'object')
    return typeof value.text === 'string' ? [value.text] : Object.values(value).flatMap(strings);
  return [];
}

// One line, so that a terminal interface shows it on one row of a wide enough pane.
function answerFor(call, result) {
  const text = strings(result).join(' ');
  if (call !== 'send_to_pane') return ANSWER_PREFIX + text.replace(/\s+/g, ' ').trim();
  // Codex puts its own lines before the tool's text ("Wall time: ... Output:").
  const status = text.match(/"status":\s*"(\w+)"/)?.[1] ?? 'unreadable';
  // Not the line that shows what was typed ("say hello"), but the other side's answer.
  const greeting = handedOverOutput(text)
    .split('\n')
    .find((line) => /hello/i.test(line) && !SAY_HELLO.test(line));
  return HANDOVER_PREFIX + status + (greeting ? ` | ${greeting.trim()}` : '');
}

// The "output" of a send_to_pane result: the JSON object in the text, whatever the CLI put
// around it.
function handedOverOutput(text) {
  try {
    return String(JSON.parse(text.slice(text.indexOf('{'), text.lastIndexOf('}') + 1)).output ?? '');
  } catch {
    return '';
  }
}

// The send_to_pane results a request carries in its conversation so far (not in the tools'
// descriptions), oldest first, as the tool gave them: {status, output, ...}.
export function handOverResults(body) {
  return strings(body?.messages ?? body?.input ?? body?.contents ?? [])
    .filter((text) => text.includes('"bytes_written"'))
    .map((text) => {
      try {
        return JSON.parse(text.slice(text.indexOf('{'), text.lastIndexOf('}') + 1));
      } catch {
        return null;
      }
    })
    .filter(Boolean);
}

// Every tool offered, wherever the vendor nests it: Gemini groups them in
// functionDeclarations, the Responses API groups a server's tools in a namespace whose name
// a call of one of them has to carry.
function offeredTools(tools) {
  const found = [];
  const walk = (t, namespace) => {
    if (Array.isArray(t)) return t.forEach((x) => walk(x, namespace));
    if (!t || typeof t !== 'object') return;
    if (t.type === 'namespace') return walk(t.tools, t.name);
    if (typeof t.name === 'string') found.push({ name: t.name, namespace });
    for (const key of ['functionDeclarations', 'function_declarations']) if (t[key]) walk(t[key], namespace);
  };
  walk(tools);
  return found;
}

const offered = (tools, suffix) => offeredTools(tools).find((t) => t.name.endsWith(suffix));

// What the model does in a turn, from the prompt texts of the turn, whether a tool result came
// back in it, and the tools offered: {text} or {tool, args}. The result of a hand-over is told
// from that of whoami by the prompt, which asked for the hand-over.
function decide(prompts, result, tools) {
  const handover = prompts.map((t) => t.match(HANDOVER)).find(Boolean);
  const call = handover && offered(tools, 'send_to_pane');
  const askFirst = prompts.some((t) => ASK_FIRST.test(t));
  if (askFirst && result !== undefined) return { text: 'ok' };
  if (askFirst) {
    const question = questionCall(tools);
    if (question) return question;
  }
  if (result !== undefined) return { text: answerFor(call ? 'send_to_pane' : 'whoami', result) };
  if (call) {
    const args = { id: handover[1], text: handover[2].trim(), wait: true, timeout_sec: HANDOVER_TIMEOUT_SEC };
    return { tool: call, args };
  }
  const quote = prompts.map((t) => t.match(ANSWER_WITH)).find(Boolean);
  if (!handover && quote) return { text: quote[1].trim() };
  const hello = prompts.map((t) => t.match(SAY_HELLO)).find(Boolean);
  if (!handover && hello) return { text: GREETING + (hello[1] ?? '') };
  const whoami = offered(tools, 'whoami');
  return whoami ? { tool: whoami, args: {} } : { text: 'ok' };
}

// The entries after the model's last answer without a tool call.
function currentTurn(entries, isFinalAnswer) {
  let start = 0;
  entries.forEach((e, i) => {
    if (isFinalAnswer(e)) start = i + 1;
  });
  return entries.slice(start);
}

function sse(res, events) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', connection: 'keep-alive' });
  for (const [event, data] of events) res.write((event ? `event: ${event}\n` : '') + `data: ${JSON.stringify(data)}\n\n`);
  res.end();
}

function sendJson(res, status, body) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(body));
}

let serial = 0;
const nextId = (prefix) => `${prefix}_${Date.now().toString(36)}${(++serial).toString(36)}`;

// ---- Anthropic Messages -------------------------------------------------------------------

function anthropicTurn(body) {
  const blocks = (m) => (Array.isArray(m.content) ? m.content : [{ type: 'text', text: String(m.content ?? '') }]);
  const isFinal = (m) => m.role === 'assistant' && !blocks(m).some((b) => b?.type === 'tool_use');
  const prompts = [];
  let result;
  for (const m of currentTurn(body.messages ?? [], isFinal)) {
    if (m.role !== 'user') continue;
    for (const block of blocks(m)) {
      if (block?.type === 'tool_result') result = block.content;
      if (block?.type === 'text') prompts.push(block.text);
    }
  }
  return decide(prompts, result, body.tools);
}

function anthropic(body, res) {
  const turn = anthropicTurn(body);
  const block = turn.tool
    ? { type: 'tool_use', id: nextId('toolu'), name: turn.tool.name, input: turn.args }
    : { type: 'text', text: turn.text };
  const stopReason = turn.tool ? 'tool_use' : 'end_turn';
  const message = {
    id: nextId('msg'),
    type: 'message',
    role: 'assistant',
    model: body.model ?? 'fake',
    stop_reason: null,
    stop_sequence: null,
    usage: { input_tokens: 10, output_tokens: 1, cache_creation_input_tokens: 0, cache_read_input_tokens: 0 },
  };
  if (!body.stream) return sendJson(res, 200, { ...message, content: [block], stop_reason: stopReason });
  const start = turn.tool ? { ...block, input: {} } : { type: 'text', text: '' };
  const delta = turn.tool
    ? { type: 'input_json_delta', partial_json: JSON.stringify(turn.args) }
    : { type: 'text_delta', text: turn.text };
  sse(res, [
    ['message_start', { type: 'message_start', message: { ...message, content: [] } }],
    ['content_block_start', { type: 'content_block_start', index: 0, content_block: start }],
    ['content_block_delta', { type: 'content_block_delta', index: 0, delta }],
    ['content_block_stop', { type: 'content_block_stop', index: 0 }],
    ['message_delta', { type: 'message_delta', delta: { stop_reason: stopReason, stop_sequence: null }, usage: { output_tokens: 5 } }],
    ['message_stop', { type: 'message_stop' }],
  ]);
}

// ---- OpenAI Responses ---------------------------------------------------------------------

function responsesTurn(body) {
  const input = Array.isArray(body.input) ? body.input : [];
  const isFinal = (i) => i?.type === 'message' && i.role === 'assistant';
  const prompts = [];
  let result;
  for (const item of currentTurn(input, isFinal)) {
    if (item?.type === 'function_call_output') result = item.output;
    if (item?.type === 'message' && item.role === 'user') prompts.push(...strings(item.content));
  }
  return decide(prompts, result, body.tools);
}

function responses(body, res) {
  const turn = responsesTurn(body);
  const id = nextId('resp');
  const item = turn.tool
    ? {
        type: 'function_call',
        id: nextId('fc'),
        call_id: nextId('call'),
        name: turn.tool.name,
        ...(turn.tool.namespace ? { namespace: turn.tool.namespace } : {}),
        arguments: JSON.stringify(turn.args),
        status: 'completed',
      }
    : {
        type: 'message',
        id: nextId('msg'),
        role: 'assistant',
        status: 'completed',
        content: [{ type: 'output_text', text: turn.text, annotations: [] }],
      };
  const base = { id, object: 'response', created_at: Math.floor(Date.now() / 1000), model: body.model ?? 'fake' };
  const usage = {
    input_tokens: 10,
    input_tokens_details: { cached_tokens: 0 },
    output_tokens: 5,
    output_tokens_details: { reasoning_tokens: 0 },
    total_tokens: 15,
  };
  const done = { ...base, status: 'completed', output: [item], usage };
  if (!body.stream) return sendJson(res, 200, done);
  let seq = 0;
  const ev = (type, fields) => [null, { type, sequence_number: seq++, ...fields }];
  const events = [
    ev('response.created', { response: { ...base, status: 'in_progress', output: [] } }),
    ev('response.in_progress', { response: { ...base, status: 'in_progress', output: [] } }),
  ];
  if (turn.tool) {
    events.push(
      ev('response.output_item.added', { output_index: 0, item: { ...item, arguments: '', status: 'in_progress' } }),
      ev('response.function_call_arguments.delta', { item_id: item.id, output_index: 0, delta: item.arguments }),
      ev('response.function_call_arguments.done', { item_id: item.id, output_index: 0, arguments: item.arguments }),
    );
  } else {
    const part = { type: 'output_text', text: '', annotations: [] };
    const where = { item_id: item.id, output_index: 0, content_index: 0 };
    events.push(
      ev('response.output_item.added', { output_index: 0, item: { ...item, status: 'in_progress', content: [] } }),
      ev('response.content_part.added', { ...where, part }),
      ev('response.output_text.delta', { ...where, delta: turn.text }),
      ev('response.output_text.done', { ...where, text: turn.text }),
      ev('response.content_part.done', { ...where, part: { ...part, text: turn.text } }),
    );
  }
  events.push(ev('response.output_item.done', { output_index: 0, item }), ev('response.completed', { response: done }));
  sse(res, events);
}

// ---- Gemini -------------------------------------------------------------------------------

function geminiTurn(body) {
  const isFinal = (c) => c?.role === 'model' && !(c.parts ?? []).some((p) => p?.functionCall);
  const prompts = [];
  let result;
  for (const c of currentTurn(body.contents ?? [], isFinal))
    for (const part of c?.parts ?? []) {
      if (part?.functionResponse) result = part.functionResponse.response;
      if (c.role === 'user' && typeof part?.text === 'string') prompts.push(part.text);
    }
  return decide(prompts, result, body.tools);
}

// The least value that fits a JSON schema (OpenAPI-style upper-case types too): the first
// choice of an enum, every required property.
function leastValue(schema) {
  if (!schema || typeof schema !== 'object') return null;
  if (Array.isArray(schema.enum) && schema.enum.length) return schema.enum[0];
  switch (String(schema.type ?? '').toLowerCase()) {
    case 'object':
      return Object.fromEntries((schema.required ?? []).map((k) => [k, leastValue(schema.properties?.[k])]));
    case 'array':
      return [];
    case 'integer':
    case 'number':
      return 1;
    case 'boolean':
      return false;
    default:
      return 'ok';
  }
}

function gemini(body, res, stream) {
  const config = body.generationConfig ?? {};
  // Gemini CLI's side questions (which model to route to, who speaks next) ask for JSON.
  const schema = config.responseJsonSchema ?? config.responseSchema;
  const turn = config.responseMimeType === 'application/json' ? { text: JSON.stringify(leastValue(schema)) } : geminiTurn(body);
  const part = turn.tool ? { functionCall: { name: turn.tool.name, args: turn.args } } : { text: turn.text };
  const chunk = {
    candidates: [{ content: { role: 'model', parts: [part] }, finishReason: 'STOP', index: 0 }],
    usageMetadata: { promptTokenCount: 10, candidatesTokenCount: 5, totalTokenCount: 15 },
    modelVersion: body.model ?? 'fake',
  };
  if (stream) sse(res, [[null, chunk]]);
  else sendJson(res, 200, chunk);
}

// ---- Server -------------------------------------------------------------------------------

function route(req, body, res) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const path = url.pathname;
  if (req.method === 'GET' && /\/models\/?$/.test(path)) return sendJson(res, 200, { object: 'list', data: [], models: [] });
  if (req.method !== 'POST') return sendJson(res, 404, { error: { message: `no route ${req.method} ${path}` } });
  if (path.endsWith('/v1/messages/count_tokens')) return sendJson(res, 200, { input_tokens: 10 });
  if (path.endsWith('/v1/messages')) return anthropic(body, res);
  if (path.endsWith('/responses')) return responses(body, res);
  if (path.endsWith(':countTokens')) return sendJson(res, 200, { totalTokens: 10 });
  if (path.endsWith(':streamGenerateContent')) return gemini(body, res, true);
  if (path.endsWith(':generateContent')) return gemini(body, res, false);
  return sendJson(res, 404, { error: { message: `no route POST ${path}` } });
}

// Starts the server on 127.0.0.1 and a free port. `helloDelayMs`: how long every request that
// holds "say hello" waits before its answer, for a turn the user can stop midway.
export async function startFakeModel({ helloDelayMs = 0 } = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      let body = {};
      try {
        body = text ? JSON.parse(text) : {};
      } catch {
        // Kept as text below; the routes then see an empty request.
      }
      requests.push({ method: req.method, url: req.url, body: text ? body : null, at: Date.now() });
      const answer = () => {
        try {
          route(req, body, res);
        } catch (e) {
          sendJson(res, 500, { error: { message: String(e?.stack ?? e) } });
        }
      };
      // A client that gave up meanwhile (its turn stopped) gets no answer.
      if (helloDelayMs > 0 && SAY_HELLO.test(text)) setTimeout(() => res.destroyed || answer(), helloDelayMs);
      else answer();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    requests,
    // One line per request: method, path and the tool names it offered.
    summary: () =>
      requests.map((r) => `${r.method} ${r.url} tools=[${offeredTools(r.body?.tools).map((t) => t.name).join(',')}]`).join('\n'),
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
