// The studio's preview speed, run by hand (scripts/bench-studio.sh): for each example, an edit on
// the page, timed from the end of the typing pause to the compile's answer, the quick pass and
// the full 256x256 image, against kelvac and kvorender --size 256x256 --threads 4 run as commands
// on the same source, the two interleaved so that both run under the same load. Targets: the
// full image within 1.5x of the commands, the quick pass within 0.3x of the full image.
//
// usage: node studio.js BUILD_DIR WORK_DIR MODULES_DIR CHROMIUM RUNS EXAMPLE.sl...
const { spawn, execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

const [build, work, modules, chromium, runsText, ...examples] = process.argv.slice(2);
const runs = Number(runsText);
const puppeteer = require(path.join(modules, "node_modules", "puppeteer-core"));

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function startStudio(file) {
  return new Promise((resolve, reject) => {
    const child = spawn(path.join(build, "kelvac-studio"), [file, "--no-browser"], { stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const line = out.match(/^(http:\S+)\n/);
      if (line) resolve({ child, url: line[1] });
    });
    child.on("exit", (code) => reject(new Error("kelvac-studio ended with status " + code)));
  });
}

function commands(source) {
  const object = source.replace(/\.sl$/, ".kvo");
  const started = process.hrtime.bigint();
  execFileSync(path.join(build, "kelvac"), ["-o" + object, source], { stdio: "pipe" });
  execFileSync(path.join(build, "kvorender"), [object, "-o", path.join(work, "bench.png"), "--size", "256x256", "--threads", "4"], { stdio: "pipe" });
  return Number(process.hrtime.bigint() - started) / 1e6;
}

async function main() {
  const browser = await puppeteer.launch({ executablePath: chromium, args: ["--headless=new", "--no-sandbox", "--disable-gpu"] });
  let met = true;
  for (const example of examples) {
    const file = path.join(work, path.basename(example));
    fs.copyFileSync(example, file);
    const studio = await startStudio(file);
    const page = await browser.newPage();
    await page.goto(studio.url);
    await page.waitForFunction(() => Number(document.getElementById("preview").dataset.renders || 0) > 0, { timeout: 60000 });
    const compiled = [], quick = [], full = [], command = [];
    for (let i = 0; i < runs; i++) {
      const before = await page.evaluate(() => window.studio.page.fullRenders);
      // An edit that changes no pixel: a comment at the end, different each time.
      await page.evaluate((i) => {
        const view = window.studio.view;
        view.dispatch({ changes: { from: view.state.doc.length, insert: `// ${i}\n` } });
      }, i);
      await page.waitForFunction((n) => window.studio.page.fullRenders > n, { timeout: 60000 }, before);
      const timing = await page.evaluate(() => window.studio.page.timing);
      compiled.push(timing.compile);
      quick.push(timing.quick);
      full.push(timing.full);
      const text = await page.evaluate(() => window.studio.view.state.doc.toString());
      const source = path.join(work, "command-" + path.basename(example));
      fs.writeFileSync(source, text);
      command.push(commands(source));
    }
    await page.close();
    studio.child.kill("SIGTERM");
    const k = median(compiled), q = median(quick), f = median(full), c = median(command);
    const fullOk = f <= 1.5 * c, quickOk = q <= 0.3 * f;
    met = met && fullOk && quickOk;
    console.log(`${path.basename(example)}: commands ${c.toFixed(1)} ms, page full ${f.toFixed(1)} ms ` +
                `(${(f / c).toFixed(2)}x, target 1.5x: ${fullOk ? "met" : "MISSED"}), quick ${q.toFixed(1)} ms ` +
                `(${(q / f).toFixed(2)}x of full, target 0.3x: ${quickOk ? "met" : "MISSED"}), of which the compile ${k.toFixed(1)} ms; ` +
                `medians of ${runs}`);
  }
  await browser.close();
  process.exit(met ? 0 : 1);
}

main().catch((e) => {
  console.log(e.stack || String(e));
  process.exit(1);
});
