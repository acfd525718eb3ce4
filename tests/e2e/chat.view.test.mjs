// The chat view in a real page against the program in browser mode, chatting through a loopback
// stand-in provider set up as Claude Code's: a streamed answer, stopping a long one, the provider's
// failure shown in the chat, an HTML answer run in the right panel's preview, the session list with
// rename and delete, and a slash command. The tests run in order on one start and one page.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { contentEvent, startChatProvider } from "./loopback.mjs";
import { connect, freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

const api_key = "sk-e2e-chat-0123456789abcdef";
const short_answer = ["你好", "，我是", "测试", "助手"];
const long_pieces = 200;
const quick_answer = "快答";
const html_answer =
  '<!DOCTYPE html><html><body><p id="out">未运行</p><script>document.getElementById("out").textContent = "脚本已运行：" + self.origin;</script></body></html>';

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The stand-in provider. The last user message picks the answer: "失败" gets a 401, "网页" an HTML
// page at once, "长" a slow answer of many pieces, "快" one piece at once, anything else the short
// answer, one piece every 300 ms so the page shows each.
// Ten columns of addresses: far wider than the conversation.
const wide_table = [
  `| ${Array.from({ length: 10 }, (_, i) => `列${i}`).join(" | ")} |`,
  `|${" --- |".repeat(10)}`,
  `| ${Array.from({ length: 10 }, (_, i) => `https://example.test/docs/section-${i}/page`).join(" | ")} |`,
].join("\n");

function startProvider() {
  const requests = [];
  return startChatProvider(async (parsed, request, response) => {
    requests.push({ authorization: request.headers.authorization, body: parsed });
    const asked = parsed.messages.filter((message) => message.role === "user").at(-1)?.content ?? "";
    const text = typeof asked === "string" ? asked : JSON.stringify(asked);
    if (text.includes("失败")) {
      response.writeHead(401, { "Content-Type": "application/json" }).end(JSON.stringify({ error: { message: "invalid api key" } }));
      return;
    }
    const [pieces, gap] = text.includes("网页")
      ? [[html_answer], 0]
      : text.includes("宽表")
      ? [[wide_table], 0]
      : text.includes("长")
      ? [Array.from({ length: long_pieces }, (_, i) => `第${i}段。`), 100]
      : text.includes("快")
        ? [[quick_answer], 0]
        : [short_answer, 400];
    response.writeHead(200, { "Content-Type": "text/event-stream" });
    let open = true;
    response.on("close", () => (open = false));
    for (const piece of pieces) {
      if (!open) return;
      response.write(contentEvent(piece));
      if (gap) await pause(gap);
    }
    if (open) response.end("data: [DONE]\n\n");
  }, { "/update.json": { version: "0.0.1" } }).then((listening) => ({ ...listening, requests }));
}

let provider;
let home;
let orvane;
let layout;
let page;
let invoke;

before(async () => {
  provider = await startProvider();
  home = freshHome();
  orvane = await startOrvane({ home, env: { ORVANE_UPDATER_ENDPOINT: `${provider.origin}/update.json` } });
  invoke = (await connect(orvane)).call;
  await invoke("add_provider", { id: "e2e-chat", name: "E2E Chat", baseUrl: `${provider.origin}/v1`, icon: "🧪", category: "relay" });
  await invoke("set_provider_api_key", { providerId: "e2e-chat", apiKey: api_key });
  await invoke("activate_provider_for_tool", { toolId: "claude-code", providerId: "e2e-chat" });

  layout = await openMainLayout(orvane, "chat");
  page = layout.page;
});

after(async () => {
  await layout?.close();
  await orvane?.stop();
  home?.remove();
  await provider?.close();
});

const input = () => page.getByTestId("chat-input");
const lastAnswer = () => page.getByTestId("message-assistant").last().getByTestId("message-content");

async function send(text) {
  await input().fill(text);
  await input().press("Enter");
}

test("a new chat streams its answer piece by piece and ends with the send button back", async () => {
  await page.getByTestId("chat-new-session").click();
  await page.getByTestId("session-header").waitFor();
  await send("介绍一下你自己");
  // Each growing prefix of the answer shows on its own before the whole text.
  let seen = "";
  for (let index = 1; index <= short_answer.length; index++) {
    const prefix = short_answer.slice(0, index).join("");
    await page.waitForFunction(
      (text) => [...document.querySelectorAll('[data-testid="message-assistant"] [data-testid="message-content"]')].at(-1)?.textContent === text,
      prefix,
      { timeout: 10000 },
    );
    seen = prefix;
  }
  assert.equal(seen, short_answer.join(""));
  await page.getByTestId("chat-send").waitFor({ timeout: 10000 });
  const last = provider.requests.at(-1);
  assert.equal(last.authorization, `Bearer ${api_key}`);
  assert.ok(last.body.messages.some((message) => message.role === "user" && message.content === "介绍一下你自己"));
  assert.deepEqual(await page.getByTestId("message-user").getByTestId("message-content").allTextContents(), ["介绍一下你自己"]);
});

// The reply of stream_chat comes right behind its last events here, over another connection: the
// page must still show every answer.
test("an answer that comes at once is shown every time", async () => {
  for (let round = 1; round <= 20; round++) {
    await send(`快 ${round}`);
    await page.waitForFunction(
      (round) => [...document.querySelectorAll('[data-testid="message-user"] [data-testid="message-content"]')].at(-1)?.textContent === `快 ${round}`,
      round,
      { timeout: 10000 },
    );
    await page.getByTestId("chat-send").waitFor({ timeout: 10000 });
    assert.equal(await lastAnswer().textContent(), quick_answer, `round ${round}`);
  }
});

test("stopping a long answer ends the turn and the answer grows no further", async () => {
  await send("讲一个很长的故事");
  await page.waitForFunction(
    () => ([...document.querySelectorAll('[data-testid="message-assistant"] [data-testid="message-content"]')].at(-1)?.textContent ?? "").includes("第3段"),
    null,
    { timeout: 10000 },
  );
  await page.getByTestId("chat-stop").click();
  await page.getByTestId("chat-send").waitFor();
  const stopped = await lastAnswer().textContent();
  assert.ok(!stopped.includes(`第${long_pieces - 1}段`));
  await pause(1000);
  assert.equal(await lastAnswer().textContent(), stopped);
  assert.equal(await input().isDisabled(), false);
});

test("a provider that refuses the key shows its status and answer once, under what to check", async () => {
  await send("这次会失败吗");
  await page.getByText("HTTP 401", { exact: false }).first().waitFor({ timeout: 15000 });
  await page.getByTestId("chat-send").waitFor();
  const failed = (await page.getByTestId("message-content").allTextContents()).filter((text) => text.includes("❌ 发送失败"));
  // the failed call after the error event adds no second message
  assert.equal(failed.length, 1);
  assert.ok(failed[0].includes(`Provider: ${provider.origin}/v1`), failed[0]);
  const answered = failed[0].indexOf('HTTP 401: {"error":{"message":"invalid api key"}}');
  assert.ok(answered > failed[0].indexOf("请检查"), failed[0]);
  // the provider's answer once on the whole page, not again in a line of its own
  assert.equal((await page.locator("body").innerText()).split("invalid api key").length, 2);
  assert.equal(await page.getByTestId("chat-error").count(), 0);
  // the question stays in the conversation
  assert.ok((await page.getByTestId("message-user").allTextContents()).some((text) => text.includes("这次会失败吗")));
});

// A text file dropped on the chat, as the desktop's file manager drops it.
async function dropTextFile(name, text) {
  const transfer = await page.evaluateHandle(([name, text]) => {
    const data = new DataTransfer();
    data.items.add(new File([text], name, { type: "text/plain" }));
    return data;
  }, [name, text]);
  await page.getByTestId("chat-view").dispatchEvent("drop", { dataTransfer: transfer });
  await page.getByTestId("pending-attachments").getByText(name).waitFor();
}

test("a chat sent with a file is titled with what was typed, or else with the file's name", async () => {
  for (const [typed, title] of [["", "会议纪要.txt"], ["帮我看看", "帮我看看"]]) {
    await page.getByTestId("chat-tab-new").click();
    await page.waitForFunction(() => document.querySelector('[data-testid="session-title"]')?.textContent === "新对话", null, { timeout: 10000 });
    await dropTextFile("会议纪要.txt", "第一项：预算。第二项：人员。");
    await send(typed);
    await page.getByTestId("chat-send").waitFor({ timeout: 15000 });
    const header = page.getByTestId("session-title");
    await page.waitForFunction((title) => document.querySelector('[data-testid="session-title"]')?.textContent === title, title, { timeout: 10000 });
    assert.equal(await header.textContent(), title);
    assert.equal(await page.locator(".chat-tab.active .chat-tab-title").textContent(), title);
    const listed = (await invoke("get_chat_sessions", { toolId: "claude-code" })).map((session) => session.title);
    assert.ok(listed.includes(title), listed.join(", "));
    assert.ok(!listed.some((stored) => stored.includes("预算")), listed.join(", "));
  }
  // Back to the first conversation, which the tests below go on with.
  await page.getByTestId("chat-tab").first().click();
  await page.getByTestId("message-user").getByText("介绍一下你自己").waitFor();
});

test("a table wider than the conversation scrolls inside its message; the conversation never scrolls sideways", async () => {
  await send("画一张宽表");
  await page.getByTestId("chat-send").waitFor({ timeout: 10000 });
  await lastAnswer().locator("table").waitFor();
  const widths = await page.evaluate(() => {
    const list = document.querySelector('[data-testid="chat-messages"]');
    const table = [...list.querySelectorAll(".markdown table")].at(-1);
    return { list: list.scrollWidth - list.clientWidth, table: table.scrollWidth - table.clientWidth };
  });
  assert.equal(widths.list, 0);
  assert.ok(widths.table > 0, JSON.stringify(widths));
});

test("an HTML answer previewed in the right panel runs its script in an opaque origin", async () => {
  await send("写一个网页");
  await page.getByTestId("chat-send").waitFor({ timeout: 10000 });
  await page.getByTestId("message-assistant").last().click();
  const preview = page.getByTestId("right-preview");
  await preview.getByRole("button", { name: "HTML", exact: true }).click();
  await page.frameLocator('[data-testid="right-preview-html"]').getByText("脚本已运行：null").waitFor({ timeout: 10000 });
  await page.getByTestId("right-panel-close").click();
});

test("the header renames the session, lists the sessions, and deleting starts a new one", async () => {
  await page.getByTestId("session-rename").click();
  await page.getByTestId("session-title-input").fill("  端到端会话 ");
  await page.getByTestId("session-title-input").press("Enter");
  await page.getByTestId("toast").filter({ hasText: "会话已重命名" }).waitFor();
  assert.equal(await page.getByTestId("session-title").textContent(), "端到端会话");
  const renamed = (await invoke("get_chat_sessions", { toolId: "claude-code", userId: null })).find((row) => row.title === "端到端会话");
  assert.ok(renamed);

  await page.getByTestId("session-list-button").click();
  await page.getByTestId("session-menu-item").filter({ hasText: "端到端会话" }).waitFor();
  await page.getByTestId("session-menu-new").click();
  await page.waitForFunction(() => document.querySelector('[data-testid="session-title"]')?.textContent !== "端到端会话");
  // the new session's (empty) conversation replaces the old one once it has loaded
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="message-content"]').length === 0);

  await page.getByTestId("session-list-button").click();
  await page.getByTestId("session-menu-item").filter({ hasText: "端到端会话" }).click();
  await page.getByTestId("message-user").first().waitFor();
  assert.ok((await page.getByTestId("message-content").allTextContents()).includes("介绍一下你自己"));

  await page.getByTestId("session-delete").click();
  await page.getByTestId("toast").filter({ hasText: "会话已删除" }).waitFor();
  const left = await invoke("get_chat_sessions", { toolId: "claude-code", userId: null });
  assert.ok(!left.some((row) => row.id === renamed.id));
  await page.getByTestId("session-header").waitFor();
  assert.notEqual(await page.getByTestId("session-title").textContent(), "端到端会话");
});

test("a slash command of the tool opens its view", async () => {
  await input().fill("/mo");
  await page.getByTestId("slash-popup").waitFor();
  assert.ok((await page.getByTestId("slash-popup").textContent()).includes("切换 Claude 模型"));
  await input().press("Enter");
  await page.getByTestId("view-providers").waitFor();
  assert.equal(await page.getByTestId("chat-view").count(), 0);
});
