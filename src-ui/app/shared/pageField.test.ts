import { afterEach, describe, expect, it } from "vitest";
import { isPageField } from "./pageField";

afterEach(() => {
  document.body.innerHTML = "";
});

describe("isPageField", () => {
  it.each([
    { name: "a text field", html: '<input id="x">', field: true },
    { name: "a text area", html: '<textarea id="x"></textarea>', field: true },
    { name: "an editable text", html: '<div contenteditable="true" id="x"></div>', field: true },
    { name: "an element inside an editable text", html: '<div contenteditable=""><p><b id="x">a</b></p></div>', field: true },
    { name: "plain text editing", html: '<div contenteditable="plaintext-only" id="x"></div>', field: true },
    { name: "a part of an editable text marked not editable", html: '<div contenteditable><span contenteditable="false" id="x">a</span></div>', field: false },
    { name: "the emulator's own text area", html: '<div class="xterm"><div><textarea id="x"></textarea></div></div>', field: false },
    { name: "a button", html: '<button id="x">ok</button>', field: false },
    { name: "a plain element", html: '<div tabindex="0" id="x"></div>', field: false },
  ])("$name: $field", ({ html, field }) => {
    document.body.innerHTML = html;
    expect(isPageField(document.getElementById("x"))).toBe(field);
  });

  it("nothing focused is no field", () => {
    expect(isPageField(null)).toBe(false);
  });
});
