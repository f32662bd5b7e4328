// Test stand-ins for the emulator and its addons: jsdom cannot lay out or draw a terminal. The fake keeps what the
// view did to it and lets a test play the user (keys, typed data, a selection) and the host (the fitted grid).
import type { IDisposable, ILink, ILinkProvider, ITerminalOptions } from "@xterm/xterm";

const disposable = (): IDisposable => ({ dispose() {} });

export class FakeTerminal {
  static instances: FakeTerminal[] = [];

  options: ITerminalOptions;
  cols = 80;
  rows = 24;
  element: HTMLElement | undefined;
  written: string[] = [];
  pasted: string[] = [];
  selection = "";
  selectedAll = false;
  focusCount = 0;
  disposed = false;
  lines: string[] = [];
  buffer = {
    active: {
      cursorX: 0,
      cursorY: 0,
      getLine: (y: number) => {
        const text = this.lines[y];
        return text === undefined ? undefined : { translateToString: (trimRight?: boolean) => (trimRight ? text.trimEnd() : text) };
      },
    },
  };
  addons: unknown[] = [];
  private dataHandler: ((data: string) => void) | undefined;
  private keyHandler: ((e: KeyboardEvent) => boolean) | undefined;
  private linkProvider: ILinkProvider | undefined;

  constructor(options: ITerminalOptions = {}) {
    this.options = { ...options };
    FakeTerminal.instances.push(this);
  }

  static latest(): FakeTerminal {
    const t = FakeTerminal.instances[FakeTerminal.instances.length - 1];
    if (!t) throw new Error("no emulator was created");
    return t;
  }

  loadAddon(addon: { activate(t: unknown): void }): void {
    addon.activate(this);
    this.addons.push(addon);
  }
  open(parent: HTMLElement): void {
    const root = document.createElement("div");
    root.className = "xterm";
    root.innerHTML = '<div class="xterm-screen"><div class="xterm-rows"></div></div>';
    parent.appendChild(root);
    this.element = root;
  }
  write(data: string, parsed?: () => void): void {
    this.written.push(data);
    parsed?.();
  }
  // Like the real one: line feeds are sent as carriage returns, through the data event.
  paste(data: string): void {
    this.pasted.push(data);
    this.dataHandler?.(data.replace(/\r?\n/g, "\r"));
  }
  onData(handler: (data: string) => void): IDisposable {
    this.dataHandler = handler;
    return disposable();
  }
  attachCustomKeyEventHandler(handler: (e: KeyboardEvent) => boolean): void {
    this.keyHandler = handler;
  }
  registerLinkProvider(provider: ILinkProvider): IDisposable {
    this.linkProvider = provider;
    return disposable();
  }
  hasSelection(): boolean {
    return this.selection !== "";
  }
  getSelection(): string {
    return this.selection;
  }
  selectAll(): void {
    this.selectedAll = true;
  }
  focus(): void {
    this.focusCount += 1;
  }
  dispose(): void {
    this.disposed = true;
  }

  /** The user types: what the emulator would hand to its data listeners. */
  type(data: string): void {
    this.dataHandler?.(data);
  }
  /** A key event offered to the view's key handler; true when the emulator would go on to handle it. */
  press(init: KeyboardEventInit & { type?: string }): { passed: boolean; event: KeyboardEvent } {
    const event = new KeyboardEvent(init.type ?? "keydown", { cancelable: true, ...init });
    const passed = this.keyHandler ? this.keyHandler(event) : true;
    const plain = !init.ctrlKey && !init.metaKey && !init.altKey;
    if (passed && plain && event.type === "keydown" && init.key !== undefined && init.key.length === 1) this.type(init.key);
    return { passed, event };
  }
  links(line: string): ILink[] {
    this.lines = [line];
    let found: ILink[] = [];
    this.linkProvider?.provideLinks(1, (links) => {
      found = links ?? [];
    });
    return found;
  }
}

/** The grid the next fit produces, as the host's layout would. */
export const fitTo = { cols: 100, rows: 30 };

export class FakeFitAddon {
  private term: FakeTerminal | undefined;
  activate(term: FakeTerminal): void {
    this.term = term;
  }
  fit(): void {
    if (!this.term?.element) return;
    this.term.cols = fitTo.cols;
    this.term.rows = fitTo.rows;
  }
  dispose(): void {}
}

export class FakeWebglAddon {
  static created = 0;
  constructor() {
    FakeWebglAddon.created += 1;
  }
  activate(): void {}
  onContextLoss(): IDisposable {
    return disposable();
  }
  dispose(): void {}
}
