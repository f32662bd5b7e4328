import { randomUuid } from "../shared/store";

// Turns an agent tool's session file (JSON lines) into chat messages: Claude Code and OpenClaw lines carry a
// `message`, Codex lines a `payload` of type "message". Everything else in a file is passed over.
//
// A line's `message` is a conversation message only on the lines that hold the conversation: Claude Code's of type
// "user" and "assistant", OpenClaw's of type "message", and lines without a type. Claude Code 2.1.347 also logs its
// own API requests, lines of type "api-request-blob" whose `message` has the role "user" and text such as
// "<system-reminder> Attribution for git commits ...": those are not what the user wrote.

export interface ChatMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
  thinking?: string;
  turn_count?: unknown;
}

const STARTUP_SEQUENCE = "Run your Session Startup sequence";
const ENVIRONMENT_CONTEXT = "<environment_context>";

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function textOf(part: Json): string {
  return typeof part.text === "string" ? part.text : "";
}

const CONVERSATION_LINE_TYPES: ReadonlySet<unknown> = new Set([undefined, "user", "assistant", "message"]);

function messageObject(line: Json): Json | undefined {
  if (isObject(line.message)) return CONVERSATION_LINE_TYPES.has(line.type) ? line.message : undefined;
  if (line.message === undefined && isObject(line.payload) && line.payload.type === "message") return line.payload;
  return undefined;
}

/** The user's text, or undefined when the whole line is the agent's own start-up prompt. */
function userText(content: unknown): string | undefined {
  if (typeof content === "string") return content.includes(STARTUP_SEQUENCE) ? undefined : content;
  if (!Array.isArray(content)) return "";
  let text = "";
  for (const part of content) {
    if (!isObject(part) || (part.type !== "text" && part.type !== "input_text")) continue;
    const partText = textOf(part);
    if (partText.trim().startsWith(ENVIRONMENT_CONTEXT) || partText.includes(STARTUP_SEQUENCE)) continue;
    text += partText;
  }
  return text;
}

function assistantParts(content: unknown): { text: string; thinking?: string } {
  const parts = Array.isArray(content) ? content : [{ type: "text", text: typeof content === "string" ? content : "" }];
  let text = "";
  let thinking: string | undefined;
  for (const part of parts) {
    if (!isObject(part)) continue;
    if (part.type === "text" || part.type === "input_text" || part.type === "output_text") text += textOf(part);
    else if (part.type === "thinking") thinking = typeof part.thinking === "string" ? part.thinking : "";
  }
  return thinking === undefined ? { text } : { text, thinking };
}

/** Parses one line; undefined when it gives no message. */
export function parseChatLine(raw: string, newId: () => string): ChatMessage | undefined {
  let line: unknown;
  try {
    line = JSON.parse(raw);
  } catch {
    return undefined;
  }
  if (!isObject(line)) return undefined;
  const message = messageObject(line);
  if (message === undefined || message.role === undefined) return undefined;
  let text = "";
  let thinking: string | undefined;
  if (message.role === "user") {
    const user = userText(message.content);
    if (user === undefined) return undefined;
    text = user;
  } else if (message.role === "assistant") {
    ({ text, thinking } = assistantParts(message.content));
  } else {
    return undefined;
  }
  if (text.trim() === "" && thinking === undefined) return undefined;
  const chat: ChatMessage = {
    id: typeof line.uuid === "string" ? line.uuid : newId(),
    role: message.role,
    content: text,
    turn_count: line.turn_count,
  };
  if (thinking !== undefined) chat.thinking = thinking;
  return chat;
}

/** Every message of a session file's text, in line order. */
export function parseChat(text: string, newId: () => string = randomUuid): ChatMessage[] {
  const messages: ChatMessage[] = [];
  for (const raw of text.split("\n")) {
    const message = parseChatLine(raw, newId);
    if (message !== undefined) messages.push(message);
  }
  return messages;
}

/** Time one slice of the parse may take before it yields to the page. */
const SLICE_MS = 8;

/**
 * The messages of a file's lines, in line order, as parseChat gives them, cut into slices of SLICE_MS with a
 * macrotask between them, so that a long session never blocks the page for long. Resolves undefined when
 * `cancelled` turned true meanwhile.
 */
export async function parseChatSliced(
  lines: readonly string[],
  cancelled: () => boolean,
  newId: () => string = randomUuid,
): Promise<ChatMessage[] | undefined> {
  const messages: ChatMessage[] = [];
  let next = 0;
  // Yields at least once, also for no lines, so that a caller reading range after range yields too.
  do {
    const sliceEnd = performance.now() + SLICE_MS;
    while (next < lines.length && performance.now() < sliceEnd) {
      const message = parseChatLine(lines[next++]!, newId);
      if (message !== undefined) messages.push(message);
    }
    await new Promise<void>((resolve) => setTimeout(resolve, 0));
    if (cancelled()) return undefined;
  } while (next < lines.length);
  return messages;
}
