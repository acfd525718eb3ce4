// How a chat ends, in real pages against the program in browser mode and a loopback stand-in
// provider: an answer the provider cut off and one the user stopped are kept with a line saying so
// and shown again after a restart; two sessions streaming at once in two pages each show only their
// own answer; deleting a session while it streams ends its chat at once, with its event and its
// usage counted.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { contentEvent, startChatProvider } from "./loopback.mjs";
import { connect, freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const usageEvent = (prompt, completion) =>
  `data: ${JSON.stringify({ choices: [], usage: { prompt_tokens: prompt, completion_tokens: completion, total_tokens: prompt + completion } })}\n\n`;
const deleted_prompt_tokens = 4321;

// The last user message picks the answer: "断" two pieces and then a dropped connection; "停" and
// "删" a long answer of a piece every 300 ms ("删" with its usage first, as some providers send it);
// "甲" and "乙" twelve pieces of their own name, one every 150 ms.
function startProvider() {
  const requests = [];
  return startChatProvider(async (parsed, request, response) => {
    const asked = String(parsed.messages.filter((message) => message.role === "user").at(-1)?.content ?? "");
    const entry = { asked, closed: false, closedAt: 0 };
    requests.push(entry);
    response.on("close", () => Object.assign(entry, { closed: true, closedAt: Date.now() }));
    response.writeHead(200, { "Content-Type": "text/event-stream" });
    const send = (text) => response.write(contentEvent(text));
    if (asked.includes("断")) {
      send("第一部分");
      await pause(200);
      send("答案");
      await pause(300);
      response.socket.destroy();
      return;
    }
    const [tag, count, gap] = asked.includes("甲") ? ["甲", 12, 150] : asked.includes("乙") ? ["乙", 12, 150] : [asked.includes("删") ? "删" : "停", 100, 300];
    if (tag === "删") response.write(usageEvent(deleted_prompt_tokens, 7));
    for (let index = 1; index <= count; index++) {
      if (entry.closed) return;
      send(`${tag}${index}。`);
      await pause(gap);
    }
    if (!entry.closed) response.end("data: [DONE]\n\n");
  }).then((listening) => ({ ...listening, requests }));
}

let provider;
let home;
let orvane;
let invoke;
const layouts = [];

async function start() {
  orvane = await startOrvane({ home });
  invoke = (await connect(orvane)).call;
}

async function openPage() {
  const layout = await openMainLayout(orvane, "chat");
  layouts.push(layout);
  return layout.page;
}

async function closePages() {
  for (const layout of layouts.splice(0)) await layout.close();
}

before(async () => {
  provider = await startProvider();
  home = freshHome();
  await start();
  await invoke("add_provider", { id: "e2e-ends", name: "E2E Ends", baseUrl: `${provider.origin}/v1`, icon: "🧪", category: "relay" });
  await invoke("set_provider_api_key", { providerId: "e2e-ends", apiKey: "sk-e2e-ends-0123456789" });
  await invoke("activate_provider_for_tool", { toolId: "claude-code", providerId: "e2e-ends" });
  // The seeded MCP servers would be contacted before every chat request; these tests need none.
  for (const server of await invoke("get_mcp_servers")) await invoke("delete_mcp_server", { id: server.id });
});

after(async () => {
  await closePages();
  await orvane?.stop();
  home?.remove();
  await provider?.close();
});

const answers = (page) => page.getByTestId("message-assistant").getByTestId("message-content");
const lastAnswerText = (page) =>
  page.evaluate(() => [...document.querySelectorAll('[data-testid="message-assistant"] [data-testid="message-content"]')].at(-1)?.textContent ?? "");

async function send(page, text) {
  await page.getByTestId("chat-input").fill(text);
  await page.getByTestId("chat-input").press("Enter");
}

// A new session in `page`: its id, the newest session of the tool.
async function newSession(page) {
  const before = new Set((await invoke("get_chat_sessions", { toolId: "claude-code", userId: null })).map((row) => row.id));
  // With sessions of the tool the page opens on one of them once they have loaded.
  if (before.size === 0) {
    await page.getByTestId("chat-new-session").click();
  } else {
    await page.getByTestId("session-list-button").click();
    await page.getByTestId("session-menu-new").click();
  }
  await page.getByTestId("session-header").waitFor();
  let made;
  for (let attempt = 0; attempt < 50 && !made; attempt++) {
    made = (await invoke("get_chat_sessions", { toolId: "claude-code", userId: null })).find((row) => !before.has(row.id));
    if (!made) await pause(100);
  }
  assert.ok(made, "a new session was made");
  // The new session's (empty) conversation replaces the old one once it has loaded.
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="message-content"]').length === 0);
  return made.id;
}

async function storedOf(sessionId, count) {
  for (let attempt = 0; attempt < 100; attempt++) {
    const rows = await invoke("get_chat_messages", { sessionId });
    if (rows.length >= count) return rows.map((row) => [row.role, row.content]);
    await pause(100);
  }
  assert.fail(`session ${sessionId} did not reach ${count} messages`);
}

// Collects the events the page's window hears, on a socket of its own, into window.e2eEvents.
async function collectEvents(page) {
  await page.evaluate(async () => {
    const { key } = await (await fetch("/ipc/bootstrap?window=main")).json();
    window.e2eEvents = [];
    const socket = new WebSocket(`ws://${location.host}/ipc/events?window=main`);
    await new Promise((resolve, reject) => {
      socket.onopen = resolve;
      socket.onerror = reject;
    });
    socket.onmessage = (message) => window.e2eEvents.push(...[JSON.parse(message.data)].flat().filter((item) => item.event));
    // The socket joins the bridge's list just after it opens: emit until it hears.
    for (let attempt = 0; attempt < 50 && !window.e2eEvents.some((item) => item.event === "e2e-ends-ready"); attempt++) {
      await fetch("/ipc/invoke", {
        method: "POST",
        body: JSON.stringify({ cmd: "plugin:event|emit", args: { event: "e2e-ends-ready", payload: {} }, window: "main", key }),
      });
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  });
}

test("an answer cut off by the provider and one stopped by the user are kept with their marks and shown after a restart", async () => {
  let page = await openPage();
  const sessionId = await newSession(page);

  await send(page, "断一下");
  // The failure is shown once, in the conversation, in place of the answer's placeholder.
  await page.waitForFunction(
    () => ([...document.querySelectorAll('[data-testid="message-assistant"] [data-testid="message-content"]')].at(-1)?.textContent ?? "").includes("❌ 发送失败"),
    null,
    { timeout: 15000 },
  );
  await page.getByTestId("chat-send").waitFor({ timeout: 10000 });
  const shown = await answers(page).allTextContents();
  assert.equal(shown.at(-2), "第一部分答案", "what the answer had shown stays above the error");
  assert.ok(shown.at(-1).includes("❌ 发送失败"), shown.at(-1));

  await send(page, "停一下");
  await page.waitForFunction(
    () => ([...document.querySelectorAll('[data-testid="message-assistant"] [data-testid="message-content"]')].at(-1)?.textContent ?? "").includes("停2。"),
    null,
    { timeout: 10000 },
  );
  await page.getByTestId("chat-stop").click();
  await page.getByTestId("chat-send").waitFor();

  const stored = await storedOf(sessionId, 4);
  assert.deepEqual(stored.map(([role]) => role), ["user", "assistant", "user", "assistant"]);
  assert.match(stored[1][1], /^第一部分答案\n\n（回答中断：读取流失败: .+）$/);
  assert.match(stored[3][1], /^停1。停2。(停\d+。)*\n\n（已停止）$/);
  const trace = (await invoke("replay_session_events", { sessionId })).filter((line) => line.kind === "SessionEnd");
  assert.deepEqual(trace.map((line) => line.data.reason), ["error", "stopped"]);

  await closePages();
  await orvane.stop();
  await start();
  page = await openPage();
  // The page opens on the tool's session once the sessions have loaded.
  await page.getByTestId("session-header").waitFor({ timeout: 15000 });
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="message-assistant"]').length === 2, null, { timeout: 10000 });
  const reopened = await answers(page).allTextContents();
  assert.ok(reopened[0].startsWith("第一部分答案") && reopened[0].includes("（回答中断：读取流失败: "), reopened[0]);
  assert.ok(reopened[1].startsWith("停1。停2。") && reopened[1].endsWith("（已停止）"), reopened[1]);
  await closePages();
});

test("two sessions streaming at once in two pages each show only their own answer", async () => {
  const first = await openPage();
  const second = await openPage();
  await newSession(first);
  await newSession(second);
  await send(first, "甲的问题");
  await send(second, "乙的问题");
  const own = { 甲: first, 乙: second };
  const whole = (tag) => Array.from({ length: 12 }, (_, index) => `${tag}${index + 1}。`).join("");
  let overlapped = false;
  for (let attempt = 0; attempt < 200; attempt++) {
    const texts = { 甲: await lastAnswerText(first), 乙: await lastAnswerText(second) };
    assert.ok(!texts.甲.includes("乙"), `the first page drew the other session's answer: ${texts.甲}`);
    assert.ok(!texts.乙.includes("甲"), `the second page drew the other session's answer: ${texts.乙}`);
    if (texts.甲.includes("甲") && texts.乙.includes("乙") && texts.甲 !== whole("甲")) overlapped = true;
    if (texts.甲 === whole("甲") && texts.乙 === whole("乙")) break;
    await pause(50);
  }
  assert.ok(overlapped, "both answers streamed at the same time");
  for (const [tag, page] of Object.entries(own)) {
    await page.getByTestId("chat-send").waitFor({ timeout: 10000 });
    assert.equal(await lastAnswerText(page), whole(tag));
    assert.deepEqual(await page.getByTestId("message-user").getByTestId("message-content").allTextContents(), [`${tag}的问题`]);
  }
  await closePages();
});

test("deleting a session while it streams ends its chat at once, with its event and its usage counted", async () => {
  const page = await openPage();
  await collectEvents(page);
  const sessionId = await newSession(page);
  const usageBefore = (await invoke("get_total_usage")).total_input_tokens ?? 0;
  await send(page, "删之前说点什么");
  await page.waitForFunction(
    () => ([...document.querySelectorAll('[data-testid="message-assistant"] [data-testid="message-content"]')].at(-1)?.textContent ?? "").includes("删1。"),
    null,
    { timeout: 10000 },
  );
  const deletedAt = Date.now();
  await page.getByTestId("session-delete").click();
  await page.getByTestId("toast").filter({ hasText: "会话已删除" }).waitFor();

  const request = provider.requests.findLast((entry) => entry.asked.includes("删"));
  for (let attempt = 0; attempt < 100 && !request.closed; attempt++) await pause(50);
  assert.ok(request.closed && request.closedAt - deletedAt < 3000, "the provider's request ended with the chat");
  let ended = [];
  for (let attempt = 0; attempt < 50 && !ended.some((item) => item.event === "chat_stopped"); attempt++) {
    ended = (await page.evaluate(() => window.e2eEvents)).filter((item) => item.payload?.session_id === sessionId);
    await pause(100);
  }
  const names = ended.map((item) => item.event);
  assert.ok(names.includes("chat_stopped"), names.join(", "));
  assert.ok(!names.includes("chat_done"), names.join(", "));
  // The deleted session's failed end shows nothing in the new session the page went on to.
  await page.getByTestId("chat-send").waitFor();
  assert.equal(await page.getByTestId("message-content").count(), 0);
  assert.equal((await invoke("get_total_usage")).total_input_tokens - usageBefore, deleted_prompt_tokens);
  assert.ok(!(await invoke("get_chat_sessions", { toolId: "claude-code", userId: null })).some((row) => row.id === sessionId));
  await closePages();
});
