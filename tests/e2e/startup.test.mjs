// The start-up phases in a real page against the program in browser mode: a first start walks the
// splash, the first-run wizard, the risk agreement and the detection to the main layout; a later
// start of the same home, browser profile and address goes from the splash straight to the main
// layout, where tool tabs and views switch. Both starts use one port, since the page's stored
// flags belong to its origin.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";
import { freePort, listenOnLoopback } from "./loopback.mjs";
import { buildDir, chromiumOptions, freshHome, runToEnd, startOrvane } from "./orvane_process.mjs";

// An update manifest that offers nothing newer, so the page's silent update check stays on this machine.
function startUpdateServer() {
  const server = createServer((request, response) => {
    response.writeHead(request.url === "/update.json" ? 200 : 404, { "Content-Type": "application/json" });
    response.end(JSON.stringify({ version: "0.0.1" }));
  });
  return listenOnLoopback(server).then(({ origin, close }) => ({ url: `${origin}/update.json`, close }));
}

let updates;
let home;
let profile;
let browser;
let port;
let orvane;

before(async () => {
  updates = await startUpdateServer();
  home = freshHome();
  profile = freshHome();
  port = await freePort();
  browser = await chromium.launchPersistentContext(profile.root, chromiumOptions);
});

after(async () => {
  await orvane?.stop();
  await browser?.close();
  profile?.remove();
  home?.remove();
  await updates?.close();
});

const start = async () => {
  await orvane?.stop();
  // The skills site and hub point at a port nobody listens on, so an install link fails at once and says so.
  orvane = await startOrvane({
    home,
    port,
    env: { ORVANE_UPDATER_ENDPOINT: updates.url, ORVANE_SITE_URL: "http://127.0.0.1:9", ORVANE_SKILLHUB_URL: "http://127.0.0.1:9" },
  });
};

test("a first start walks the splash, the wizard, the risk agreement and the detection to the main layout", async (t) => {
  await start();
  const page = await browser.newPage();
  t.after(() => page.close());
  const shownAt = Date.now();
  await page.goto(orvane.url);
  await page.getByTestId("splash").waitFor({ timeout: 15000 });
  await page.getByTestId("app-version").filter({ hasText: "0.2.1" }).waitFor({ timeout: 15000 });
  // The very first start is no return.
  assert.equal(await page.locator(".splash-greeting").textContent(), "欢迎使用 👋");

  await page.getByTestId("first-run").waitFor({ timeout: 20000 });
  assert.ok(Date.now() - shownAt >= 7000, "the splash stays for at least 7 s");
  // Every text that counts the tools counts the ten of the table, as the header's tabs do.
  const counts = [];
  for (let step = 1; step <= 4; step++) {
    await page.getByTestId(`wizard-step-${step}`).waitFor();
    if (step === 2) await page.getByTestId("wizard-env").waitFor({ timeout: 20000 });
    counts.push(...((await page.getByTestId(`wizard-step-${step}`).textContent()).match(/\d+ 款/g) ?? []));
    await page.getByTestId("wizard-next").click();
  }

  await page.getByTestId("welcome").waitFor();
  counts.push(...((await page.getByTestId("welcome").textContent()).match(/\d+ [款大]/g) ?? []));
  assert.deepEqual(counts, ["10 款", "10 款", "10 款"]);
  await page.getByTestId("welcome-start").click();
  const risk = page.getByTestId("risk-dialog");
  await risk.waitFor();
  await page.getByTestId("risk-check-read").check();
  await page.getByTestId("risk-check-lawful").check();
  await page.getByTestId("risk-agree").click();
  await risk.waitFor({ state: "detached" });

  await page.getByTestId("detecting").waitFor();
  await page.getByTestId("detect-row-claude-code").waitFor({ timeout: 30000 });
  await page.getByTestId("detect-row-codex").waitFor();
  await page.getByTestId("detect-next").waitFor();
  // The progress line ends on the finished state, not on the last tool's "正在检测".
  assert.match(await page.getByTestId("detecting-line").textContent(), /^(\d+)\/\1 - 环境检测完成$/);
  const artifacts = join(buildDir(), "test-artifacts");
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, "detection-finished.png") });
  await page.getByTestId("detect-next").click();

  await page.getByTestId("main-layout").waitFor();
  await page.getByTestId("status-dot").waitFor();
  await page.getByTestId("tool-tab-claude-code").waitFor();
  assert.equal(await page.getByTestId("tool-tabs").locator("button").count(), 10);
});

test("a later start goes from the splash straight to the main layout, where tabs and views switch", async (t) => {
  await start();
  const page = await browser.newPage();
  t.after(() => page.close());
  const phases = [];
  await page.exposeFunction("notePhase", (name) => phases.push(name));
  await page.addInitScript(() => {
    new MutationObserver(() => {
      for (const id of ["splash", "first-run", "welcome", "detecting", "main-layout"])
        if (document.querySelector(`[data-testid="${id}"]`) && !window.__seen?.has(id)) {
          (window.__seen ??= new Set()).add(id);
          window.notePhase(id);
        }
    }).observe(document, { childList: true, subtree: true });
  });
  await page.goto(orvane.url);
  await page.locator(".splash-greeting").filter({ hasText: "欢迎回来 👋" }).waitFor({ timeout: 15000 });
  await page.getByTestId("main-layout").waitFor({ timeout: 20000 });
  assert.deepEqual(phases, ["splash", "main-layout"]);
  assert.equal(await page.getByTestId("risk-dialog").count(), 0);

  // Tool tabs: the header follows the chosen tool.
  const codex = page.getByTestId("tool-tab-codex");
  await codex.click();
  await page.waitForFunction(() => document.querySelector('[data-testid="tool-tab-codex"]')?.classList.contains("active"));
  const codexName = await page.getByTestId("active-tool-name").textContent();
  await page.getByTestId("tool-tab-claude-code").click();
  await page.waitForFunction(() => document.querySelector('[data-testid="tool-tab-claude-code"]')?.classList.contains("active"));
  assert.notEqual(await page.getByTestId("active-tool-name").textContent(), codexName);

  // Views from the icon track, and back to the chat with its tab bar.
  await page.getByTestId("track-item-memory").click();
  await page.getByTestId("view-memory").waitFor();
  await page.getByTestId("track-item-recent").click();
  await page.getByTestId("history-view").waitFor();
  await page.getByTestId("track-item-new-chat").click();
  await page.getByTestId("chat-view").waitFor();
  await page.getByTestId("chat-tab").first().waitFor();

  await page.getByTestId("right-panel-open").click();
  await page.getByTestId("right-panel").waitFor();

  const artifacts = join(buildDir(), "test-artifacts");
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, "main-layout.png") });
});

test("a second start with an install link hands it to the running program, which asks and reports on the page", async (t) => {
  const page = await browser.newPage();
  t.after(() => page.close());
  await page.goto(orvane.url);
  await page.getByTestId("main-layout").waitFor({ timeout: 20000 });
  const second = await runToEnd(home, ["tarnwell://install?slug=pdf-tools&from=e2e"]);
  assert.equal(second.code, 0);
  await page.getByTestId("install-link-accept").click({ timeout: 15000 });
  await page.getByTestId("toast").filter({ hasText: "安装失败" }).waitFor({ timeout: 15000 });
});

// The page's storage (first-run and agreement flags, theme) belongs to its origin: a start that names
// no port comes back on the last start's one, and a port that is taken meanwhile gives way to a free one.
test("a start without a port keeps the last start's port while it is free", async (t) => {
  const own = freshHome();
  t.after(() => own.remove());
  const first = await startOrvane({ home: own, port: null });
  await first.stop();
  const second = await startOrvane({ home: own, port: null });
  await second.stop();
  assert.equal(second.port, first.port);

  const blocker = createServer();
  await new Promise((resolve) => blocker.listen(first.port, "127.0.0.1", resolve));
  t.after(() => blocker.close());
  const third = await startOrvane({ home: own, port: null });
  await third.stop();
  assert.notEqual(third.port, first.port);
});
