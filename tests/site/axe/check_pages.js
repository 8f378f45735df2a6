// Loads pages of a running site in Debian's chromium (headless, through
// puppeteer-core), each at a desktop and a phone width: takes a screenshot of
// the whole page, measures how it fits the width and runs axe-core over it.
//
// usage: node check_pages.js PLAN.json
// The plan: {"screenshots": DIR, "pages": [{"name", "url", "fill"?}, ...]}.
// A page with "fill" is the answer to the form at "url": the named fields are
// set and the form is sent as the browser sends it. Prints, as JSON, for each
// page and width: the URL shown, the violations (rule, impact, elements) and
// the layout measured.
"use strict";

const fs = require("fs");
const path = require("path");
const puppeteer = require("puppeteer-core");
const axe = require("axe-core");

const widths = [
  { name: "desktop", width: 1280, height: 800, mobile: false },
  { name: "phone", width: 390, height: 844, mobile: true },
];

async function show(page, entry) {
  await page.goto(entry.url, { waitUntil: "load" });
  if (!entry.fill) return;
  const sent = page.waitForNavigation({ waitUntil: "load" });
  await page.evaluate((fill) => {
    const form = document.forms[0];
    for (const [name, value] of Object.entries(fill)) form.elements[name].value = value;
    // As the browser sends the form, without the page's own check of its length.
    HTMLFormElement.prototype.submit.call(form);
  }, entry.fill);
  await sent;
}

// The viewport is changed in place: a reload would send a form again.
async function measure(page, cdp, width, screenshot) {
  await cdp.send("Emulation.setDeviceMetricsOverride", {
    width: width.width, height: width.height, deviceScaleFactor: 1, mobile: width.mobile,
  });
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const layout = await page.evaluate(() => ({
    innerWidth: window.innerWidth,
    scrollWidth: document.documentElement.scrollWidth,
    bodyFontSize: parseFloat(getComputedStyle(document.body).fontSize),
  }));
  await page.evaluate(axe.source);
  const result = await page.evaluate(() => axe.run(document, { resultTypes: ["violations"] }));
  const violations = result.violations.map((rule) => ({
    id: rule.id,
    impact: rule.impact,
    elements: rule.nodes.map((node) => node.target.join(" ")),
    summary: rule.nodes.map((node) => node.failureSummary).join("\n"),
  }));
  // Last: a screenshot of the whole page leaves the viewport changed.
  await page.screenshot({ path: screenshot, fullPage: true });
  return { layout, violations, axe: result.testEngine.version };
}

async function main() {
  const plan = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
  fs.mkdirSync(plan.screenshots, { recursive: true });
  const options = ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update"];
  if (process.getuid && process.getuid() === 0) options.push("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    defaultViewport: null,
    args: options,
  });
  const report = [];
  try {
    for (const entry of plan.pages) {
      const page = await browser.newPage();
      const cdp = await page.createCDPSession();
      await show(page, entry);
      const shown = { name: entry.name, url: page.url(), widths: {} };
      for (const width of widths) {
        const screenshot = path.join(plan.screenshots, `${entry.name}-${width.name}.png`);
        shown.widths[width.name] = { screenshot, ...(await measure(page, cdp, width, screenshot)) };
      }
      shown.text = await page.evaluate(() => document.body.innerText);
      report.push(shown);
      await page.close();
    }
  } finally {
    await browser.close();
  }
  process.stdout.write(JSON.stringify(report, null, 1) + "\n");
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
