import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { StoreProbe, type StoreWindow } from "../testing/testStore";
import { AppProvider, type TerminalTab } from "../shared/store";
import { registerTerminalHandle, setWorkingPane } from "../shared/terminalRegistry";
import { installFakeShell, removeFakeShell, type FakeShell } from "../testing/fakeShell";
import { GambitHost } from "./GambitHost";
import { Dedada, HINT_MS } from "./Dedada";
import { MAX_PASTED_IMAGE_BYTES } from "./pastedImages";

let store: Partial<StoreWindow>;
const cleanups: (() => void)[] = [];

beforeEach(() => {
  // jsdom has no PointerEvent; without one the events carry no button or coordinates.
  vi.stubGlobal("PointerEvent", MouseEvent);
  localStorage.clear();
  localStorage.setItem("tq-lang", "en");
});
afterEach(() => {
  cleanup();
  cleanups.splice(0).forEach((c) => c());
  removeFakeShell();
  vi.useRealTimers();
  localStorage.clear();
});

/** A mounted terminal view as the composer sees it; `pasted` collects what it was handed. */
function terminalView(id: string, cursor: { x: number; y: number } | null = null) {
  const pasted: string[] = [];
  cleanups.push(registerTerminalHandle(id, { paste: (text) => (pasted.push(text), true), cursorScreenPos: () => cursor }));
  return pasted;
}

function renderHost(tabs: TerminalTab[], { open = true } = {}) {
  store = {};
  const view = render(
    <AppProvider>
      <StoreProbe into={store} />
      <GambitHost />
    </AppProvider>,
  );
  act(() => {
    for (const tab of tabs) store.dispatch!({ type: "ADD_TERMINAL", session: tab });
    store.dispatch!({ type: "SET_ACTIVE_TERMINAL", id: tabs[0]!.id });
    if (open) store.dispatch!({ type: "TOGGLE_GAMBIT" });
  });
  return view;
}

const tab = (id: string, tool: string | null = "claude"): TerminalTab => ({ id, tool, folderPath: null });
const area = () => document.querySelector<HTMLTextAreaElement>(".gambit-textarea")!;
const composer = () => document.querySelector<HTMLElement>(".gambit");
const ball = () => document.querySelector<HTMLElement>(".gambit-ball");
const hintText = () => document.querySelector(".gambit-hint")?.textContent ?? null;
const draftOf = (id: string) => store.state!.terminals.find((x) => x.id === id)?.gambitDraft ?? "";
const type = (text: string) => fireEvent.change(area(), { target: { value: text } });
const ctrlEnter = (init: object = {}) => fireEvent.keyDown(area(), { key: "Enter", ctrlKey: true, ...init });

function translateOf(el: HTMLElement | null): { x: number; y: number } {
  const m = /translate\((-?[\d.]+)px, (-?[\d.]+)px\)/.exec(el?.style.transform ?? "");
  return { x: Number(m?.[1]), y: Number(m?.[2]) };
}

describe("host", () => {
  it("shows nothing while closed and the composer with the focus once opened", () => {
    renderHost([tab("a")], { open: false });
    expect(composer()).toBeNull();
    act(() => store.dispatch!({ type: "TOGGLE_GAMBIT" }));
    expect(composer()).not.toBeNull();
    expect(document.activeElement).toBe(area());
    expect(area().placeholder).toMatch(/^Compose your move/);
  });

  it.each([
    ["near the terminal's cursor", { x: 300, y: 250 }, { x: 300, y: 250 }],
    ["kept inside the window", { x: 5000, y: 5000 }, { x: window.innerWidth - 528, y: window.innerHeight - 188 }],
    ["at 120, 120 without a cursor", null, { x: 120, y: 120 }],
  ])("opens %s", (_name, cursor, expected) => {
    terminalView("a", cursor);
    renderHost([tab("a")]);
    expect(translateOf(composer())).toEqual(expected);
  });

  it("keeps one draft per tab and its own place when the tab changes", () => {
    terminalView("a", { x: 300, y: 250 });
    terminalView("b", { x: 50, y: 60 });
    renderHost([tab("a"), tab("b")]);
    type("for a");
    act(() => store.dispatch!({ type: "SET_ACTIVE_TERMINAL", id: "b" }));
    expect(area().value).toBe("");
    expect(translateOf(composer())).toEqual({ x: 300, y: 250 });
    type("for b");
    act(() => store.dispatch!({ type: "SET_ACTIVE_TERMINAL", id: "a" }));
    expect(area().value).toBe("for a");
    expect([draftOf("a"), draftOf("b")]).toEqual(["for a", "for b"]);
  });
});

describe("draft owned by the composer while the store catches up", () => {
  // The store takes each change late (as a transition); a late, older draft coming back must not undo the keys
  // typed since, nor may a new store callback (its dependencies changed), and another tab's draft must still
  // replace the text.
  it("keeps the keys typed since and takes another tab's draft", () => {
    const sent: string[] = [];
    const ui = (key: string, draft: string, onDraftChange = (k: string, text: string) => void sent.push(`${k}:${text}`)) => (
      <AppProvider>
        <Dedada draftKey={key} draft={draft} onDraftChange={onDraftChange} initialX={100} initialY={100} initialDock={{ docked: false, height: 200 }} onSend={() => true} leftPanelHidden={false} rightPanelHidden={false} />
      </AppProvider>
    );
    const view = render(ui("a", ""));
    type("a");
    type("ab");
    type("abc");
    view.rerender(ui("a", "a"));
    expect(area().value).toBe("abc");
    view.rerender(ui("a", "ab", (k, text) => void sent.push(`${k}:${text}`)));
    expect(area().value).toBe("abc");
    view.rerender(ui("b", ""));
    expect(area().value).toBe("");
    type("x");
    view.rerender(ui("a", "abc"));
    expect(area().value).toBe("abc");
    expect(sent).toEqual(["a:a", "a:ab", "a:abc", "b:x"]);
  });
});

describe("sending", () => {
  it("Ctrl+Enter hands the trimmed draft to the tab's terminal and empties the draft", () => {
    const pasted = terminalView("a");
    renderHost([tab("a")]);
    type("  fix the test\nthen run it \n");
    ctrlEnter();
    expect(pasted).toEqual(["fix the test\nthen run it"]);
    expect(area().value).toBe("");
  });

  it("the send button and Cmd+Enter send to the focused pane of a grid", () => {
    const pane2 = terminalView("g::split-2");
    terminalView("g::split-1");
    setWorkingPane("g", 2);
    cleanups.push(() => setWorkingPane("g", null));
    renderHost([tab("g", "four-split")]);
    type("one");
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    type("two");
    ctrlEnter({ ctrlKey: false, metaKey: true });
    expect(pane2).toEqual(["one", "two"]);
  });

  it.each([
    ["Enter alone", { ctrlKey: false }],
    ["Ctrl+Enter while an input method composes", { isComposing: true }],
  ])("%s does not send", (_name, init) => {
    const pasted = terminalView("a");
    renderHost([tab("a")]);
    type("draft");
    const notCancelled = ctrlEnter(init);
    expect(notCancelled).toBe(true);
    expect(pasted).toEqual([]);
  });

  it.each([
    ["an empty draft", "  \n ", true, "Type a message or paste an image first (Ctrl+V)", false],
    ["a grid tab without a focused pane", "hello", false, "Click a pane first, then send", true],
  ])("shows a hint for %s for 2.5 s and keeps the draft", (_name, draft, onPlainTab, hint, failed) => {
    vi.useFakeTimers();
    terminalView("a");
    terminalView("g::pane-1");
    renderHost([onPlainTab ? tab("a") : tab("g", "multi-agent")]);
    type(draft);
    ctrlEnter();
    expect(hintText()).toBe(hint);
    const sendButton = screen.getByRole("button", { name: "Send" });
    expect(sendButton.classList.contains("is-failed")).toBe(failed);
    expect(sendButton.classList.contains("is-empty")).toBe(!failed);
    act(() => vi.advanceTimersByTime(HINT_MS - 1));
    expect(hintText()).toBe(hint);
    act(() => vi.advanceTimersByTime(1));
    expect(hintText()).toBeNull();
    expect(sendButton.classList.contains("is-failed")).toBe(false);
    expect(area().value).toBe(draft);
  });
});

// --- Pasted images ------------------------------------------------------------------------------------------------

interface FakeItem {
  kind: string;
  type: string;
  getAsFile: () => File | null;
}

function imageItem(type: string, bytes = 4, size?: number): FakeItem {
  const file = new File([new Uint8Array(bytes)], "clip", { type });
  if (size !== undefined) Object.defineProperty(file, "size", { value: size });
  return { kind: "file", type, getAsFile: () => file };
}
const textItem: FakeItem = { kind: "string", type: "text/plain", getAsFile: () => null };

function shellSaving(answer: (ext: string, n: number) => string | Promise<string>): { shell: FakeShell; calls: { ext: string; data: string }[] } {
  const calls: { ext: string; data: string }[] = [];
  const shell = installFakeShell({
    save_clipboard_image: (args) => {
      const { dataBase64, extension } = args as { dataBase64: string; extension: string };
      calls.push({ ext: extension, data: dataBase64 });
      return answer(extension, calls.length);
    },
    "plugin:clipboard-manager|write_text": () => null,
    "plugin:clipboard-manager|read_text": () => "from clipboard",
  });
  return { shell, calls };
}

async function paste(items: FakeItem[], caret?: [number, number]): Promise<boolean> {
  if (caret) area().setSelectionRange(caret[0], caret[1]);
  const notCancelled = fireEvent.paste(area(), { clipboardData: { items } });
  // Reading the files and the command answers, then the frame that puts the caret.
  await act(async () => {
    for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => requestAnimationFrame(() => r(null)));
  });
  return notCancelled;
}

describe("pasting images", () => {
  it("saves each image and puts the paths between the two halves of a word, with spaces", async () => {
    const { calls } = shellSaving((ext, n) => `/run/tasven-cli/pasted-images/clip-${n}.${ext}`);
    renderHost([tab("a")]);
    type("abcd");
    expect(await paste([textItem, imageItem("image/png"), imageItem("image/JPEG")], [2, 2])).toBe(false);
    expect(calls.map((c) => c.ext)).toEqual(["png", "jpeg"]);
    // Four zero bytes, Base64 without the data-URL prefix.
    expect(calls[0]!.data).toBe("AAAAAA==");
    const inserted = "/run/tasven-cli/pasted-images/clip-1.png /run/tasven-cli/pasted-images/clip-2.jpeg";
    expect(area().value).toBe(`ab ${inserted} cd`);
    expect(area().selectionStart).toBe(`ab ${inserted} `.length);
    expect(document.activeElement).toBe(area());
  });

  it("an image that fails to save is skipped and the others still go in", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    shellSaving((ext, n) => {
      if (n === 1) throw "Unsupported image extension: " + ext;
      return `/p/${n}.${ext}`;
    });
    renderHost([tab("a")]);
    await paste([imageItem("image/tiff"), imageItem("image/png")]);
    expect(area().value).toBe("/p/2.png");
    expect(errors).toHaveBeenCalledWith("[Dedada] save image failed", "Unsupported image extension: tiff");
  });

  // A large image crossed the bridge as one Base64 text only for the backend to refuse it.
  it("an image over 20 MiB is never read nor sent, and the hint says why", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { calls } = shellSaving((ext, n) => `/p/${n}.${ext}`);
    renderHost([tab("a")]);
    type("keep");
    const readAsDataURL = vi.spyOn(FileReader.prototype, "readAsDataURL");
    await paste([imageItem("image/png", 4, MAX_PASTED_IMAGE_BYTES + 1), imageItem("image/gif", 4, MAX_PASTED_IMAGE_BYTES)]);
    expect(readAsDataURL).toHaveBeenCalledTimes(1);
    expect(calls.map((c) => c.ext)).toEqual(["gif"]);
    expect(area().value).toBe("keep /p/1.gif");
    expect(hintText()).toBe("Image over 20 MB not pasted");
  });

  // The saved paths were spliced into the draft as it was when the paste began: what was typed meanwhile was lost.
  it("an image saved after more typing and a tab switch goes into its tab's draft as typed since", async () => {
    let saved!: (path: string) => void;
    shellSaving(() => new Promise<string>((resolve) => (saved = resolve)));
    renderHost([tab("a"), tab("b")]);
    type("ab");
    await paste([imageItem("image/png")], [1, 1]);
    type("ab, more");
    act(() => store.dispatch!({ type: "SET_ACTIVE_TERMINAL", id: "b" }));
    await act(async () => saved("/p/1.png"));
    expect(area().value).toBe("");
    expect(draftOf("a")).toBe("a /p/1.png b, more");
  });

  // A settled paste focused the text area: the keys the user went on typing into a terminal jumped into the draft.
  it("an image saved after the user went on in a terminal goes into the draft and leaves the keyboard there", async () => {
    let saved!: (path: string) => void;
    shellSaving(() => new Promise<string>((resolve) => (saved = resolve)));
    renderHost([tab("a")]);
    type("ab");
    await paste([imageItem("image/png")], [1, 1]);
    const terminal = document.body.appendChild(document.createElement("div"));
    cleanups.push(() => terminal.remove());
    terminal.className = "xterm";
    const keys = terminal.appendChild(document.createElement("textarea"));
    keys.focus();
    await act(async () => saved("/p/1.png"));
    expect(area().value).toBe("a /p/1.png b");
    expect(document.activeElement).toBe(keys);
  });

  // The paste over a selection replaced what was typed over that selection while the image was saved.
  it.each([
    // [name, selection when asked, typing since as [text, caret after], shown]
    ["typed over: the paste comes first, the typing after it", ["a x b", 3], "a /p/1.png x b"],
    ["typed after it: the paste replaces it", ["a foo b!", 8], "a /p/1.png b!"],
    ["deleted: the paste goes where it was", ["a  b", 2], "a /p/1.png b"],
    ["typed at its start: the paste replaces it after the typing", ["a zfoo b", 3], "a z /p/1.png b"],
    ["typed inside: the paste replaces the part before the typing", ["a fzoo b", 4], "a /p/1.png zoo b"],
  ] as const)("a selection %s", async (_name, typed, shown) => {
    let saved!: (path: string) => void;
    shellSaving(() => new Promise<string>((resolve) => (saved = resolve)));
    renderHost([tab("a")]);
    type("a foo b");
    await paste([imageItem("image/png")], [2, 5]);
    type(typed[0]);
    area().setSelectionRange(typed[1], typed[1]);
    await act(async () => saved("/p/1.png"));
    expect(area().value).toBe(shown);
  });

  it("a paste without images is left to the text area", async () => {
    const { calls } = shellSaving(() => "/p/x.png");
    renderHost([tab("a")]);
    expect(await paste([textItem])).toBe(true);
    expect(calls).toEqual([]);
  });

  it("shows one thumbnail per path through the asset protocol and previews it", async () => {
    shellSaving(() => "/p/x.png");
    renderHost([tab("a")]);
    type("see /p/x.png and /p/y.gif and /p/x.png again");
    const thumbs = [...document.querySelectorAll<HTMLImageElement>(".gambit-thumb")];
    expect(thumbs.map((img) => img.getAttribute("src"))).toEqual([
      `asset://localhost/${encodeURIComponent("/p/x.png")}`,
      `asset://localhost/${encodeURIComponent("/p/y.gif")}`,
    ]);
    fireEvent.click(thumbs[1]!);
    expect([area().selectionStart, area().selectionEnd]).toEqual([17, 25]);
    const preview = document.querySelector(".gambit-preview")!;
    expect(preview.querySelector("img")!.getAttribute("src")).toBe(thumbs[1]!.getAttribute("src"));
    fireEvent.click(preview.querySelector("img")!);
    expect(document.querySelector(".gambit-preview")).not.toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(document.querySelector(".gambit-preview")).toBeNull();
    fireEvent.error(thumbs[0]!);
    expect(thumbs[0]!.style.display).toBe("none");
  });
});

describe("forms", () => {
  it("collapses to a ball on the collapse button and a click brings it back where it was", () => {
    terminalView("a", { x: 300, y: 250 });
    renderHost([tab("a")]);
    fireEvent.click(screen.getByRole("button", { name: "Collapse" }));
    expect(composer()).toBeNull();
    expect(translateOf(ball())).toEqual({ x: 300 + 520 - 20 - 24, y: 250 + 14 - 24 });
    // A wobble of 3 px is still a click.
    fireEvent.pointerDown(ball()!, { button: 0, clientX: 10, clientY: 10 });
    fireEvent.pointerMove(window, { clientX: 12, clientY: 11 });
    fireEvent.pointerUp(window, { clientX: 12, clientY: 11 });
    expect(ball()).toBeNull();
    expect(translateOf(composer())).toEqual({ x: 302, y: 251 });
  });

  it("a drag of the ball only moves it", () => {
    renderHost([tab("a")]);
    fireEvent.click(screen.getByRole("button", { name: "Collapse" }));
    const start = translateOf(ball());
    fireEvent.pointerDown(ball()!, { button: 0, clientX: 10, clientY: 10 });
    fireEvent.pointerMove(window, { clientX: 14, clientY: 10 });
    fireEvent.pointerUp(window, { clientX: 14, clientY: 10 });
    expect(translateOf(ball())).toEqual({ x: start.x + 4, y: start.y });
  });

  it("the header drags the floating form, never above the title bar", () => {
    renderHost([tab("a")]);
    const header = document.querySelector(".gambit-header")!;
    fireEvent.pointerDown(header, { button: 0, clientX: 200, clientY: 200 });
    fireEvent.pointerMove(window, { clientX: 250, clientY: 100 });
    expect(composer()!.classList.contains("gambit-dragging")).toBe(true);
    fireEvent.pointerUp(window, { clientX: 250, clientY: 100 });
    expect(translateOf(composer())).toEqual({ x: 170, y: 30 });
    expect(composer()!.classList.contains("gambit-dragging")).toBe(false);
  });

  it("a drag started while another runs ends the first and leaves no window listener once released", () => {
    const live = new Map<string, Set<unknown>>();
    const add = window.addEventListener.bind(window);
    const remove = window.removeEventListener.bind(window);
    vi.spyOn(window, "addEventListener").mockImplementation((type, listener, options) => {
      if (type.startsWith("pointer")) (live.get(type) ?? live.set(type, new Set()).get(type)!).add(listener);
      add(type, listener, options);
    });
    vi.spyOn(window, "removeEventListener").mockImplementation((type, listener, options) => {
      live.get(type)?.delete(listener);
      remove(type, listener, options);
    });
    const pointerListeners = () => [...live.values()].reduce((n, set) => n + set.size, 0);
    renderHost([tab("a")]);
    const header = document.querySelector(".gambit-header")!;
    const start = translateOf(composer());
    fireEvent.pointerDown(header, { button: 0, clientX: 200, clientY: 200, pointerId: 1 });
    fireEvent.pointerDown(header, { button: 0, clientX: 300, clientY: 300, pointerId: 2 });
    expect(pointerListeners()).toBe(3);
    // Only the second drag moves the form.
    fireEvent.pointerMove(window, { clientX: 310, clientY: 320 });
    expect(translateOf(composer())).toEqual({ x: start.x + 10, y: start.y + 20 });
    fireEvent.pointerUp(window, { clientX: 310, clientY: 320 });
    expect(pointerListeners()).toBe(0);
    expect(composer()!.classList.contains("gambit-dragging")).toBe(false);
  });

  it("docks from local storage, makes room below the content and remembers the change", () => {
    localStorage.setItem("tq-gambit-docked", "1");
    localStorage.setItem("tq-gambit-dock-h", "260");
    const view = renderHost([tab("a")]);
    expect(composer()!.classList.contains("gambit--docked")).toBe(true);
    expect(composer()!.style.height).toBe("260px");
    expect(document.querySelector(".gambit-title")).toBeNull();
    expect(document.body.classList.contains("gambit-docked")).toBe(true);
    expect(document.documentElement.style.getPropertyValue("--gambit-dock-h")).toBe("260px");

    // Dragging the top strip up by 40 px.
    fireEvent.pointerDown(document.querySelector(".gambit-dock-grip")!, { button: 0, clientX: 5, clientY: 500 });
    fireEvent.pointerMove(window, { clientX: 5, clientY: 460 });
    expect(document.documentElement.style.getPropertyValue("--gambit-dock-h")).toBe("300px");
    expect(localStorage.getItem("tq-gambit-dock-h")).toBe("260");
    fireEvent.pointerUp(window, { clientX: 5, clientY: 460 });
    expect(localStorage.getItem("tq-gambit-dock-h")).toBe("300");

    fireEvent.click(screen.getByRole("button", { name: "Dock" }));
    expect(localStorage.getItem("tq-gambit-docked")).toBe("0");
    expect(document.body.classList.contains("gambit-docked")).toBe(false);
    expect(document.documentElement.style.getPropertyValue("--gambit-dock-h")).toBe("");

    fireEvent.click(screen.getByRole("button", { name: "Dock" }));
    expect(document.body.classList.contains("gambit-docked")).toBe(true);
    view.unmount();
    expect(document.body.classList.contains("gambit-docked")).toBe(false);
  });

  it("opens floating and writes the default form when storage holds nothing", () => {
    renderHost([tab("a")]);
    expect(composer()!.classList.contains("gambit--docked")).toBe(false);
    expect([localStorage.getItem("tq-gambit-docked"), localStorage.getItem("tq-gambit-dock-h")]).toEqual(["0", "200"]);
  });
});

describe("context menu", () => {
  const items = () => [...document.querySelectorAll(".gambit-ctx-menu [role=menuitem]")];
  const item = (label: string) => items().find((el) => el.textContent!.startsWith(label))!;

  it("disables Cut and Copy without a selection and stays inside the window", () => {
    renderHost([tab("a")]);
    type("hello");
    area().setSelectionRange(2, 2);
    fireEvent.contextMenu(area(), { clientX: window.innerWidth - 10, clientY: window.innerHeight - 10 });
    const menu = document.querySelector<HTMLElement>(".gambit-ctx-menu")!;
    expect([menu.style.left, menu.style.top]).toEqual([`${window.innerWidth - 168}px`, `${window.innerHeight - 156}px`]);
    expect(items().map((el) => [el.textContent, el.getAttribute("aria-disabled")])).toEqual([
      ["CutCtrl+X", "true"],
      ["CopyCtrl+C", "true"],
      ["PasteCtrl+V", "false"],
      ["Select AllCtrl+A", "false"],
    ]);
    fireEvent.wheel(window);
    expect(document.querySelector(".gambit-ctx-menu")).toBeNull();
  });

  it("Cut copies the selection and removes it; Paste puts clipboard text at the caret", async () => {
    const { shell } = shellSaving(() => "");
    renderHost([tab("a")]);
    type("keep CUT this");
    area().setSelectionRange(5, 9);
    fireEvent.contextMenu(area(), { clientX: 10, clientY: 10 });
    fireEvent.mouseDown(item("Cut"));
    expect(shell.invoke).toHaveBeenCalledWith("plugin:clipboard-manager|write_text", { text: "CUT " });
    expect(area().value).toBe("keep this");
    expect(document.querySelector(".gambit-ctx-menu")).toBeNull();

    area().setSelectionRange(5, 5);
    fireEvent.contextMenu(area(), { clientX: 10, clientY: 10 });
    fireEvent.mouseDown(item("Paste"));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
      await new Promise((r) => requestAnimationFrame(() => r(null)));
    });
    expect(area().value).toBe("keep from clipboardthis");
    expect(area().selectionStart).toBe("keep from clipboard".length);
  });

  // The clipboard answer used to be spliced into the draft shown when it came and written through the first tab's
  // change: a switch while the clipboard was read put tab b's text, with the paste, into tab a's draft.
  it("a Paste whose clipboard read ends after a tab switch goes into its own tab's draft only", async () => {
    let answer!: (text: string) => void;
    installFakeShell({ "plugin:clipboard-manager|read_text": () => new Promise<string>((resolve) => (answer = resolve)) });
    renderHost([tab("a"), tab("b")]);
    type("for a");
    area().setSelectionRange(4, 4);
    fireEvent.contextMenu(area(), { clientX: 10, clientY: 10 });
    fireEvent.mouseDown(item("Paste"));
    act(() => store.dispatch!({ type: "SET_ACTIVE_TERMINAL", id: "b" }));
    type("for b");
    await act(async () => answer("X "));
    expect(area().value).toBe("for b");
    expect([draftOf("a"), draftOf("b")]).toEqual(["for X a", "for b"]);
  });

  // The answer was spliced into the copy of the draft taken when the paste began: what was typed in the tab
  // meanwhile was lost ("X for a" where "X for a, more" was due), and the caret was not put when the answer came after
  // a switch away and back.
  describe("a Paste whose clipboard answers after more typing", () => {
    function pasteWaiting(): (text: string) => Promise<void> {
      let answer!: (text: string) => void;
      installFakeShell({ "plugin:clipboard-manager|read_text": () => new Promise<string>((resolve) => (answer = resolve)) });
      fireEvent.contextMenu(area(), { clientX: 10, clientY: 10 });
      fireEvent.mouseDown(item("Paste"));
      return async (text) => {
        await act(async () => answer(text));
        await act(async () => new Promise<void>((r) => requestAnimationFrame(() => r())));
      };
    }
    const show = (id: string) => act(() => store.dispatch!({ type: "SET_ACTIVE_TERMINAL", id }));

    it("keeps what was typed in its tab before a switch, in the draft and on coming back", async () => {
      renderHost([tab("a"), tab("b")]);
      type("for a");
      area().setSelectionRange(0, 0);
      const answer = pasteWaiting();
      type("for a, more");
      show("b");
      type("for b");
      await answer("X ");
      expect(area().value).toBe("for b");
      expect([draftOf("a"), draftOf("b")]).toEqual(["X for a, more", "for b"]);
      show("a");
      expect(area().value).toBe("X for a, more");
    });

    it.each([
      // [name, draft, caret when asked, typing since as [text, caret after], shown: text, caret]
      ["nothing typed: the caret goes after the paste", "ab", 1, null, "aXb", 2],
      ["typed after the place: the paste keeps its place, the caret moves along", "ab", 1, ["ab cd", 5], "aXb cd", 6],
      ["typed before the place: the paste moves along", "ab", 1, ["zzab", 2], "zzaXb", 2],
      ["typed at the place: the paste comes first, the caret after both", "ab", 1, ["a12b", 3], "aX12b", 4],
      ["the text of the place deleted: the paste goes where it was", "abcd", 2, ["a", 1], "aX", 2],
    ] as const)("%s", async (_name, start, caret, typed, shown, caretAfter) => {
      renderHost([tab("a")]);
      type(start);
      area().setSelectionRange(caret, caret);
      const answer = pasteWaiting();
      if (typed !== null) {
        type(typed[0]);
        area().setSelectionRange(typed[1], typed[1]);
      }
      await answer("X");
      expect([area().value, area().selectionStart, area().selectionEnd]).toEqual([shown, caretAfter, caretAfter]);
    });

    it("puts the caret after a paste that answers once the tab is shown again", async () => {
      renderHost([tab("a"), tab("b")]);
      type("ab");
      area().setSelectionRange(1, 1);
      const answer = pasteWaiting();
      show("b");
      show("a");
      area().setSelectionRange(1, 1);
      await answer("XY");
      expect([area().value, area().selectionStart]).toEqual(["aXYb", 3]);
      expect(document.activeElement).toBe(area());
    });

    it("two pastes at one place land in the order they were asked for", async () => {
      renderHost([tab("a")]);
      type("ab");
      area().setSelectionRange(1, 1);
      const first = pasteWaiting();
      area().setSelectionRange(1, 1);
      const second = pasteWaiting();
      await first("1");
      await second("2");
      expect(area().value).toBe("a12b");
    });
  });
});
