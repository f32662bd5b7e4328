// The text of a rename field and the name a commit gives. A one-line field cannot hold a line break (it drops it
// from its value) and draws other control characters as nothing, so the field shows each of them as its picture
// (U+2400 and on: "␊" for a line feed). What the user did not change comes back from the name itself, character for
// character, and only the stretch the user edited is taken from the field: a picture typed there stays a picture.

const CONTROL = /[\u0000-\u001f\u007f]/g;

function pictureOf(control: string): string {
  const code = control.charCodeAt(0);
  return String.fromCharCode(code === 0x7f ? 0x2421 : 0x2400 + code);
}

/** The name as its rename field shows it: one character in the field for each of the name's. */
export function fieldText(name: string): string {
  return name.replace(CONTROL, pictureOf);
}

const LEADING_SPACE = /^\s+/;
const TRAILING_SPACE = /\s+$/;

/**
 * The name a rename field's text stands for. The longest start and end the text shares with what the field showed
 * are the name's own; between them lies what the user typed, without the white space it begins or ends the name
 * with.
 */
export function renamedName(name: string, text: string): string {
  const shown = fieldText(name);
  let start = 0;
  const most = Math.min(shown.length, text.length);
  while (start < most && shown[start] === text[start]) start++;
  let end = 0;
  while (end < most - start && shown[shown.length - 1 - end] === text[text.length - 1 - end]) end++;
  let typed = text.slice(start, text.length - end);
  if (start === 0) typed = typed.replace(LEADING_SPACE, "");
  if (end === 0) typed = typed.replace(TRAILING_SPACE, "");
  return name.slice(0, start) + typed + name.slice(name.length - end);
}
