// The permission prompt end to end: a loopback stand-in provider asks for write_file, the program
// sends its "permission_request", the chat view shows the dialog with the change, the user's
// answer goes back through resolve_permission, and the file is written only when approved. A
// capability switched off in the capability panel refuses the same call without asking.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { contentEvent, startChatProvider } from "./loopback.mjs";
import { buildDir, connect, freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

const toolCallEvent = (name, args) =>
  `data: ${JSON.stringify({
    choices: [{ index: 0, delta: { tool_calls: [{ index: 0, id: "call_1", type: "function", function: { name, arguments: JSON.stringify(args) } }] } }],
  })}\n\ndata: ${JSON.stringify({ choices: [{ index: 0, delta: {}, finish_reason: "tool_calls" }] })}\n\n`;

// Asks for one write_file of the file named in the user's message; once a tool result is in the
// conversation it answers with that result, so the page shows what the tool said.
function startProvider() {
  const toolResults = [];
  return startChatProvider(({ messages }, request, response) => {
    response.writeHead(200, { "Content-Type": "text/event-stream" });
    const last = messages.at(-1);
    if (last.role === "tool") {
      toolResults.push(String(last.content));
      response.end(`${contentEvent(`工具结果：${last.content}`)}data: [DONE]\n\n`);
      return;
    }
    const file = /写入 (\S+)/.exec(String(last.content))?.[1] ?? "note.txt";
    response.end(`${toolCallEvent("write_file", { path: file, content: "第一行\n第二行\n" })}data: [DONE]\n\n`);
  }).then((listening) => ({ ...listening, toolResults }));
}

let provider;
let home;
let orvane;
let layout;
let page;
let invoke;
let work;

before(async () => {
  provider = await startProvider();
  home = freshHome();
  work = join(home.root, "project");
  mkdirSync(work);
  orvane = await startOrvane({ home });
  invoke = (await connect(orvane)).call;
  await invoke("add_provider", { id: "e2e-perm", name: "E2E Perm", baseUrl: `${provider.origin}/v1`, icon: "🧪", category: "relay" });
  await invoke("set_provider_api_key", { providerId: "e2e-perm", apiKey: "sk-e2e-perm-0123456789" });
  await invoke("activate_provider_for_tool", { toolId: "claude-code", providerId: "e2e-perm" });
  await invoke("set_harness_settings", { workdir: work, permissionMode: "ask" });
  // The seeded MCP servers would be contacted before every chat request; this test needs none.
  for (const server of await invoke("get_mcp_servers")) await invoke("delete_mcp_server", { id: server.id });
  layout = await openMainLayout(orvane, "chat");
  page = layout.page;
  await page.getByTestId("chat-new-session").click();
  await page.getByTestId("session-header").waitFor();
});

after(async () => {
  await layout?.close();
  await orvane?.stop();
  home?.remove();
  await provider?.close();
});

async function send(text) {
  await page.getByTestId("chat-input").fill(text);
  await page.getByTestId("chat-input").press("Enter");
}

test("an approved write shows the change in the dialog and lands in the working folder", async () => {
  await send("请写入 approved.txt");
  const dialog = page.getByTestId("permission-dialog");
  await dialog.waitFor({ timeout: 15000 });
  assert.equal(await dialog.locator(".permission-tool").textContent(), "write_file");
  assert.ok((await dialog.locator(".permission-summary").textContent()).startsWith(`写入文件 ${join(work, "approved.txt")}`));
  assert.equal(await page.getByTestId("permission-diff").textContent(), "（新文件）");
  const artifacts = join(buildDir(), "test-artifacts");
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, "permission-dialog.png") });
  await page.getByTestId("permission-approve").click();
  await dialog.waitFor({ state: "detached" });
  await page.getByTestId("chat-send").waitFor({ timeout: 15000 });
  assert.equal(readFileSync(join(work, "approved.txt"), "utf8"), "第一行\n第二行\n");
  assert.ok(provider.toolResults.at(-1).startsWith(`已写入 ${join(work, "approved.txt")}`), provider.toolResults.at(-1));
  const settings = await invoke("get_harness_settings", {});
  assert.equal(settings.permission_mode, "ask");
});

test("a refused write leaves nothing and the model is told", async () => {
  await send("请写入 refused.txt");
  await page.getByTestId("permission-dialog").waitFor({ timeout: 15000 });
  await page.getByTestId("permission-cancel").click();
  await page.getByTestId("chat-send").waitFor({ timeout: 15000 });
  assert.equal(provider.toolResults.at(-1), "用户拒绝了本次写文件操作。");
  assert.equal(existsSync(join(work, "refused.txt")), false);
});

// The skill overlay's page holds the same invoke key: neither its answer to the real id nor its
// guesses of clock-made ids reach the request, which waits on for the chat's own page.
test("an answer from another window and guessed ids leave the request to the chat's page", async () => {
  // A second event connection of the main window's page, to read the request's id.
  await page.evaluate(async () => {
    const { key } = await (await fetch("/ipc/bootstrap?window=main")).json();
    const socket = new WebSocket(`ws://${location.host}/ipc/events?window=main`);
    await new Promise((resolve, reject) => {
      socket.onopen = resolve;
      socket.onerror = reject;
    });
    const heard = [];
    // Events queued together arrive as one array of them.
    socket.onmessage = (message) => heard.push(...[JSON.parse(message.data)].flat());
    window.permissionRequests = () => heard.filter((e) => e.event === "permission_request").map((e) => e.payload);
    // The socket joins the bridge's list just after it opens: emit until it hears.
    for (let attempt = 0; attempt < 50 && !heard.some((e) => e.event === "permissions-e2e-ready"); attempt++) {
      await fetch("/ipc/invoke", {
        method: "POST",
        body: JSON.stringify({ cmd: "plugin:event|emit", args: { event: "permissions-e2e-ready", payload: {} }, window: "main", key }),
      });
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  });
  await send("请写入 overlay.txt");
  await page.waitForFunction(() => window.permissionRequests().length > 0, null, { timeout: 15000 });
  const [request] = await page.evaluate(() => window.permissionRequests());
  assert.match(request.id, /^perm_[0-9]+$/);
  assert.equal(typeof request.session_id, "string");
  const overlay = await connect(orvane, { window: "skill-overlay" });
  assert.deepEqual(await overlay.raw("resolve_permission", { requestId: request.id, approved: true }), {
    ok: false,
    error: "权限请求不存在或已超时",
  });
  const now = Date.now();
  for (let millis = now - 100; millis < now + 100; millis++)
    assert.equal((await overlay.raw("resolve_permission", { requestId: `perm_${millis}`, approved: true })).ok, false);
  await page.getByTestId("permission-dialog").waitFor();
  assert.equal(existsSync(join(work, "overlay.txt")), false);
  await page.getByTestId("permission-cancel").click();
  await page.getByTestId("chat-send").waitFor({ timeout: 15000 });
  assert.equal(provider.toolResults.at(-1), "用户拒绝了本次写文件操作。");
  assert.equal(existsSync(join(work, "overlay.txt")), false);
});

// Below 960 px the open track and the open right panel lie over the content; the dialog, which the
// request waits for, lies above both.
test("in a narrow window the dialog lies above the open track and right panel", async () => {
  await page.setViewportSize({ width: 700, height: 720 });
  try {
    await page.getByTestId("right-panel-open").click();
    await page.getByTestId("track-toggle").click();
    await send("请写入 narrow.txt");
    await page.getByTestId("permission-dialog").waitFor({ timeout: 15000 });
    for (const button of ["permission-cancel", "permission-approve"]) {
      const onTop = await page.getByTestId(button).evaluate((element) => {
        const box = element.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return element.contains(hit) || `covered by ${hit?.outerHTML?.slice(0, 120)}`;
      });
      assert.equal(onTop, true, `${button} is covered`);
    }
    await page.getByTestId("permission-approve").click();
    await page.getByTestId("chat-send").waitFor({ timeout: 15000 });
    assert.equal(readFileSync(join(work, "narrow.txt"), "utf8"), "第一行\n第二行\n");
  } finally {
    await page.setViewportSize({ width: 1280, height: 720 });
    await page.getByTestId("right-panel-close").click();
    await page.getByTestId("track-toggle").click();
  }
});

test("with file writing switched off in the capability panel the write is refused without a dialog", async () => {
  const panel = await openMainLayout(orvane, "capabilities");
  try {
    const row = panel.page.getByTestId("capability-fs.write");
    await row.waitFor({ timeout: 15000 });
    assert.equal(await row.getByTestId("capability-status").textContent(), "询问");
    // The switch turns once the list is stored, so it is clicked rather than checked.
    await row.getByTestId("capability-deny").click();
    await panel.page.waitForFunction(
      () => document.querySelector('[data-testid="capability-fs.write"] [data-testid="capability-status"]')?.textContent === "拒绝",
    );
    await panel.page.screenshot({ path: join(buildDir(), "test-artifacts", "capability-panel.png") });
  } finally {
    await panel.close();
  }
  assert.deepEqual(await invoke("get_capability_deny", {}), ["fs.write"]);

  const answered = provider.toolResults.length;
  await send("请写入 denied.txt");
  const deadline = Date.now() + 15000;
  while (provider.toolResults.length === answered && Date.now() < deadline) await new Promise((done) => setTimeout(done, 50));
  await page.getByTestId("chat-send").waitFor({ timeout: 15000 });
  assert.equal(await page.getByTestId("permission-dialog").count(), 0);
  assert.equal(provider.toolResults.at(-1), "用户拒绝了本次写文件操作。");
  assert.equal(existsSync(join(work, "denied.txt")), false);

  // A profile button replaces the whole list.
  assert.deepEqual(await invoke("apply_capability_profile", { profile: "relaxed" }), []);
});
