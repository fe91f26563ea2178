// Writes the editor mode's word lists from tests/editors/keywords.txt, the table every editor
// file follows and keywords.sh checks against the compiler.
// usage: node gen-keywords.js KEYWORDS.txt OUT.js
const fs = require("fs");
const [table, out] = process.argv.slice(2);
const words = {};
for (const line of fs.readFileSync(table, "utf8").split("\n")) {
  const fields = line.trim().split(/\s+/);
  if (line.startsWith("#") || fields.length < 2) continue;
  words[fields[0]] = (words[fields[0]] || []).concat(fields.slice(1));
}
fs.writeFileSync(out, "// Generated from keywords.txt; not edited.\nexport const words = " +
  JSON.stringify(words, null, 1) + ";\n");
