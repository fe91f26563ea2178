// The shading language for CodeMirror: a stream tokenizer whose word lists come from
// keywords.txt (keywords.js is generated from it at build time).
import { StreamLanguage } from "@codemirror/language";
import { words } from "./keywords.js";

// How each category of keywords.txt is highlighted.
const styles = {
  conditional: "keyword",
  repeat: "keyword",
  statement: "keyword",
  type: "typeName",
  modifier: "modifier",
  shader: "keyword",
  constant: "atom",
  function: "variableName.standard",
  variable: "variableName.special",
};

export const categoryOf = new Map();
for (const [category, list] of Object.entries(words))
  for (const word of list) categoryOf.set(word, category);

function inComment(stream, state) {
  while (!stream.eol()) {
    if (stream.match("*/")) {
      state.comment = false;
      return "comment";
    }
    stream.next();
  }
  return "comment";
}

export const shadingLanguage = StreamLanguage.define({
  name: "kelvac",
  startState: () => ({ comment: false }),
  token(stream, state) {
    if (state.comment) return inComment(stream, state);
    if (stream.sol() && stream.match(/^\s*#/)) {
      stream.skipToEnd();
      return "meta";
    }
    if (stream.eatSpace()) return null;
    if (stream.match("/*")) {
      state.comment = true;
      return inComment(stream, state);
    }
    if (stream.match("//")) {
      stream.skipToEnd();
      return "comment";
    }
    if (stream.match(/^"(?:[^"\\]|\\.)*"?/)) return "string";
    if (stream.match(/^(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/)) return "number";
    if (stream.match(/^[A-Za-z_][A-Za-z0-9_]*/)) {
      const category = categoryOf.get(stream.current());
      return category ? styles[category] : "variableName";
    }
    if (stream.match(/^[()[\]{}]/)) return "bracket";
    stream.next();
    return "operator";
  },
  languageData: { commentTokens: { line: "//", block: { open: "/*", close: "*/" } } },
});
