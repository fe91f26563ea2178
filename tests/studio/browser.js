// The studio's page in a real browser: the system's chromium, headless, driven by puppeteer-core.
// Starts kelvac-studio on a shader file of its own, then checks what a user sees and what the
// server refuses.
//
// usage: node browser.js SOURCE_DIR BUILD_DIR WORK_DIR MODULES_DIR CHROMIUM
const { spawn, execFileSync } = require("child_process");
const fs = require("fs");
const http = require("http");
const path = require("path");

const [source, build, work, modules, chromium] = process.argv.slice(2);
const puppeteer = require(path.join(modules, "node_modules", "puppeteer-core"));

let failures = 0;
function check(ok, what) {
  if (!ok) {
    failures++;
    console.log("FAIL: " + what);
  }
}

// The start-up file. Every pixel that hits the sphere is Ci = tint = 0.5 (opaque), whose 8-bit
// sRGB value is 255 x (1.055 x 0.5^(1/2.4) - 0.055) = 187.5, written 188.
const shader = "surface flat(color tint = 0.5)\n{\n    Ci = tint;\n    Oi = 1;\n}\n";
const shaderFile = path.join(work, "flat.sl");
fs.writeFileSync(shaderFile, shader);

function startStudio(file) {
  return new Promise((resolve, reject) => {
    const child = spawn(path.join(build, "kelvac-studio"), [...(file ? [file] : []), "--no-browser"], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const line = out.match(/^(http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+))\n/);
      if (line) resolve({ child, url: line[1], port: Number(line[2]), token: line[3] });
    });
    child.on("exit", (code) => reject(new Error("kelvac-studio ended with status " + code)));
  });
}

// A raw request, so that Host and Origin can be anything.
function request(port, { method = "GET", path: where = "/api/state", headers = {}, body = null }) {
  return new Promise((resolve, reject) => {
    // A fresh connection for each: a refused body is never read, and would spoil the next request.
    if (body !== null && !headers["Transfer-Encoding"]) headers = { "Content-Length": Buffer.byteLength(body), ...headers };
    const req = http.request({ host: "127.0.0.1", port, method, path: where, headers, agent: false }, (res) => {
      let data = "";
      res.on("data", (c) => (data += c));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on("error", reject);
    if (body !== null) req.write(body);
    req.end();
  });
}

async function checkRefusals(studio) {
  const host = `127.0.0.1:${studio.port}`;
  const token = { "X-Studio-Token": studio.token };
  const other = "0".repeat(studio.token.length);
  const cases = [
    // what, request, status
    ["the token", { headers: { Host: host, ...token } }, 200],
    ["localhost", { headers: { Host: `localhost:${studio.port}`, ...token } }, 200],
    ["its own origin", { headers: { Host: host, Origin: `http://${host}`, ...token } }, 200],
    ["no token", { headers: { Host: host } }, 401],
    ["a wrong token", { headers: { Host: host, "X-Studio-Token": other } }, 401],
    ["a token cut short", { headers: { Host: host, "X-Studio-Token": studio.token.slice(0, -1) } }, 401],
    ["the token as a cookie only", { headers: { Host: host, Cookie: `token=${studio.token}` } }, 401],
    ["the token in the query only", { path: `/api/state?token=${studio.token}`, headers: { Host: host } }, 401],
    ["another host", { headers: { Host: `attacker.example:${studio.port}`, ...token } }, 421],
    ["another port in Host", { headers: { Host: `127.0.0.1:${studio.port + 1}`, ...token } }, 421],
    ["the page for another host", { path: "/", headers: { Host: `attacker.example:${studio.port}` } }, 421],
    ["another origin", { headers: { Host: host, Origin: "http://attacker.example", ...token } }, 403],
    ["another local port's origin", { headers: { Host: host, Origin: `http://127.0.0.1:${studio.port + 1}`, ...token } }, 403],
    ["a null origin", { headers: { Host: host, Origin: "null", ...token } }, 403],
    ["OPTIONS", { method: "OPTIONS", headers: { Host: host, Origin: "http://attacker.example" } }, 403],
    ["OPTIONS from its own page", { method: "OPTIONS", headers: { Host: host, ...token } }, 405],
    // Refused on its stated length, before the body is read: only its start is sent.
    ["a body over the limit", { method: "POST", path: "/api/compile", headers: { Host: host, ...token, "Content-Length": (1 << 20) + 1 },
                                body: "{\"text\": \"" }, 413],
    ["a body of no length", { method: "POST", path: "/api/compile", headers: { Host: host, ...token, "Transfer-Encoding": "chunked" },
                              body: "{}" }, 411],
    ["an image over the limit", { method: "POST", path: "/api/render", headers: { Host: host, ...token },
                                  body: JSON.stringify({ program: 1, width: 4096, height: 4096 }) }, 413],
    ["an example while a file is open", { method: "POST", path: "/api/example", headers: { Host: host, ...token },
                           body: JSON.stringify({ name: "../flat.sl" }) }, 400],
  ];
  for (const [what, req, status] of cases) {
    const res = await request(studio.port, req);
    check(res.status === status, `${what}: status ${res.status}, expected ${status}`);
    check(!Object.keys(res.headers).some((h) => h.startsWith("access-control-")), `${what}: a CORS header`);
  }
  const page = await request(studio.port, { path: "/", headers: { Host: host } });
  check(page.headers["content-security-policy"] === "default-src 'self'; frame-ancestors 'none'",
        "the page's Content-Security-Policy: " + page.headers["content-security-policy"]);
  check(page.headers["referrer-policy"] === "no-referrer", "the page's Referrer-Policy");
}

// The pixels of a PNG, decoded by the browser on a page of its own without colour management.
async function pngPixels(browser, file) {
  const page = await browser.newPage();
  const data = fs.readFileSync(file).toString("base64");
  const pixels = await page.evaluate(async (data) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }),
                                           { colorSpaceConversion: "none", premultiplyAlpha: "none" });
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d");
    context.drawImage(bitmap, 0, 0);
    return Array.from(context.getImageData(0, 0, bitmap.width, bitmap.height).data);
  }, data);
  await page.close();
  return pixels;
}

async function canvasPixels(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById("preview");
    return Array.from(canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data);
  });
}

async function rendersDone(page) {
  return page.evaluate(() => Number(document.getElementById("preview").dataset.renders || 0));
}

// Waits for a full image after the given count.
async function waitForRender(page, after) {
  await page.waitForFunction((n) => Number(document.getElementById("preview").dataset.renders || 0) > n,
                             { timeout: 20000 }, after);
}

// kvorender's image of the editor's text with the same settings.
function kvorender(text, name, params, options = []) {
  const source = path.join(work, name + ".sl");
  fs.writeFileSync(source, text);
  execFileSync(path.join(build, "kelvac"), ["-o" + path.join(work, name + ".kvo"), source], { stdio: "pipe" });
  const args = [path.join(work, name + ".kvo"), "-o", path.join(work, name + ".png"), "--size", "256x256"];
  for (const p of params) args.push("--param", p);
  args.push(...options);
  execFileSync(path.join(build, "kvorender"), args, { stdio: "pipe" });
  return path.join(work, name + ".png");
}

function samePixels(a, b) {
  if (a.length !== b.length) return `${a.length} bytes against ${b.length}`;
  for (let i = 0; i < a.length; i++)
    if (a[i] !== b[i]) return `pixel ${Math.floor(i / 4)} channel ${i % 4}: ${a[i]} against ${b[i]}`;
  return "";
}

// Sets an input (a slider, a colour picker) as a user's drag or choice would, with its input event.
async function setInput(page, selector, value) {
  await page.$eval(selector, (input, value) => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  }, value);
}

// Waits until the renders a burst of events asked for are done.
async function settle(page) {
  await new Promise((resolve) => setTimeout(resolve, 300));
  await page.waitForFunction(() => document.getElementById("status").dataset.state === "done", { timeout: 20000 });
}

// Replaces line N of the editor by typing, as a user would after selecting it.
async function retypeLine(page, n, text) {
  await page.evaluate((n) => {
    const view = window.studio.view;
    const line = view.state.doc.line(n);
    view.focus();
    view.dispatch({ selection: { anchor: line.from, head: line.to } });
  }, n);
  await page.keyboard.type(text);
}

// kvorun --pixel X,Y run by hand on TEXT compiled with its line table, in a folder of its own
// beside the source as NAME, with the given options.
function kvorunPixel(text, name, x, y, options = []) {
  const folder = fs.mkdtempSync(path.join(work, "kvorun-"));
  fs.writeFileSync(path.join(folder, name), text);
  execFileSync(path.join(build, "kelvac"), ["-o" + name + ".kvo", name],
               { cwd: folder, stdio: "pipe", env: { ...process.env, KELVAC_LINES: "1" } });
  try {
    return execFileSync(path.join(build, "kvorun"), [name + ".kvo", "--pixel", `${x},${y}`, ...options],
                        { cwd: folder, stdio: "pipe" }).toString();
  } catch (e) {
    return e.stdout.toString() + e.stderr.toString();  // a fault ends kvorun with status 1
  }
}

// A shader that faults at every hit (the index 2 + s is past the array's two elements): the
// status and the messages under the text name its place at once, line 3 column 38 (the a of
// a[2 + s]: 4 blanks, 20 characters of the declaration, a blank, "Ci = tint * " up to it); a
// click prints kvorun's report with the source line. The text is put back afterwards.
async function checkPixelFault(page) {
  let renders = await rendersDone(page);
  const line = "    float a[2] = {1, 2}; Ci = tint * a[2 + s];";
  await retypeLine(page, 3, line);
  await waitForRender(page, renders);
  const status = await page.$eval("#status", (s) => s.textContent);
  check(/^run-time fault at \d+ pixels \(magenta\), first at flat\.sl:3:38: index 2\.\d+ is outside the array of 2 elements$/.test(status),
        "the status of a faulting shader: " + status);
  const marked = await page.$$eval("#diagnostics li", (items) => items.map((li) => `${li.dataset.line}:${li.dataset.column}`));
  check(marked.includes("3:38"), "the fault's line is not marked under the text: " + marked.join(" "));
  await page.$eval("#pixel", (p) => (p.textContent = ""));
  await page.click("#preview");
  await page.waitForFunction(() => document.getElementById("pixel").textContent !== "", { timeout: 20000 });
  const pixel = await page.$eval("#pixel", (p) => ({ x: p.dataset.x, y: p.dataset.y, text: p.textContent }));
  check(/index 2\.\d+ is outside the array of 2 elements/.test(pixel.text), "the pixel's fault: " + pixel.text);
  check(pixel.text.includes(`flat.sl:3:38: run-time fault: `) && pixel.text.includes("\n" + line + "\n" + " ".repeat(37) + "^\n"),
        "the fault's source line under the image: " + pixel.text);
  const edited = await page.evaluate(() => window.studio.view.state.doc.toString());
  const byHand = kvorunPixel(edited, "flat.sl", pixel.x, pixel.y, ["--param", "tint=1,0,0"]);
  check(pixel.text === byHand, `the fault's pixel differs from kvorun --pixel's output:\n${pixel.text}\nagainst\n${byHand}`);
  renders = await rendersDone(page);
  await retypeLine(page, 3, "    Ci = tint * s;");
  await waitForRender(page, renders);
  await page.waitForFunction(() => document.querySelectorAll("#diagnostics li").length === 0, { timeout: 20000 });
}

// The bar's settings where the renderer takes them: each image equals kvorender's with the same
// options. The tint is red (the colour control above) and the text is EDITED.
async function checkSceneSettings(page, browser, edited) {
  const same = async (name, args, what, text = edited) => {
    const mismatch = samePixels(await canvasPixels(page), await pngPixels(browser, kvorender(text, name, ["tint=1,0,0"], args)));
    check(mismatch === "", `${what} differs from kvorender ${args.join(" ")}: ${mismatch}`);
  };
  // Antialiasing.
  let renders = await rendersDone(page);
  await page.select("#aa", "2");
  await waitForRender(page, renders);
  await same("aa", ["--aa", "2"], "antialiasing 2 x 2");
  await page.select("#aa", "1");
  await waitForRender(page, renders + 1);
  // A drag of 40 pixels to the right turns the camera 20 degrees (half a degree a pixel) to
  // azimuth -20; the elevation stays 30.
  renders = await rendersDone(page);
  const box = await (await page.$("#preview")).boundingBox();
  await page.mouse.move(box.x + 100, box.y + 100);
  await page.mouse.down();
  await page.mouse.move(box.x + 120, box.y + 100, { steps: 4 });
  await page.mouse.move(box.x + 140, box.y + 100, { steps: 4 });
  await page.mouse.up();
  await page.waitForFunction(() => window.studio.page.renderSeq > 0 && document.getElementById("status").dataset.state === "done",
                             { timeout: 20000 });
  await waitForRender(page, renders);
  await settle(page);
  await same("orbit", ["--orbit", "-20,30"], "the orbited view");
  // The wheel: 100 units out multiply the distance 3.5 by e^0.1.
  renders = await rendersDone(page);
  await page.mouse.move(box.x + 100, box.y + 100);
  await page.mouse.wheel({ deltaY: 100 });
  await waitForRender(page, renders);
  await settle(page);
  const distance = String(Number((3.5 * Math.exp(0.1)).toPrecision(9)));
  await same("zoom", ["--orbit", "-20,30", "--distance", distance], "the zoomed view");
  // Time: Ci = tint x mod(time, 1) at time 2.5 is half the red tint on the whole sphere,
  // 8-bit 188 (see the first image), green and blue 0.
  renders = await rendersDone(page);
  await retypeLine(page, 3, "    Ci = tint * mod(time, 1);");
  await waitForRender(page, renders);
  renders = await rendersDone(page);
  await setInput(page, "#time", "2.5");
  await waitForRender(page, renders);
  await page.waitForFunction(() => document.getElementById("status").dataset.state === "done", { timeout: 20000 });
  const timed = await canvasPixels(page);
  const centre = (128 * 256 + 128) * 4;
  check(timed.slice(centre, centre + 4).join() === "188,0,0,255", "the centre at time 2.5: " + timed.slice(centre, centre + 4).join());
  const timeText = await page.evaluate(() => window.studio.view.state.doc.toString());
  // The view is still the orbited and zoomed one.
  const view = ["--orbit", "-20,30", "--distance", distance];
  await same("time", [...view, "--time", "2.5"], "the image at time 2.5", timeText);
  // Play moves the slider by 0.1 every tenth of a second and renders each step; paused, the
  // image is kvorender's at the time the slider shows.
  await page.click("#play");
  check((await page.$eval("#play", (b) => b.textContent)) === "Pause", "the play button does not offer Pause");
  await page.waitForFunction(() => Number(document.getElementById("time").value) >= 2.8, { timeout: 20000 });
  await page.click("#play");
  check((await page.$eval("#play", (b) => b.textContent)) === "Play", "the play button does not offer Play again");
  await settle(page);
  const played = await page.$eval("#time", (slider) => slider.value);
  check(Number(played) >= 2.8 && (await page.$eval("#time-value", (o) => o.textContent)) === played,
        `the time after play: ${played}`);
  await same("played", [...view, "--time", played], "the image after play", timeText);
  // The background menu and the surface colour Cs: kvorender's --background and --set Cs, the
  // colour 0x80 / 255 = 0.501961 in each channel (halving the red of a shader that uses Cs).
  renders = await rendersDone(page);
  await retypeLine(page, 3, "    Ci = tint * Cs * mod(time, 1);");
  await waitForRender(page, renders);
  renders = await rendersDone(page);
  await page.select("#background", "gradient");
  await waitForRender(page, renders);
  renders = await rendersDone(page);
  await setInput(page, "#cs", "#808080");
  await waitForRender(page, renders);
  await settle(page);
  await same("surface-colour", [...view, "--time", played, "--background", "gradient", "--set", "Cs=0.501961,0.501961,0.501961"],
             "the image with a gradient and Cs", await page.evaluate(() => window.studio.view.state.doc.toString()));
  await page.select("#background", "checker");
  await setInput(page, "#cs", "#ffffff");
  // Back to the text the rest of the test expects, and the default view.
  renders = await rendersDone(page);
  await retypeLine(page, 3, "    Ci = tint * s;");
  await page.evaluate(() => {
    window.studio.page.orbit = [0, 30];
    window.studio.page.distance = 3.5;
  });
  await setInput(page, "#time", "0");
  await waitForRender(page, renders);
  await page.waitForFunction(() => document.getElementById("status").dataset.state === "done", { timeout: 20000 });
}

// Without a file: the plastic example first, every example offered, one chosen from the menu;
// no save, and no example named by a path.
async function checkExamples(browser) {
  const studio = await startStudio(null);
  try {
    const page = await browser.newPage();
    await page.goto(studio.url);
    await waitForRender(page, 0);
    const examples = fs.readdirSync(path.join(source, "examples")).filter((f) => f.endsWith(".sl")).sort();
    const menu = await page.$$eval("#example option", (options) => options.map((o) => o.value));
    check(JSON.stringify(menu) === JSON.stringify(examples), "the examples offered: " + menu.join(" "));
    const plastic = fs.readFileSync(path.join(source, "examples/plastic.sl"), "utf8");
    check((await page.evaluate(() => window.studio.view.state.doc.toString())) === plastic, "the first text is not plastic.sl");
    check(await page.$eval("#save", (b) => b.hidden), "Save is offered without a file");
    const renders = await rendersDone(page);
    await page.select("#example", "toon.sl");
    await waitForRender(page, renders);
    const toon = fs.readFileSync(path.join(source, "examples/toon.sl"), "utf8");
    check((await page.evaluate(() => window.studio.view.state.doc.toString())) === toon, "the menu did not load toon.sl");
    const params = await page.$$eval("#params [data-param]", (cells) => cells.map((c) => c.dataset.param));
    check(params.length > 0 && !params.includes("Ka"), "the controls are not toon.sl's: " + params.join(" "));
    const host = `127.0.0.1:${studio.port}`;
    for (const name of ["../plastic.sl", "/etc/passwd", "include/shading.h", "missing.sl"]) {
      const res = await request(studio.port, { method: "POST", path: "/api/example", headers: { Host: host, "X-Studio-Token": studio.token },
                                               body: JSON.stringify({ name }) });
      check(res.status === 404, `the example ${name}: status ${res.status}`);
    }
    const saved = await request(studio.port, { method: "POST", path: "/api/save", headers: { Host: host, "X-Studio-Token": studio.token },
                                               body: JSON.stringify({ text: "x" }) });
    check(saved.status === 400, "a save without a file: status " + saved.status);
    await page.close();
  } finally {
    studio.child.kill("SIGTERM");
  }
}

// Clicks Save and waits until the page has said "saved". A render still in flight may replace
// that status a moment later, so the status is watched from before the click rather than polled.
async function clickSave(page) {
  await page.evaluate(() => {
    const status = document.getElementById("status");
    window.savedSeen = false;
    if (!window.saveWatch) {
      window.saveWatch = new MutationObserver(() => {
        if (status.dataset.state === "saved") window.savedSeen = true;
      });
      window.saveWatch.observe(status, { attributes: true, attributeFilter: ["data-state"] });
    }
  });
  await page.click("#save");
  await page.waitForFunction(() => window.savedSeen, { timeout: 20000 });
}

async function main() {
  const studio = await startStudio(shaderFile);
  const browser = await puppeteer.launch({
    executablePath: chromium,
    args: ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run"],
  });
  try {
    await checkRefusals(studio);

    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
    await page.goto(studio.url);
    await waitForRender(page, 0);
    check(!page.url().includes("token"), "the token is still in the address bar: " + page.url());
    // The editor's mode knows every word of keywords.txt in its category (the list the other
    // editors follow and keywords.sh checks against the compiler).
    const categories = new Map(await page.evaluate(() => [...window.studio.categoryOf]));
    for (const line of fs.readFileSync(path.join(source, "tests/editors/keywords.txt"), "utf8").split("\n")) {
      const [category, ...words] = line.trim().split(/\s+/);
      if (line.startsWith("#") || words.length === 0) continue;
      for (const word of words)
        check(categories.get(word) === category, `the editor's category of ${word}: ${categories.get(word)}, not ${category}`);
      for (const word of words) categories.delete(word);
    }
    check(categories.size === 0, "the editor knows words keywords.txt does not: " + [...categories.keys()].join(" "));
    const text = await page.evaluate(() => window.studio.view.state.doc.toString());
    check(text === shader, "the editor does not hold the start-up file");
    // The centre pixel hits the sphere: 188 in every channel (see the shader above).
    const first = await canvasPixels(page);
    const centre = (128 * 256 + 128) * 4;
    check(first.slice(centre, centre + 4).join() === "188,188,188,255",
          "the centre pixel of the first image: " + first.slice(centre, centre + 4).join());

    // An error on line 3: the diagnostic names its line and column, the last good image stays.
    let renders = await rendersDone(page);
    await retypeLine(page, 3, "    Ci = tint +;");
    await page.waitForSelector("#diagnostics li", { timeout: 20000 });
    const diagnostic = await page.$eval("#diagnostics li", (li) => ({ line: li.dataset.line, column: li.dataset.column, text: li.textContent }));
    check(diagnostic.line === "3" && diagnostic.column === "16",
          `the diagnostic is at ${diagnostic.line}:${diagnostic.column}, not 3:16 (the ';'): ${diagnostic.text}`);
    check(samePixels(await canvasPixels(page), first) === "", "the last good preview did not stay");
    check((await rendersDone(page)) === renders, "a text that does not compile rendered");

    // The fix: the preview changes, and equals kvorender's PNG of the same text.
    await retypeLine(page, 3, "    Ci = tint * s;");
    await waitForRender(page, renders);
    await page.waitForFunction(() => document.querySelectorAll("#diagnostics li").length === 0, { timeout: 20000 });
    let shown = await canvasPixels(page);
    check(samePixels(shown, first) !== "", "the preview did not change after the fix");
    let edited = await page.evaluate(() => window.studio.view.state.doc.toString());
    const mismatch = samePixels(shown, await pngPixels(browser, kvorender(edited, "fixed", [])));
    check(mismatch === "", "the preview differs from kvorender's image: " + mismatch);

    // The colour control: pure red leaves green and blue 0 on the whole sphere.
    renders = await rendersDone(page);
    await page.$eval('[data-param="tint"] input[type=color]', (picker) => {
      picker.value = "#ff0000";
      picker.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await waitForRender(page, renders);
    const red = await canvasPixels(page);
    check(samePixels(red, shown) !== "", "the image did not change with the colour control");
    check(red[centre + 1] === 0 && red[centre + 2] === 0 && red[centre] > 0,
          "the centre pixel under a red tint: " + red.slice(centre, centre + 4).join());
    const redMismatch = samePixels(red, await pngPixels(browser, kvorender(edited, "red", ["tint=1,0,0"])));
    check(redMismatch === "", "the red preview differs from kvorender --param tint=1,0,0: " + redMismatch);

    // The variable menu lists the shader's variables; with the renderer's --show, showing s
    // draws it as grey.
    const menu = await page.$$eval("#show option", (options) => options.map((o) => o.value));
    check(menu.includes("tint") && menu.includes("s") && menu.includes("Ci"), "the variable menu: " + menu.join(" "));
    {
      // The red tint shown as a colour: (1, 0, 0), drawn as 255, 0, 0 wherever the sphere is hit.
      renders = await rendersDone(page);
      await page.select("#show", "tint");
      await waitForRender(page, renders);
      const tint = await canvasPixels(page);
      check(tint.slice(centre, centre + 4).join() === "255,0,0,255", "tint shown at the centre: " + tint.slice(centre, centre + 4).join());
      const tintMismatch = samePixels(tint, await pngPixels(browser, kvorender(edited, "show-tint", ["tint=1,0,0"], ["--show", "tint"])));
      check(tintMismatch === "", "tint shown differs from kvorender --show tint: " + tintMismatch);
      renders = await rendersDone(page);
      await page.select("#show", "s");
      await waitForRender(page, renders);
      const sMismatch = samePixels(await canvasPixels(page), await pngPixels(browser, kvorender(edited, "show-s", ["tint=1,0,0"], ["--show", "s"])));
      check(sMismatch === "", "s shown differs from kvorender --show s: " + sMismatch);
      const status = await page.$eval("#status", (s) => s.textContent);
      check(/, s from [-0-9.e]+ to [-0-9.e]+$/.test(status), "the range of s is not shown: " + status);
      renders = await rendersDone(page);
      await page.select("#show", "");
      await waitForRender(page, renders);
    }

    // A click on the centre pixel prints its values.
    await page.click("#preview");
    await page.waitForFunction(() => document.getElementById("pixel").textContent !== "", { timeout: 20000 });
    const pixel = await page.$eval("#pixel", (p) => ({ x: p.dataset.x, y: p.dataset.y, text: p.textContent }));
    const at = (Number(pixel.y) * 256 + Number(pixel.x)) * 4;
    const drawn = `(${red[at]}, ${red[at + 1]}, ${red[at + 2]})`;
    // kvorun's values there: the tint as the colour control set it, and the very pixel drawn;
    // the whole text is kvorun --pixel's own.
    check(pixel.text.split("\n").includes("tint = (1, 0, 0)"), "the pixel's tint: " + pixel.text);
    check(pixel.text.split("\n").includes("pixel = " + drawn), `the pixel's value against the drawn ${drawn}: ` + pixel.text);
    const byHand = kvorunPixel(edited, "flat.sl", pixel.x, pixel.y, ["--param", "tint=1,0,0"]);
    check(pixel.text === byHand, `the pixel differs from kvorun --pixel's output:\n${pixel.text}\nagainst\n${byHand}`);

    await checkPixelFault(page);
    await checkSceneSettings(page, browser, edited);

    // Save writes the editor's text to the start-up file.
    const dialogs = [];
    let answer = false;
    page.on("dialog", async (dialog) => {
      dialogs.push(dialog.message());
      if (answer) await dialog.accept();
      else await dialog.dismiss();
    });
    await clickSave(page);
    check(fs.readFileSync(shaderFile, "utf8") === edited, "the saved file: " + fs.readFileSync(shaderFile, "utf8"));
    // Another editor's change is loaded when there are no unsaved edits...
    const other = shader.replace("Ci = tint;", "Ci = tint * t;");
    fs.writeFileSync(shaderFile, other);
    await page.waitForFunction((t) => window.studio.view.state.doc.toString() === t, { timeout: 20000 }, other);
    check(dialogs.length === 0, "a change on disk asked though nothing was edited: " + dialogs.join("; "));
    // ...and asked about when there are; declined, the edits stay.
    await retypeLine(page, 4, "    Oi = 0.5;");
    fs.writeFileSync(shaderFile, shader);
    for (let waited = 0; dialogs.length === 0 && waited < 20000; waited += 50)
      await new Promise((resolve) => setTimeout(resolve, 50));
    await new Promise((resolve) => setTimeout(resolve, 1500));
    check(dialogs.length === 1 && /changed on disk/.test(dialogs[0]), "the question about the change: " + dialogs.join("; "));
    const mine = await page.evaluate(() => window.studio.view.state.doc.toString());
    check(mine.includes("Oi = 0.5;"), "the edits were lost: " + mine);
    // A save over the other editor's change asks first; confirmed, it writes.
    answer = true;
    await clickSave(page);
    check(dialogs.length === 2 && /changed on disk since it was loaded/.test(dialogs[1]), "the save's question: " + dialogs[1]);
    check(fs.readFileSync(shaderFile, "utf8") === mine, "the confirmed save did not write the text");

    check(errors.length === 0, "the page reported errors: " + errors.join("; "));
    await page.close();
    await checkExamples(browser);
  } finally {
    await browser.close();
    studio.child.kill("SIGTERM");
  }
  console.log(failures === 0 ? "studio page: all checks passed" : `studio page: ${failures} checks failed`);
  process.exit(failures === 0 ? 0 : 1);
}

main().catch((e) => {
  console.log("FAIL: " + (e.stack || e));
  process.exit(1);
});
