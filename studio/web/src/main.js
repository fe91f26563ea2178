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
const QUICK_DIVISOR = 4;       // the quick pass has a quarter of the pixels along each side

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
  features: {},
  hasFile: false,
  name: "",             // the source's file name, as the compiler's messages give it
  baseText: "",         // the text as last loaded or saved: unsaved edits differ from it
  ignoredDisk: null,    // a text on disk the user chose not to load
  program: null,        // the last good compile: id, shader, params, variables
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

async function compile() {
  const seq = ++page.compileSeq;
  // The preview's times count from here, the end of the typing pause.
  const compileStarted = performance.now();
  setStatus("compiling", "compiling");
  let answer;
  try {
    answer = await (await api("/api/compile", { text: text() })).json();
  } catch (e) {
    setStatus("the studio does not answer: " + e, "error", true);
    return;
  }
  if (answer.cancelled || seq !== page.compileSeq) return;
  if (answer.error) {
    setStatus(answer.error, "error", true);
    return;
  }
  showDiagnostics(answer.diagnostics);
  if (!answer.program) {
    // The last good preview stays.
    setStatus("the text does not compile: the preview shows the last good compile", "error", true);
    return;
  }
  page.compiledMs = performance.now() - compileStarted;
  const before = page.program;
  page.program = answer;
  if (!before || JSON.stringify(signature(before)) !== JSON.stringify(signature(answer))) buildControls();
  buildShowMenu();
  render(compileStarted);
}

// Controls are rebuilt only when the parameters change, so that a value set by hand survives an edit
// of the body.
function signature(program) {
  return program.params.map((p) => [p.name, p.type, p.dim, p.text]);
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
      picker.addEventListener("input", () => {
        const v = picker.value;
        const channels = [1, 3, 5].map((i) => formatNumber(parseInt(v.substr(i, 2), 16) / 255));
        set(channels.join(","));
      });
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

function settings(width, height) {
  const request = {
    program: page.program.program,
    width,
    height,
    scene: $("scene").value,
    params: page.paramValues,
  };
  if (page.features.aa) request.aa = Number($("aa").value);
  if (page.features.time) request.time = Number($("time").value);
  if (page.features.camera) {
    request.orbit = page.orbit;
    request.distance = page.distance;
    request.up = $("up").value;
  }
  if (page.features.show && $("show").value) request.show = $("show").value;
  return request;
}

// One pass: the image's bytes, or null when a newer render took its place.
async function renderPass(seq, width, height) {
  const response = await api("/api/render", settings(width, height));
  if (seq !== page.renderSeq) return null;
  if (response.status === 204) return null;
  if (!response.ok) {
    const answer = await response.json().catch(() => ({ error: response.statusText }));
    setStatus(answer.error || response.statusText, "error", true);
    return null;
  }
  const bytes = new Uint8Array(await response.arrayBuffer());
  if (seq !== page.renderSeq) return null;
  return {
    width: Number(response.headers.get("X-Image-Width")),
    height: Number(response.headers.get("X-Image-Height")),
    faults: Number(response.headers.get("X-Faults")),
    firstFault: response.headers.get("X-First-Fault"),
    range: response.headers.get("X-Show-Range"),
    bytes,
  };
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

// Renders the last good compile; STARTED is when the edit that asked for it was compiled, for the
// times the page keeps in page.timing (the benchmark reads them).
async function render(started) {
  if (!page.program) return;
  if (typeof started !== "number") started = performance.now();
  const seq = ++page.renderSeq;
  const side = Number($("size").value);
  const canvas = $("preview");
  setStatus("rendering", "rendering");
  const quickSide = Math.max(8, Math.round(side / QUICK_DIVISOR));
  const quick = await renderPass(seq, quickSide, quickSide);
  if (!quick) return;
  // The quick pass is drawn enlarged until the full image replaces it.
  const small = document.createElement("canvas");
  small.width = quick.width;
  small.height = quick.height;
  small.getContext("2d").putImageData(toImageData(quick), 0, 0);
  canvas.width = side;
  canvas.height = side;
  const context = canvas.getContext("2d");
  context.imageSmoothingEnabled = false;
  context.drawImage(small, 0, 0, side, side);
  const quickMs = performance.now() - started;
  const full = await renderPass(seq, side, side);
  if (!full) return;
  context.putImageData(toImageData(full), 0, 0);
  const fullMs = performance.now() - started;
  page.timing = { compile: page.compiledMs, quick: quickMs, full: fullMs };
  page.fullRenders++;
  canvas.dataset.renders = page.fullRenders;
  const ms = Math.round(fullMs);
  const range = full.range ? `, ${$("show").value} from ${full.range.replace(":", " to ")}` : "";
  if (full.faults > 0)
    setStatus(`run-time fault at ${full.faults} pixel${full.faults === 1 ? "" : "s"} (magenta), first at ${full.firstFault}`, "done", true);
  else setStatus(`${page.program.shader}: ${side} x ${side} in ${ms} ms${range}`, "done");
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
    if (drag.moved && page.features.camera) {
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
    if (!page.features.camera) return;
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
    showDiagnostics([{ file: fault[1], line: Number(fault[2]), column: Number(fault[3]), severity: "run-time fault",
                       message: fault[4] }]);
}

function setupBar(state) {
  const why = "this build's renderer does not take this setting yet";
  const needs = { aa: ["aa"], time: ["time", "play"], show: ["show"], camera: ["up"] };
  for (const [feature, ids] of Object.entries(needs))
    for (const id of ids)
      if (!state.features[feature]) {
        $(id).disabled = true;
        $(id).title = why;
      }
  if (!state.features.camera) $("preview").title = "orbit and zoom: " + why;
  for (const id of ["scene", "up", "size", "aa", "show"]) $(id).addEventListener("change", render);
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
  page.features = state.features;
  page.hasFile = state.file !== null;
  page.baseText = state.text;
  page.name = state.name;
  document.title = `${state.name} - kelvac studio`;
  $("title").textContent = state.file || state.name;
  setupBar(state);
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
