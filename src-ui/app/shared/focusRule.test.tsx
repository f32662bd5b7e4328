import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { GIVE_BACK_DELAY_MS, enterPane, useFocusReturn, useFocusRule } from "./focusRule";
import { registerTerminalFocus } from "./terminalRegistry";

// A page of two tabs, "a" and "b": each may hold a terminal (an ".xterm" text area registered under the tab's id).
// The tab strip's "+" and a field, a dialog and a list of controls are added by each test.
function Rule({ shown, panel }: { shown: string; panel: HTMLElement }) {
  const ref = useRef<HTMLElement | null>(panel);
  useFocusRule(shown, ref);
  return null;
}

const undo: Array<() => void> = [];
afterEach(() => {
  cleanup();
  while (undo.length > 0) undo.pop()!();
  document.body.innerHTML = "";
  vi.useRealTimers();
});

function page(terminals: readonly string[], shown: string) {
  document.body.innerHTML = `
    <div data-passes-keys><button class="plus">+</button></div>
    <div class="panel" tabindex="-1">
      ${["a", "b"]
        .map((id) => `<div class="tab-${id}">${terminals.includes(id) ? `<div class="xterm"><textarea class="term-${id}"></textarea></div>` : ""}</div>`)
        .join("")}
    </div>`;
  const q = <E extends HTMLElement = HTMLElement>(selector: string) => document.querySelector<E>(selector)!;
  for (const id of terminals) undo.push(registerTerminalFocus(id, () => q(`.term-${id}`).focus()));
  const panel = q(".panel");
  const showTab = (id: string) => {
    q(".tab-a").style.display = id === "a" ? "" : "none";
    q(".tab-b").style.display = id === "b" ? "" : "none";
  };
  showTab(shown);
  const host = document.createElement("div");
  const view = render(<Rule shown={shown} panel={panel} />, { container: host });
  const switchTo = (id: string) => {
    showTab(id);
    view.rerender(<Rule shown={id} panel={panel} />);
  };
  // Lets the page's watchers (the mutation observer, the focus-out microtask) run.
  const settle = () => act(async () => {});
  return { q, panel, switchTo, settle };
}

const activeClass = () => (document.activeElement as HTMLElement | null)?.className ?? "";

describe("the keys reach the shown tab, never a hidden terminal", () => {
  // The tab strip's "+" kept the focus after a click on it: a typed Space or Enter opened yet another tab; at times
  // the previous tab's terminal, now hidden, kept it and took the typed letters.
  it.each([
    { name: "with a terminal", terminals: ["a", "b"], takes: "term-b" },
    { name: "without a terminal", terminals: ["a"], takes: "panel" },
  ])("a press on the tab strip hands the keys to the shown tab $name", async ({ terminals, takes }) => {
    vi.useFakeTimers();
    const { q, switchTo } = page(terminals, "a");
    q(".term-a").focus();
    fireEvent.pointerDown(q(".plus"));
    q(".plus").focus();
    fireEvent.pointerUp(q(".plus"));
    switchTo("b");
    act(() => vi.advanceTimersByTime(GIVE_BACK_DELAY_MS));
    expect(activeClass()).toBe(takes);
  });

  it.each([
    { name: "with a terminal", terminals: ["a", "b"], takes: "term-b" },
    { name: "without a terminal", terminals: ["a"], takes: "panel" },
  ])("a terminal whose tab hides under the focus gives it up to the shown tab $name", ({ terminals, takes }) => {
    const { q, switchTo } = page(terminals, "a");
    q(".term-a").focus();
    switchTo("b");
    expect(activeClass()).toBe(takes);
  });

  it("a key that reached a hidden terminal goes to no program, and the shown tab takes the keys", () => {
    const { q } = page(["a", "b"], "b");
    const program = vi.fn();
    q(".term-a").addEventListener("keydown", program);
    q(".term-a").focus();
    const delivered = fireEvent.keyDown(q(".term-a"), { key: "e" });
    expect([delivered, program.mock.calls.length]).toEqual([false, 0]);
    expect(activeClass()).toBe("term-b");
  });

  it("Tab typed in the shown terminal stays its program's", () => {
    const { q } = page(["a"], "a");
    const program = vi.fn();
    q(".term-a").addEventListener("keydown", program);
    q(".term-a").focus();
    expect(fireEvent.keyDown(q(".term-a"), { key: "Tab" })).toBe(true);
    expect([program.mock.calls.length, activeClass()]).toEqual([1, "term-a"]);
  });
});

describe("a grid tab's terminal", () => {
  // A grid tab has no view of its own: the give-back reached nothing and the keys went nowhere. Pressing an empty pane
  // (its tool picker) made it the working pane, and the give-back then focused pane 1, which became the working pane:
  // the dimming flipped and the sends went to pane 1.
  it.each([
    { name: "its working pane", views: [1, 2, 3], working: 3, takes: "pane-3" },
    { name: "its first pane with a view while none works", views: [2, 3], working: null, takes: "pane-2" },
    { name: "no other pane in place of a working pane without a view", views: [1, 3], working: 2, takes: "panel" },
  ])("takes the keys after a press on the tab strip: $name", ({ views, working, takes }) => {
    vi.useFakeTimers();
    document.body.innerHTML = `
      <div data-passes-keys><button class="plus">+</button></div>
      <div class="panel" tabindex="-1">
        ${views.map((n) => `<div class="xterm"><textarea class="pane-${n}"></textarea></div>`).join("")}
      </div>`;
    for (const n of views) undo.push(registerTerminalFocus(`g::pane-${n}`, () => document.querySelector<HTMLElement>(`.pane-${n}`)!.focus()));
    enterPane("g", working);
    undo.push(() => enterPane("g", null));
    render(<Rule shown="g" panel={document.querySelector<HTMLElement>(".panel")!} />, { container: document.createElement("div") });
    const plus = document.querySelector<HTMLElement>(".plus")!;
    fireEvent.pointerDown(plus);
    plus.focus();
    fireEvent.pointerUp(plus);
    act(() => vi.advanceTimersByTime(GIVE_BACK_DELAY_MS));
    expect(activeClass()).toBe(takes);
  });
});

describe("a field's Enter and Escape", () => {
  // A rename committed with Enter took its field away during the key; the terminal given the focus at once took the
  // key's press too and ran the shell's line (Escape sent the shell an escape).
  it.each(["Enter", "Escape"])("%s that takes its field away hands the keys to the terminal only at its release", async (key) => {
    const { q, settle } = page(["a"], "a");
    const field = q(".tab-a").appendChild(document.createElement("input"));
    field.addEventListener("keydown", () => field.remove());
    field.focus();
    fireEvent.keyDown(field, { key, code: key });
    await settle();
    expect(activeClass()).not.toBe("term-a");
    fireEvent.keyUp(document.body, { key, code: key });
    expect(activeClass()).toBe("term-a");
  });
});

describe("a control that goes under the keyboard", () => {
  // Another program writing the tasks, a listing refresh: the focus went into the terminal, where a key meant for the
  // row ran the shell's line or submitted an agent's box.
  it.each([
    { name: "the next one", remove: ["two"], takes: "three" },
    { name: "the one before when none follows", remove: ["two", "three"], takes: "one" },
    { name: "the shown terminal when the list went", remove: ["list"], takes: "term-a" },
  ])("hands the focus to $name", async ({ remove, takes }) => {
    const { q, settle } = page(["a"], "a");
    q(".tab-a").insertAdjacentHTML(
      "beforeend",
      '<div class="list" data-focus-group=".row"><button class="row one"></button><button class="row two"></button><button class="row three"></button></div>',
    );
    fireEvent.keyDown(q(".two"), { key: "Tab" });
    q(".two").focus();
    for (const name of remove) q(`.${name}`).remove();
    await settle();
    expect(activeClass()).toContain(takes);
  });

  // A task title committed with Tab replaces the check button the Tab moved to: the user's own commit, after which
  // the keys go to the shown terminal as after any other.
  it("a control of the list that is no member of it hands the focus to the shown terminal", async () => {
    const { q, settle } = page(["a"], "a");
    q(".tab-a").insertAdjacentHTML("beforeend", '<div data-focus-group=".row"><div class="row" tabindex="0"><button class="check"></button></div><div class="row" tabindex="0"></div></div>');
    fireEvent.keyDown(q(".check"), { key: "Tab" });
    q(".check").focus();
    q(".check").remove();
    await settle();
    expect(activeClass()).toBe("term-a");
  });
});

describe("a closed dialog or menu", () => {
  // Escape closing the remote dialog on the start tab left the focus on nothing: the keys went nowhere.
  it.each([
    { name: "to its opener", terminals: ["a"], openerGoes: false, takes: "opener" },
    { name: "to the shown terminal when the opener went", terminals: ["a"], openerGoes: true, takes: "term-a" },
    { name: "to the tab's panel without opener or terminal", terminals: [], openerGoes: true, takes: "panel" },
  ])("gives the focus back $name", async ({ terminals, openerGoes, takes }) => {
    const { q, settle } = page(terminals, "a");
    q(".tab-a").insertAdjacentHTML(
      "beforeend",
      '<button class="opener"></button><div role="dialog"><input class="host"></div>',
    );
    q(".opener").focus();
    q(".host").focus();
    fireEvent.keyDown(q(".host"), { key: "Escape", code: "Escape" });
    q('[role="dialog"]').remove();
    if (openerGoes) q(".opener").remove();
    fireEvent.keyUp(document.body, { key: "Escape", code: "Escape" });
    await settle();
    expect(activeClass()).toBe(takes);
  });

  // The language menu closed earlier handed its focus back itself; a task title's check button replaced long after
  // sent the keys to the language button.
  it("an earlier closed menu is no word on a later fall", async () => {
    const { q, settle } = page(["a"], "a");
    q(".tab-a").insertAdjacentHTML("beforeend", '<button class="opener"></button><div role="menu"><button class="item"></button></div><button class="check"></button>');
    q(".opener").focus();
    q(".item").focus();
    q('[role="menu"]').remove();
    q(".opener").focus();
    fireEvent.keyDown(q(".opener"), { key: "Tab" });
    q(".check").focus();
    q(".check").remove();
    await settle();
    expect(activeClass()).toBe("term-a");
  });
});

describe("a menu that hands the focus back itself", () => {
  function Menu() {
    const ref = useRef<HTMLDivElement>(null);
    useFocusReturn(ref);
    return (
      <div role="menu" ref={ref}>
        <button className="one" />
        <button className="two" />
      </div>
    );
  }

  // The menu's Escape closes it during its keypress: back on a button at once; a terminal that had the focus when the
  // menu opened gets it only at the key's release, or the shell would take the escape too.
  it.each([
    { name: "a button", opener: "opener", during: "opener" },
    { name: "a terminal", opener: "term-a", during: "" },
  ])("returns it to $name that had it", async ({ opener, during }) => {
    const { q, settle } = page(["a"], "a");
    q(".tab-a").insertAdjacentHTML("beforeend", '<button class="opener"></button><div class="host"></div>');
    q(`.${opener}`).focus();
    const menu = render(<Menu />, { container: q(".host") });
    q(".one").focus();
    fireEvent.keyDown(q(".one"), { key: "ArrowDown", code: "ArrowDown" });
    q(".two").focus();
    q(".two").addEventListener("keydown", () => menu.unmount());
    fireEvent.keyDown(q(".two"), { key: "Escape", code: "Escape" });
    await settle();
    expect(activeClass()).toBe(during);
    fireEvent.keyUp(document.body, { key: "Escape", code: "Escape" });
    await settle();
    expect(activeClass()).toBe(opener);
  });
});

describe("a pointer press whose release never reached the page", () => {
  // The window moved by its title bar: the release went to the system, and every later fall was left on nothing.
  it.each([
    { name: "a move without buttons", end: () => fireEvent.pointerMove(window, { buttons: 0 }) },
    { name: "the window losing the focus", end: () => fireEvent.blur(window) },
  ])("ends with $name", async ({ end }) => {
    const { q, settle } = page(["a"], "a");
    const button = q(".tab-a").appendChild(document.createElement("button"));
    fireEvent.pointerDown(q(".tab-a"));
    end();
    button.focus();
    button.remove();
    await settle();
    expect(activeClass()).toBe("term-a");
  });
});
