// Tokenises the sample shader with the kelvac TextMate grammar through vscode-textmate and
// vscode-oniguruma, the libraries VS Code uses, and checks the innermost scope at each position
// of positions.txt and of every word of keywords.txt; then checks the extension's manifest and
// that its problem matcher reads kelvac's gcc-style lines and nothing else.
//
// usage: node check.js SOURCE_DIR MODULES_DIR (MODULES_DIR holds node_modules from npm ci)
'use strict';
const fs = require('fs');
const path = require('path');
const { createRequire } = require('module');

const [sourceDir, modulesDir] = process.argv.slice(2);
const load = createRequire(path.join(path.resolve(modulesDir), 'package.json'));
const vsctm = load('vscode-textmate');
const oniguruma = load('vscode-oniguruma');

const extensionDir = path.join(sourceDir, 'editors', 'vscode');
const testDir = path.join(sourceDir, 'tests', 'editors');
let failed = false;
function fail(message) {
    console.log('FAIL: ' + message);
    failed = true;
}

// Rows of a whitespace-separated table, without comments and blank lines.
function readTable(file) {
    return fs.readFileSync(file, 'utf8').split('\n')
        .filter((row) => !/^\s*(#|$)/.test(row))
        .map((row) => row.trim().split(/\s+/));
}

const scopeOf = {
    conditional: 'keyword.control.conditional.kelvac',
    repeat: 'keyword.control.loop.kelvac',
    statement: 'keyword.control.kelvac',
    type: 'storage.type.kelvac',
    modifier: 'storage.modifier.kelvac',
    shader: 'storage.type.shader.kelvac',
    constant: 'constant.language.kelvac',
    function: 'support.function.builtin.kelvac',
    variable: 'variable.language.kelvac',
};

// Each line's tokens, the rule stack carried from line to line as an editor does.
function tokenise(grammar, lines) {
    let stack = vsctm.INITIAL;
    return lines.map((line) => {
        const result = grammar.tokenizeLine(line, stack);
        stack = result.ruleStack;
        return result.tokens;
    });
}

function innermostAt(tokens, column) {
    const token = tokens.find((t) => t.startIndex <= column && column < t.endIndex);
    return token ? token.scopes[token.scopes.length - 1] : 'nothing';
}

function checkManifest(grammarFile) {
    const manifest = JSON.parse(fs.readFileSync(path.join(extensionDir, 'package.json'), 'utf8'));
    const language = manifest.contributes.languages.find((l) => l.id === 'kelvac');
    if (!language || !language.extensions.includes('.sl'))
        fail('the manifest does not give *.sl the language kelvac');
    else if (!fs.existsSync(path.join(extensionDir, language.configuration)))
        fail('the language configuration ' + language.configuration + ' is missing');
    else {
        const config = JSON.parse(fs.readFileSync(path.join(extensionDir, language.configuration), 'utf8'));
        const comments = config.comments || {};
        if (comments.lineComment !== '//' || String(comments.blockComment) !== '/*,*/')
            fail('the language configuration has the comments ' + JSON.stringify(comments));
    }
    const grammar = manifest.contributes.grammars.find((g) => g.language === 'kelvac');
    if (!grammar || path.resolve(extensionDir, grammar.path) !== path.resolve(grammarFile))
        fail('the manifest does not name syntaxes/kelvac.tmLanguage.json for kelvac');
    else if (grammar.scopeName !== JSON.parse(fs.readFileSync(grammarFile, 'utf8')).scopeName)
        fail('the manifest and the grammar name different scopes');
    return manifest;
}

// VS Code compiles a problem matcher's pattern as a JavaScript regular expression.
function checkProblemMatcher(manifest) {
    const matcher = manifest.contributes.problemMatchers.find((m) => m.name === 'kelvac');
    if (!matcher)
        return fail('the manifest has no problem matcher named kelvac');
    const pattern = matcher.pattern;
    const regexp = new RegExp(pattern.regexp);
    const read = (line) => {
        const m = regexp.exec(line);
        return m && [m[pattern.file], m[pattern.line], m[pattern.column], m[pattern.severity], m[pattern.message]];
    };
    const cases = [
        ["shiny.sl:5:5: error: parse error: unexpected identifier 'Ci', expecting ';'",
            ['shiny.sl', '5', '5', 'error', "parse error: unexpected identifier 'Ci', expecting ';'"]],
        ['/home/a b/lib.h:12:30: warning: declaration hides previous one',
            ['/home/a b/lib.h', '12', '30', 'warning', 'declaration hides previous one']],
        ['C:\\shaders\\x.sl:3:8: error: Undeclared indentifier: zz',
            ['C:\\shaders\\x.sl', '3', '8', 'error', 'Undeclared indentifier: zz']],
        ['m.sl:5:14: error: parse error: unexpected \':\'',
            ['m.sl', '5', '14', 'error', "parse error: unexpected ':'"]],
        // The source line and the caret line under a diagnostic, the driver's own errors, which
        // name no place in a file, and the default style are not problems at a position.
        ['    Ci = Cs;', null],
        ['    ^~', null],
        ["kelvac: error: Can't open input file missing.sl", null],
        ['<E>file shiny.sl: line 5: parse error', null],
    ];
    for (const [line, expected] of cases) {
        const got = read(line);
        if (JSON.stringify(got) !== JSON.stringify(expected))
            fail('the problem matcher reads ' + JSON.stringify(line) + ' as ' + JSON.stringify(got) +
                ', expected ' + JSON.stringify(expected));
    }
}

async function main() {
    const grammarFile = path.join(extensionDir, 'syntaxes', 'kelvac.tmLanguage.json');
    const wasm = fs.readFileSync(load.resolve('vscode-oniguruma/release/onig.wasm'));
    await oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));
    const registry = new vsctm.Registry({
        onigLib: Promise.resolve({
            createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
            createOnigString: (text) => new oniguruma.OnigString(text),
        }),
        loadGrammar: async (scopeName) => scopeName === 'source.kelvac'
            ? vsctm.parseRawGrammar(fs.readFileSync(grammarFile, 'utf8'), grammarFile)
            : null,
    });
    const grammar = await registry.loadGrammar('source.kelvac');
    if (!grammar)
        return fail('the grammar does not load');

    const lines = fs.readFileSync(path.join(testDir, 'sample.sl'), 'utf8').split('\n');
    const tokens = tokenise(grammar, lines);
    for (const [line, column, text, , scope] of readTable(path.join(testDir, 'positions.txt'))) {
        const index = Number(column) - 1;
        const expected = scope === '-' ? 'source.kelvac' : scope;
        if (!lines[line - 1].startsWith(text, index))
            fail(`positions.txt: '${text}' is not at ${line}:${column}`);
        const got = innermostAt(tokens[line - 1], index);
        if (got !== expected)
            fail(`at ${line}:${column} (${text}) expected ${expected}, got ${got}`);
    }

    for (const [category, ...words] of readTable(path.join(testDir, 'keywords.txt'))) {
        for (const word of words) {
            const [wordTokens] = tokenise(grammar, [word]);
            const got = wordTokens.map((t) => t.scopes[t.scopes.length - 1]).join(' ');
            if (got !== scopeOf[category])
                fail(`the word ${word} gets ${got}, expected ${scopeOf[category]}`);
        }
    }

    checkProblemMatcher(checkManifest(grammarFile));
}

main().then(() => process.exit(failed ? 1 : 0), (error) => {
    console.log('FAIL: ' + (error && error.stack || error));
    process.exit(1);
});
