import { describe, expect, it } from "vitest";
import { parseChat, parseChatSliced, type ChatMessage } from "./chatParse";

import claudeJsonl from "./fixtures/claude.jsonl?raw";
import claudeBlobJsonl from "./fixtures/claude-api-request-blob.jsonl?raw";
import claudeCapturedJsonl from "./fixtures/claude-2.1.347-captured.jsonl?raw";
import codexJsonl from "./fixtures/codex.jsonl?raw";
import geminiJsonl from "./fixtures/gemini.jsonl?raw";
import openclawJsonl from "./fixtures/openclaw.jsonl?raw";

const FIXTURES: Record<string, string> = {
  "claude.jsonl": claudeJsonl,
  "claude-api-request-blob.jsonl": claudeBlobJsonl,
  "claude-2.1.347-captured.jsonl": claudeCapturedJsonl,
  "codex.jsonl": codexJsonl,
  "gemini.jsonl": geminiJsonl,
  "openclaw.jsonl": openclawJsonl,
};
const fixture = (name: string): string => FIXTURES[name] ?? "";

let counter = 0;
const newId = () => `gen-${++counter}`;

function shape(messages: ChatMessage[]) {
  return messages.map((m) => ({ role: m.role, content: m.content, thinking: m.thinking }));
}

describe("session files of each tool", () => {
  it("Claude Code: user text, thinking before the answer, tool traffic and summaries passed over", () => {
    const messages = parseChat(fixture("claude.jsonl"), newId);
    expect(shape(messages)).toEqual([
      { role: "user", content: "add a --verbose flag to the cli", thinking: undefined },
      { role: "assistant", content: "", thinking: "The flag parser lives in args.rs." },
      { role: "assistant", content: "Added `--verbose` to the parser.\nRun `cli --verbose` to try it.", thinking: undefined },
    ]);
    expect(messages.map((m) => m.id)).toEqual(["u-1", "a-1", "a-3"]);
  });

  it("Claude Code 2.1.347: the logged API requests, snapshots and system lines give no bubbles", () => {
    const messages = parseChat(fixture("claude-api-request-blob.jsonl"), newId);
    expect(shape(messages)).toEqual([
      { role: "user", content: "rename the config loader", thinking: undefined },
      { role: "assistant", content: "Renamed `load_config` to `read_config` in three files.", thinking: undefined },
    ]);
    expect(messages.map((m) => m.id)).toEqual(["u-1", "a-1"]);
  });

  // Written by the real Claude Code 2.1.347 (one prompt against a stand-in model; long texts cut
  // to 240 characters): its request records carry the system reminder and the environment as
  // "user" and "system" messages, next to routing, attachment and cost records.
  it("Claude Code 2.1.347, a file it wrote: only the prompt is a bubble", () => {
    const text = fixture("claude-2.1.347-captured.jsonl");
    expect(text).toContain('"type":"api-request-blob"');
    expect(shape(parseChat(text, newId))).toEqual([{ role: "user", content: "say hello", thinking: undefined }]);
  });

  it("Codex: payload messages only, the environment context left out", () => {
    const messages = parseChat(fixture("codex.jsonl"), newId);
    expect(shape(messages)).toEqual([
      { role: "user", content: "why does the build fail?", thinking: undefined },
      { role: "assistant", content: "The build does not link zlib; add -lz to LDLIBS.", thinking: undefined },
    ]);
    expect(messages.every((m) => m.id.startsWith("gen-"))).toBe(true);
  });

  it("OpenClaw: the start-up prompt gives no bubble, the last of two thinking parts wins", () => {
    expect(shape(parseChat(fixture("openclaw.jsonl"), newId))).toEqual([
      { role: "assistant", content: "Hello, I am ready.", thinking: undefined },
      { role: "user", content: "summarise my inbox", thinking: undefined },
      { role: "assistant", content: "", thinking: "Three unread mails." },
    ]);
  });

  it("Gemini CLI lines hold neither shape and give no messages", () => {
    expect(parseChat(fixture("gemini.jsonl"), newId)).toEqual([]);
  });
});

describe("single lines", () => {
  it.each<[string, string, Array<Partial<ChatMessage>>]>([
    ["startup sequence in a text content skips the line", `{"message":{"role":"user","content":"x Run your Session Startup sequence y"}}`, []],
    ["unknown role", `{"message":{"role":"system","content":"s"}}`, []],
    ["a message on a line of another type", `{"type":"api-request-blob","message":{"role":"user","content":"s"}}`, []],
    ["no role", `{"message":{"content":"s"}}`, []],
    ["blank text and no thinking", `{"message":{"role":"assistant","content":"  "}}`, []],
    ["assistant text content", `{"message":{"role":"assistant","content":"plain"}}`, [{ content: "plain" }]],
    ["assistant null content", `{"message":{"role":"assistant","content":null}}`, []],
    ["payload that is not a message", `{"payload":{"type":"reasoning","role":"assistant","content":"x"}}`, []],
    ["text kept untrimmed", `{"message":{"role":"user","content":"  a  "}}`, [{ content: "  a  " }]],
    ["parts concatenated, other types passed over", `{"message":{"role":"user","content":[{"type":"text","text":"a"},{"type":"image"},{"type":"input_text","text":"b"}]}}`, [{ content: "ab" }]],
    ["environment context part after blanks", `{"message":{"role":"user","content":[{"type":"text","text":"  <environment_context>x"},{"type":"text","text":"q"}]}}`, [{ content: "q" }]],
    ["a JSON text that is not an object", `[1,2]`, []],
    ["HTML stays text", `{"message":{"role":"user","content":"<img src=x onerror=alert(1)>"}}`, [{ content: "<img src=x onerror=alert(1)>" }]],
  ])("%s", (_name, line, want) => {
    expect(parseChat(line, newId).map((m) => ({ content: m.content, ...(m.thinking === undefined ? {} : { thinking: m.thinking }) }))).toEqual(
      want.map((w) => ({ content: w.content, ...(w.thinking === undefined ? {} : { thinking: w.thinking }) })),
    );
  });

  it("an unparsable line between two good lines leaves the other two in order", () => {
    const text = [`{"uuid":"1","message":{"role":"user","content":"one"}}`, `{"uuid":"2",`, `{"uuid":"3","message":{"role":"assistant","content":"three"}}`].join("\n");
    expect(parseChat(text, newId).map((m) => m.id)).toEqual(["1", "3"]);
  });
});

describe("the sliced parse", () => {
  it("gives what the whole parse gives, also for CRLF and a last line without a line feed", async () => {
    const text = `${fixture("claude.jsonl").replace(/\n/g, "\r\n")}${fixture("codex.jsonl")}{"message":{"role":"user","content":"last"}}`;
    const ids = { a: 0, b: 0 };
    const whole = parseChat(text, () => `x${++ids.a}`);
    const sliced = await parseChatSliced(text.split("\n"), () => false, () => `x${++ids.b}`);
    expect(sliced).toEqual(whole);
    expect(whole.at(-1)?.content).toBe("last");
  });

  it("stops when the reader moved on", async () => {
    const lines = Array.from({ length: 50_000 }, (_, i) => `{"message":{"role":"user","content":"m${i}"}}`);
    let cancelled = false;
    const pending = parseChatSliced(lines, () => cancelled);
    cancelled = true;
    expect(await pending).toBeUndefined();
  });
});
