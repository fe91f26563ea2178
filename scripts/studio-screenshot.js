// The README's screenshot of the studio (scripts/studio-screenshot.sh): the page at ADDRESS in
// headless chromium, once its first full image is drawn, written to OUT.
//
// usage: node studio-screenshot.js MODULES_DIR CHROMIUM ADDRESS OUT
const path = require("path");

const [modules, chromium, address, out] = process.argv.slice(2);
const puppeteer = require(path.join(modules, "node_modules", "puppeteer-core"));

(async () => {
  const browser = await puppeteer.launch({ executablePath: chromium, args: ["--headless=new", "--no-sandbox", "--disable-gpu", "--hide-scrollbars"] });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1440, height: 560 });
    await page.goto(address);
    await page.waitForFunction(() => Number(document.getElementById("preview").dataset.renders || 0) > 0, { timeout: 60000 });
    await page.screenshot({ path: out });
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
