// The studio's page: the editor, the compiler's messages, the preview and the parameter controls.
// Every request carries the token in a header; the address bar loses it as soon as it is read.
import { EditorState, StateEffect, StateField, RangeSetBuilder } from "@codemirror/state";
import { EditorView, Decoration, keymap, lineNumbers, highlightActiveLine, drawSelection } from "@codemirror/view";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { bracketMatching, syntaxHighlighting, defaultHighlightStyle, indentOnInput } from "@codemirror/language";
import { shadingLanguage, categoryOf } from "./language.js";

const COMPILE_DELAY_MS = 250;  // typing pauses this long before a compile starts
const PARAM_DELAY_MS = 30;     // a control's change renders after this pause
const DISK_POLL_MS = 1000;     // how often the start-up file is checked for changes on disk

const $ = (id) => document.getElementById(id);

// The token: from the address the studio printed, then kept for this tab only.
const query = new URLSearchParams(location.search);
if (query.has("token")) {
  sessionStorage.setItem("kelvac-studio-token", query.get("token"));
  window.history.replaceState(null, "", location.pathname);
}
const token = sessionStorage.getItem("kelvac-studio-token") || "";

async function api(path, body) {
  const init = { method: body === undefined ? "GET" : "POST", headers: { "X-Studio-Token": token } };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  return fetch(path, init);
}

const page = {
  hasFile: false,
  name: "",             // the source's file name, as the compiler's messages give it
  baseText: "",         // the text as last loaded or saved: unsaved edits differ from it
  ignoredDisk: null,    // a text on disk the user chose not to load
  program: null,        // the last good compile: id, shader, params, variables, signature
  compileDiagnostics: [],  // the last compile's messages, shown with the preview's fault
  paramValues: {},      // NAME -> VALUE text set by the controls
  compileSeq: 0,
  renderSeq: 0,
  fullRenders: 0,       // full images drawn, for whoever waits on the page
  orbit: [0, 30],
  distance: 3.5,
  playing: null,
};

function setStatus(text, state, fault) {
  const status = $("status");
  status.textContent = text;
  status.dataset.state = state;
  status.classList.toggle("fault", !!fault);
}

// Error lines in the editor.
const setErrorLines = StateEffect.define();
const errorLines = StateField.define({
  create: () => Decoration.none,
  update(value, tr) {
    value = value.map(tr.changes);
    for (const effect of tr.effects) if (effect.is(setErrorLines)) value = effect.value;
    return value;
  },
  provide: (field) => EditorView.decorations.from(field),
});

// The editor lives in a shadow root: there CodeMirror's styles go into a constructed style sheet,
// which the page's policy allows, rather than into a <style> element, which it refuses.
const editorRoot = $("editor").attachShadow({ mode: "open" });
const editorParent = document.createElement("div");
editorRoot.append(editorParent);
const theme = EditorView.theme({
  "&": { background: "#fff", border: "1px solid #bbb", height: "70vh" },
  ".cm-scroller": { fontFamily: "ui-monospace, monospace", fontSize: "13px" },
  ".cm-error-line": { background: "#fde3e3" },
});

let compileTimer = null;
const view = new EditorView({
  root: editorRoot,
  parent: editorParent,
  state: EditorState.create({
    doc: "",
    extensions: [
      lineNumbers(),
      highlightActiveLine(),
      drawSelection(),
      history(),
      indentOnInput(),
      bracketMatching(),
      shadingLanguage,
      syntaxHighlighting(defaultHighlightStyle),
      errorLines,
      theme,
      keymap.of([
        { key: "Mod-s", preventDefault: true, run: () => (page.hasFile && save(false), true) },
        ...defaultKeymap,
        ...historyKeymap,
        indentWithTab,
      ]),
      EditorView.updateListener.of((update) => {
        if (!update.docChanged) return;
        updateTitle();
        clearTimeout(compileTimer);
        compileTimer = setTimeout(compile, COMPILE_DELAY_MS);
      }),
    ],
  }),
});

function text() {
  return view.state.doc.toString();
}

function setText(value) {
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: value } });
}

function dirty() {
  return page.hasFile && text() !== page.baseText;
}

function updateTitle() {
  $("save").textContent = dirty() ? "Save *" : "Save";
}

function showDiagnostics(list) {
  const ul = $("diagnostics");
  ul.replaceChildren();
  const builder = new RangeSetBuilder();
  const lines = [];
  for (const d of list) {
    const li = document.createElement("li");
    const place = d.line > 0 ? `${d.file ? d.file + ":" : ""}${d.line}:${d.column}: ` : "";
    li.textContent = `${place}${d.severity}: ${d.message}`;
    li.className = d.severity;
    li.dataset.line = d.line;
    li.dataset.column = d.column;
    if (d.line > 0)
      li.addEventListener("click", () => {
        const line = view.state.doc.line(Math.min(d.line, view.state.doc.lines));
        view.dispatch({ selection: { anchor: Math.min(line.from + Math.max(d.column - 1, 0), line.to) }, scrollIntoView: true });
        view.focus();
      });
    ul.appendChild(li);
    if (d.line > 0 && d.line <= view.state.doc.lines && d.severity !== "warning" && !lines.includes(d.line))
      lines.push(d.line);
  }
  lines.sort((a, b) => a - b);
  for (const n of lines) {
    const line = view.state.doc.line(n);
    builder.add(line.from, line.from, Decoration.line({ class: "cm-error-line" }));
  }
  view.dispatch({ effects: setErrorLines.of(builder.finish()) });
}

// Reads a streamed answer part by part: each a line of JSON, then as many raw bytes as its
// "bytes" says (an image's pixels).
async function* parts(response) {
  const reader = response.body.getReader();
  let buffer = new Uint8Array(0);
  const more = async () => {
    const { done, value } = await reader.read();
    if (done) return false;
    const joined = new Uint8Array(buffer.length + value.length);
    joined.set(buffer);
    joined.set(value, buffer.length);
    buffer = joined;
    return true;
  };
  try {
    for (;;) {
      let end;
      while ((end = buffer.indexOf(10)) < 0) if (!(await more())) return;
      const part = JSON.parse(new TextDecoder().decode(buffer.subarray(0, end)));
      while (buffer.length < end + 1 + part.bytes) if (!(await more())) return;
      part.data = buffer.subarray(end + 1, end + 1 + part.bytes);
      buffer = buffer.slice(end + 1 + part.bytes);
      yield part;
    }
  } finally {
    // A reader that stops early (a newer compile or render took over) lets the rest go.
    reader.cancel().catch(() => {});
  }
}

// Compiles the text; a good compile's answer brings its preview too, the quick pass and then
// the full image, with the settings of the bar and the controls.
async function compile() {
  const seq = ++page.compileSeq;
  // The preview's times count from here, the end of the typing pause.
  const started = performance.now();
  setStatus("compiling", "compiling");
  const side = Number($("size").value);
  const request = { text: text(), render: { ...settings(side, side), params_for: page.program ? page.program.signature : "" } };
  delete request.render.program;
  // The render this compile's images take the place of; one started later (a control moved
  // meanwhile) keeps its place.
  const before = page.renderSeq;
  let renderSeq = -1;
  try {
    const response = await api("/api/compile", request);
    if (!response.ok) {
      const answer = await response.json().catch(() => ({ error: response.statusText }));
      setStatus(answer.error, "error", true);
      return;
    }
    for await (const part of parts(response)) {
      if (seq !== page.compileSeq) return;
      if (part.part !== "compile") {
        drawPart(part, renderSeq, side, started);
        continue;
      }
      page.compileDiagnostics = part.diagnostics;
      showDiagnostics(part.diagnostics);
      if (!part.program) {
        // The last good preview stays.
        setStatus("the text does not compile: the preview shows the last good compile", "error", true);
        return;
      }
      page.compiledMs = performance.now() - started;
      const last = page.program;
      page.program = part;
      // Controls are rebuilt only when the parameters change, so that a value set by hand
      // survives an edit of the body.
      if (!last || last.signature !== part.signature) buildControls();
      buildShowMenu();
      if (part.render_error) setStatus(part.render_error, "error", true);
      // A control moved during the compile: this answer's images have the older settings, so
      // the new program is rendered again with the current ones.
      if (before !== page.renderSeq) render();
      else renderSeq = ++page.renderSeq;
    }
  } catch (e) {
    setStatus("the studio does not answer: " + e, "error", true);
  }
}

function formatNumber(x) {
  return String(Math.round(x * 1e6) / 1e6);
}

function buildControls() {
  const box = $("params");
  box.replaceChildren();
  page.paramValues = {};
  for (const p of page.program.params) {
    const label = document.createElement("label");
    label.textContent = `${p.type} ${p.name}${p.dim > 1 ? `[${p.dim}]` : ""}`;
    const cell = document.createElement("div");
    cell.dataset.param = p.name;
    const set = (value) => {
      page.paramValues[p.name] = value;
      scheduleParamRender();
    };
    if (p.dim > 1 || p.value === undefined) {
      cell.className = "array";
      cell.textContent = p.text !== undefined ? p.text : "(no default)";
    } else if (p.type === "float") {
      const d = p.value[0];
      const span = Math.max(1, Math.abs(d));
      const slider = document.createElement("input");
      slider.type = "range";
      slider.min = d - span;
      slider.max = d + span;
      slider.step = "any";
      slider.value = d;
      const number = document.createElement("input");
      number.type = "number";
      number.step = "any";
      number.value = formatNumber(d);
      slider.addEventListener("input", () => {
        number.value = formatNumber(Number(slider.value));
        set(number.value);
      });
      number.addEventListener("change", () => {
        const x = Number(number.value);
        if (!Number.isFinite(x)) return;
        // A value beyond the slider's range moves the range.
        if (x < Number(slider.min) || x > Number(slider.max)) {
          const s = Math.max(1, Math.abs(x));
          slider.min = x - s;
          slider.max = x + s;
        }
        slider.value = x;
        set(String(x));
      });
      cell.append(slider, number);
    } else if (p.type === "color") {
      const picker = document.createElement("input");
      picker.type = "color";
      const hex = (c) => Math.round(Math.min(Math.max(c, 0), 1) * 255).toString(16).padStart(2, "0");
      picker.value = "#" + p.value.map(hex).join("");
      picker.addEventListener("input", () => set(hexColour(picker.value)));
      cell.append(picker);
    } else if (p.type === "string") {
      const field = document.createElement("input");
      field.type = "text";
      field.value = p.value;
      field.addEventListener("change", () => set(field.value));
      cell.append(field);
    } else {
      const fields = p.value.map((c) => {
        const field = document.createElement("input");
        field.type = "number";
        field.step = "any";
        field.value = formatNumber(c);
        return field;
      });
      for (const field of fields) {
        field.addEventListener("change", () => set(fields.map((f) => Number(f.value) || 0).join(",")));
        cell.append(field);
      }
    }
    box.append(label, cell);
  }
}

function buildShowMenu() {
  const menu = $("show");
  const chosen = menu.value;
  menu.replaceChildren(new Option("Ci", ""));
  for (const name of page.program.variables) menu.append(new Option(name, name));
  menu.value = page.program.variables.includes(chosen) ? chosen : "";
}

let paramTimer = null;
function scheduleParamRender() {
  clearTimeout(paramTimer);
  paramTimer = setTimeout(render, PARAM_DELAY_MS);
}

// "#rrggbb" as the machine reads a colour: "R,G,B" from 0 to 1.
function hexColour(hex) {
  return [1, 3, 5].map((i) => formatNumber(parseInt(hex.substr(i, 2), 16) / 255)).join(",");
}

function settings(width, height) {
  const request = {
    program: page.program ? page.program.program : 0,
    width,
    height,
    scene: $("scene").value,
    params: page.paramValues,
    aa: Number($("aa").value),
    time: Number($("time").value),
    orbit: page.orbit,
    distance: page.distance,
    up: $("up").value,
    background: $("background").value,
  };
  // The built-in Cs, from the bar's colour (white, its own default, sets nothing).
  const cs = $("cs").value;
  if (cs !== "#ffffff") request.set = { Cs: hexColour(cs) };
  if ($("show").value) request.show = $("show").value;
  return request;
}

function toImageData(image) {
  const data = new ImageData(image.width, image.height);
  for (let i = 0, j = 0; i < image.bytes.length; i += 3, j += 4) {
    data.data[j] = image.bytes[i];
    data.data[j + 1] = image.bytes[i + 1];
    data.data[j + 2] = image.bytes[i + 2];
    data.data[j + 3] = 255;
  }
  return data;
}

// One part of a render's answer for the render numbered SEQ of SIDE x SIDE pixels, asked for at
// STARTED: the quick pass drawn enlarged until the full image replaces it. A newer render's
// parts are drawn instead. The times go into page.timing (the benchmark reads them).
function drawPart(part, seq, side, started) {
  if (seq !== page.renderSeq || part.part === "cancelled") return;
  if (part.part === "error") {
    setStatus(part.error, "error", true);
    return;
  }
  const image = toImageData({ width: part.width, height: part.height, bytes: part.data });
  const canvas = $("preview");
  if (canvas.width !== side || canvas.height !== side) {
    canvas.width = side;
    canvas.height = side;
  }
  const context = canvas.getContext("2d");
  if (part.pass === "quick") {
    const small = document.createElement("canvas");
    small.width = part.width;
    small.height = part.height;
    small.getContext("2d").putImageData(image, 0, 0);
    context.imageSmoothingEnabled = false;
    context.drawImage(small, 0, 0, side, side);
    page.quickMs = performance.now() - started;
    return;
  }
  context.putImageData(image, 0, 0);
  const fullMs = performance.now() - started;
  page.timing = { compile: page.compiledMs, quick: page.quickMs, full: fullMs };
  page.fullRenders++;
  canvas.dataset.renders = page.fullRenders;
  const shown = $("show").value;
  const short = (x) => Number(x.toPrecision(6));
  const range = part.range ? `, ${shown} from ${short(part.range[0])} to ${short(part.range[1])}` : "";
  // A run-time fault is marked at its source line when the compile's line table has it.
  const fault = part.fault;
  const list = [...page.compileDiagnostics];
  if (fault && fault.line)
    list.push({ file: fault.file, line: fault.line, column: fault.column, severity: "run-time fault",
                message: `${fault.message} (first at pixel ${fault.x}, ${fault.y})` });
  showDiagnostics(list);
  if (part.faults > 0) {
    const where = fault.line ? `${fault.file}:${fault.line}:${fault.column}: ${fault.message}` : fault.first;
    setStatus(`run-time fault at ${part.faults} pixel${part.faults === 1 ? "" : "s"} (magenta), first at ${where}`, "done", true);
  } else {
    setStatus(`${page.program.shader}: ${side} x ${side} in ${Math.round(fullMs)} ms${range}`, "done");
  }
}

// Renders the last good compile again (a control or a setting changed): the quick pass, then
// the full image, in one answer.
async function render() {
  if (!page.program) return;
  const started = performance.now();
  const seq = ++page.renderSeq;
  const side = Number($("size").value);
  setStatus("rendering", "rendering");
  try {
    const response = await api("/api/render", { ...settings(side, side), quick: true });
    if (!response.ok) {
      const answer = await response.json().catch(() => ({ error: response.statusText }));
      if (seq === page.renderSeq) setStatus(answer.error || response.statusText, "error", true);
      return;
    }
    for await (const part of parts(response)) drawPart(part, seq, side, started);
  } catch (e) {
    setStatus("the studio does not answer: " + e, "error", true);
  }
}

// Drag to orbit, wheel to zoom, a click to read a pixel.
function setupPreview() {
  const canvas = $("preview");
  let drag = null;
  canvas.addEventListener("pointerdown", (e) => {
    drag = { x: e.clientX, y: e.clientY, moved: false, orbit: [...page.orbit] };
    canvas.setPointerCapture(e.pointerId);
  });
  canvas.addEventListener("pointermove", (e) => {
    if (!drag) return;
    const dx = e.clientX - drag.x, dy = e.clientY - drag.y;
    if (Math.abs(dx) + Math.abs(dy) > 3) drag.moved = true;
    if (drag.moved) {
      page.orbit = [drag.orbit[0] - dx * 0.5, Math.max(-89, Math.min(89, drag.orbit[1] + dy * 0.5))];
      scheduleParamRender();
    }
  });
  canvas.addEventListener("pointerup", (e) => {
    const wasClick = drag && !drag.moved;
    drag = null;
    if (wasClick) readPixel(e);
  });
  canvas.addEventListener("wheel", (e) => {
    e.preventDefault();
    page.distance = Math.max(1.2, Math.min(20, page.distance * Math.exp(e.deltaY * 0.001)));
    scheduleParamRender();
  }, { passive: false });
}

async function readPixel(e) {
  if (!page.program) return;
  const canvas = $("preview");
  const box = canvas.getBoundingClientRect();
  const x = Math.floor(((e.clientX - box.left) / box.width) * canvas.width);
  const y = Math.floor(((e.clientY - box.top) / box.height) * canvas.height);
  const request = settings(canvas.width, canvas.height);
  request.x = x;
  request.y = y;
  const response = await api("/api/pixel", request);
  const answer = await response.json().catch(() => ({ error: response.statusText }));
  const out = $("pixel");
  out.dataset.x = x;
  out.dataset.y = y;
  if (answer.error) {
    // Without the machine's values, at least the colour drawn there.
    const [r, g, b] = canvas.getContext("2d").getImageData(x, y, 1, 1).data;
    out.textContent = `pixel ${x}, ${y}: (${r}, ${g}, ${b}) as drawn; ${answer.error}`;
    return;
  }
  out.textContent = answer.output;
  // A run-time fault with its place (from the compile's line table) is marked in the text too.
  const fault = answer.output.match(/^([^\n]*?):(\d+):(\d+): run-time fault: ([^\n]*)/m);
  if (fault && fault[1].split("/").pop() === page.name)
    showDiagnostics([...page.compileDiagnostics, { file: fault[1], line: Number(fault[2]), column: Number(fault[3]),
                                                   severity: "run-time fault", message: fault[4] }]);
}

function setupBar() {
  for (const id of ["scene", "up", "size", "aa", "background", "show"]) $(id).addEventListener("change", render);
  $("cs").addEventListener("input", scheduleParamRender);
  $("time").addEventListener("input", () => {
    $("time-value").textContent = $("time").value;
    scheduleParamRender();
  });
  $("play").addEventListener("click", () => {
    if (page.playing) {
      clearInterval(page.playing);
      page.playing = null;
      $("play").textContent = "Play";
      return;
    }
    $("play").textContent = "Pause";
    page.playing = setInterval(() => {
      const slider = $("time");
      let t = Number(slider.value) + 0.1;
      if (t > Number(slider.max)) t = 0;
      slider.value = t;
      $("time-value").textContent = slider.value;
      render();
    }, 100);
  });
}

async function save(force) {
  const current = text();
  const response = await api("/api/save", { text: current, force });
  const answer = await response.json();
  if (answer.changed) {
    if (confirm(`${answer.error}. Overwrite it with the text here?`)) return save(true);
    return;
  }
  if (!response.ok) {
    setStatus(answer.error, "error", true);
    return;
  }
  page.baseText = current;
  page.ignoredDisk = null;
  updateTitle();
  setStatus(`saved ${answer.saved}`, "saved");
}

async function watchDisk() {
  try {
    const answer = await (await api("/api/disk")).json();
    if (answer.changed && answer.text !== page.ignoredDisk) {
      if (!dirty() || confirm("The file changed on disk. Load it and lose the edits here?")) {
        const taken = await (await api("/api/reload", {})).json();
        const disk = taken.changed ? taken.text : answer.text;
        page.baseText = disk;
        page.ignoredDisk = null;
        setText(disk);
      } else {
        page.ignoredDisk = answer.text;
      }
    }
  } catch (e) {
    setStatus("the studio does not answer: " + e, "error", true);
  } finally {
    setTimeout(watchDisk, DISK_POLL_MS);
  }
}

async function start() {
  const response = await api("/api/state");
  if (!response.ok) {
    setStatus("the studio refused the page: open the address it printed, with its token", "error", true);
    return;
  }
  const state = await response.json();
  page.hasFile = state.file !== null;
  page.baseText = state.text;
  page.name = state.name;
  document.title = `${state.name} - kelvac studio`;
  $("title").textContent = state.file || state.name;
  setupBar();
  setupPreview();
  if (page.hasFile) {
    $("save").hidden = false;
    $("save").addEventListener("click", () => save(false));
    setTimeout(watchDisk, DISK_POLL_MS);
    window.addEventListener("beforeunload", (e) => {
      if (dirty()) e.preventDefault();
    });
  } else {
    const menu = $("example");
    for (const name of state.examples) menu.append(new Option(name, name));
    menu.value = state.name;
    menu.hidden = false;
    menu.addEventListener("change", async () => {
      const answer = await (await api("/api/example", { name: menu.value })).json();
      if (answer.text !== undefined) {
        page.name = answer.name;
        document.title = `${answer.name} - kelvac studio`;
        $("title").textContent = answer.name;
        setText(answer.text);
      }
    });
  }
  setText(state.text);
}

window.studio = { view, page, categoryOf };
start();
