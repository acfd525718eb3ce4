// The data and session replay views as a user meets them: the configuration exported to a file and
// imported back, and a recorded session replayed from its trace file. (The capability panel is
// tested with the permission prompt, where a provider stand-in calls the tool it switches off.)
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { buildDir, connect, freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

let home;
let orvane;
let invoke;
let exported;
const artifacts = join(buildDir(), "test-artifacts");

before(async () => {
  home = freshHome();
  exported = join(home.env.HOME, "orvane-export.json");
  orvane = await startOrvane({ home, env: { ORVANE_TEST_DIALOG_ANSWER: JSON.stringify(exported) } });
  invoke = (await connect(orvane)).call;
  mkdirSync(artifacts, { recursive: true });
});

after(async () => {
  await orvane?.stop();
  home?.remove();
});

async function onView(view, t) {
  const layout = await openMainLayout(orvane, view);
  t.after(() => layout.close());
  return layout.page;
}

test("the data dialog exports the configuration to the chosen file and imports it back", async (t) => {
  await invoke("add_provider", { id: "e2e-data", name: "E2E Data", baseUrl: "http://127.0.0.1:9/v1", icon: "🧪", category: "relay" });
  const page = await onView("chat", t);
  await page.getByTestId("track-item-data").click();
  await page.getByTestId("dialog-data").waitFor();
  await page.screenshot({ path: join(artifacts, "data-dialog.png") });
  await page.getByTestId("data-export").click();
  await page.getByText("✅ 导出成功").waitFor({ timeout: 10000 });
  const written = JSON.parse(readFileSync(exported, "utf8"));
  assert.ok(JSON.stringify(written).includes("e2e-data"));

  await invoke("delete_provider", { id: "e2e-data" });
  assert.ok(!(await invoke("get_providers")).some((provider) => provider.id === "e2e-data"));
  await page.getByTestId("track-item-data").click();
  await page.getByTestId("data-import-file").setInputFiles(exported);
  await page.getByTestId("dialog-data").waitFor({ state: "detached" });
  const deadline = Date.now() + 10000;
  while (!(await invoke("get_providers")).some((provider) => provider.id === "e2e-data") && Date.now() < deadline)
    await new Promise((done) => setTimeout(done, 100));
  assert.ok((await invoke("get_providers")).some((provider) => provider.id === "e2e-data"));
});

test("the session replay shows a recorded session's events with their summaries", async (t) => {
  const folder = join(home.env.HOME, ".orvane", "sessions");
  mkdirSync(folder, { recursive: true });
  const events = [
    { ts: "2026-12-16T01:00:00+00:00", session_id: "sess_replay", kind: "UserMessage", data: { content: "帮我看看 main.rs" } },
    { ts: "2026-12-16T01:00:01+00:00", session_id: "sess_replay", kind: "ToolCall", data: { tool: "read_file", args: { path: "main.rs" } } },
    { ts: "2026-12-16T01:00:02+00:00", session_id: "sess_replay", kind: "ToolResult", data: { ok: true } },
  ];
  writeFileSync(join(folder, "sess_replay.jsonl"), events.map((event) => JSON.stringify(event)).join("\n") + "\n");
  const page = await onView("sessions", t);
  await page.getByTestId("view-sessions").waitFor();
  await page.getByTestId("session-event").nth(2).waitFor({ timeout: 10000 });
  const rows = await page.getByTestId("session-event").allTextContents();
  assert.ok(rows[0].includes("UserMessage") && rows[0].includes("帮我看看 main.rs"), rows[0]);
  assert.ok(rows[1].includes("read_file(path)"), rows[1]);
  assert.ok(rows[2].includes("成功"), rows[2]);
  await page.screenshot({ path: join(artifacts, "session-replay.png") });
});

test("the multi-agent task box shows its three rows instead of a clipped single line", async (t) => {
  const page = await onView("orchestrator", t);
  const task = page.getByTestId("orchestrator-task");
  await task.fill("第一行\n第二行\n第三行");
  const { client, scroll, line } = await task.evaluate((box) => ({
    client: box.clientHeight,
    scroll: box.scrollHeight,
    line: parseFloat(getComputedStyle(box).lineHeight),
  }));
  assert.ok(client >= 3 * line, `${client} px for lines of ${line} px`);
  assert.ok(scroll <= client, `content ${scroll} px in a box of ${client} px`);
});

test("in a 1000 × 700 window every track entry can be reached, and the chat keeps 640 px beside the open panel", async (t) => {
  const layout = await openMainLayout(orvane, "chat");
  t.after(() => layout.close());
  const { page } = layout;
  await page.setViewportSize({ width: 1000, height: 700 });
  // The entries that are not the element under their own middle: cut off by the track's edge or
  // hidden behind its footer. With `scroll`, each is first brought into view as a wheel would.
  const hidden = (scroll) =>
    page.evaluate((scrollFirst) => {
      const items = [...document.querySelectorAll('[data-testid^="track-item-"]')];
      document.querySelector(".track-groups").scrollTop = 0;
      return items.flatMap((item) => {
        if (scrollFirst) item.scrollIntoView({ block: "nearest" });
        const box = item.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return item.contains(hit) ? [] : [item.dataset.testid];
      });
    }, scroll);
  assert.equal(await page.locator('[data-testid^="track-item-"]').count(), 17);
  assert.deepEqual(await hidden(false), [], "with the track closed");
  await page.getByTestId("track-toggle").click();
  await page.waitForFunction(() => document.querySelector(".icon-track").getBoundingClientRect().width > 150);
  assert.deepEqual(await hidden(false), [], "with the track open");
  // A shorter window scrolls the open track instead.
  await page.setViewportSize({ width: 1000, height: 520 });
  assert.ok((await hidden(false)).length > 0, "some entries lie below the fold");
  assert.deepEqual(await hidden(true), [], "every entry can be scrolled to");
  await page.setViewportSize({ width: 1000, height: 700 });

  await page.getByTestId("right-panel-open").click();
  await page.getByTestId("right-panel").waitFor();
  const column = (await page.locator(".layout-content").boundingBox()).width;
  assert.ok(column >= 640, `the chat column is ${column} px`);
  const rows = await page.getByTestId("chat-toolbar").evaluate((bar) => new Set([...bar.children].map((button) => button.offsetTop)).size);
  assert.equal(rows, 1, "the chat toolbar keeps to one row");
  await page.screenshot({ path: join(artifacts, "window-1000x700.png") });
});

test("in an 800 × 600 window the open track and right panel lie over the content instead of squeezing it", async (t) => {
  const layout = await openMainLayout(orvane, "terminal-manager");
  t.after(() => layout.close());
  const { page } = layout;
  await page.setViewportSize({ width: 800, height: 600 });
  await page.getByTestId("track-toggle").click();
  await page.getByTestId("right-panel-open").click();
  await page.getByTestId("right-panel").waitFor();
  const width = async (selector) => (await page.locator(selector).boundingBox()).width;
  assert.ok((await width(".icon-track")) > 150, "the track is open");
  // Only the closed track (52 px) and the rail (34 px) take room from the content.
  assert.ok((await width(".layout-content")) >= 800 - 52 - 34 - 2, `content ${await width(".layout-content")} px`);
  await page.screenshot({ path: join(artifacts, "narrow-window.png") });
  // Choosing an entry folds the track away again, so the view it opens is not covered.
  await page.getByTestId("track-item-recent").click();
  await page.getByTestId("history-view").waitFor();
  await page.waitForFunction(() => document.querySelector(".icon-track").getBoundingClientRect().width < 60, null, { timeout: 5000 });
  // A wide window's open track folds away too once the window is made narrow.
  await page.setViewportSize({ width: 1100, height: 720 });
  await page.getByTestId("track-toggle").click();
  await page.waitForFunction(() => document.querySelector(".icon-track").getBoundingClientRect().width > 150, null, { timeout: 5000 });
  await page.setViewportSize({ width: 800, height: 600 });
  await page.waitForFunction(() => document.querySelector(".icon-track").getBoundingClientRect().width < 60, null, { timeout: 5000 });
});
