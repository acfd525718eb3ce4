// The task chain in a real page: a chat against a loopback stand-in provider whose model delegates
// a sub-task; the sub-agent calls a tool and reports; the chain then shows user → rounds → the
// delegation → the sub-agent → its tool, and a click shows a node's input and output.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { contentEvent, startChatProvider } from "./loopback.mjs";
import { connect, freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

const toolCallEvent = (id, name, args) =>
  `data: ${JSON.stringify({ choices: [{ index: 0, delta: { tool_calls: [{ index: 0, id, type: "function", function: { name, arguments: args } }] } }] })}\n\n`;

// Streamed requests are the main chat: first a delegation, then, once it has the report, the answer.
// Non-streamed ones are the sub-agent: a list_dir call, then its report.
function startProvider() {
  const requests = [];
  return startChatProvider((parsed, request, response) => {
    requests.push(parsed);
    const answered = parsed.messages.some((message) => message.role === "tool");
    if (parsed.stream) {
      response.writeHead(200, { "Content-Type": "text/event-stream" });
      response.write(answered ? contentEvent("子任务已完成，汇总如上。") : toolCallEvent("call_d1", "delegate_agent", JSON.stringify({ mode: "general", task: "列出项目文件" })));
      response.end("data: [DONE]\n\n");
      return;
    }
    const message = answered
      ? { role: "assistant", content: "项目里有 notes.txt" }
      : { role: "assistant", content: "", tool_calls: [{ id: "call_l1", type: "function", function: { name: "list_dir", arguments: '{"path":"."}' } }] };
    response.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ choices: [{ index: 0, message }], usage: { prompt_tokens: 10, completion_tokens: 3 } }));
  }).then((listening) => ({ ...listening, requests }));
}

let provider;
let home;
let orvane;
let layout;
let page;

before(async () => {
  provider = await startProvider();
  home = freshHome();
  const work = join(home.root, "proj");
  mkdirSync(work, { recursive: true });
  writeFileSync(join(work, "notes.txt"), "hi\n");
  orvane = await startOrvane({ home });
  const { call } = await connect(orvane);
  await call("add_provider", { id: "e2e-chain", name: "E2E Chain", baseUrl: `${provider.origin}/v1`, icon: "🧪", category: "relay" });
  await call("set_provider_api_key", { providerId: "e2e-chain", apiKey: "sk-e2e-chain" });
  await call("activate_provider_for_tool", { toolId: "rederi-agent", providerId: "e2e-chain" });
  await call("set_harness_settings", { workdir: work });
  layout = await openMainLayout(orvane, "chat");
  page = layout.page;
  // Rederi's chat toolbar has the task chain's entry.
  await layout.browser.addInitScript(() => localStorage.setItem("orvane-active-tool", "rederi-agent"));
  await page.reload();
  await page.getByTestId("main-layout").waitFor({ timeout: 30000 });
});

after(async () => {
  await layout?.close();
  await orvane?.stop();
  home?.remove();
  await provider?.close();
});

test("a delegated sub-task shows in the task chain under the call that delegated it", async () => {
  await page.getByTestId("chat-new-session").click();
  await page.getByTestId("session-header").waitFor();
  await page.getByTestId("chat-input").fill("帮我看看项目");
  await page.getByTestId("chat-input").press("Enter");
  await page.waitForFunction(
    () => [...document.querySelectorAll('[data-testid="message-assistant"] [data-testid="message-content"]')].at(-1)?.textContent?.includes("汇总如上"),
    null,
    { timeout: 60000 },
  );
  const report = provider.requests.at(-1).messages.at(-1);
  assert.equal(provider.requests.filter((request) => !request.stream).length, 2, JSON.stringify(report));

  await page.getByTitle("查看 Agent 任务链执行图").click();
  await page.getByTestId("view-taskchain").waitFor();
  const nodes = page.getByTestId("chain-node");
  // user, round 1, the delegation, the sub-agent and its list_dir (an answer without tools has no round node).
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="chain-node"]').length === 5, null, { timeout: 10000 }).catch(async (error) => {
    await page.screenshot({ path: "/tmp/orch-shots/fail.png" });
    throw new Error(`${error.message}: ${await nodes.evaluateAll((elements) => elements.map((element) => element.getAttribute("data-id")))}`);
  });
  const ids = await nodes.evaluateAll((elements) => elements.map((element) => element.getAttribute("data-id")));
  for (const id of ["call_d1", "sub-call_d1", "sub-call_d1-t0"]) assert.ok(ids.includes(id), `${id} in ${ids}`);
  assert.match(await page.getByTestId("view-taskchain").textContent(), /5 个节点/);
  // It opens fitted to the canvas: every node, the sub-agent's tool at the far right included, is in sight.
  const canvas = await page.getByTestId("taskchain-canvas").boundingBox();
  for (const id of ids) {
    const box = await page.locator(`[data-id="${id}"]`).boundingBox();
    assert.ok(
      box.x >= canvas.x - 1 && box.x + box.width <= canvas.x + canvas.width + 1 && box.y >= canvas.y - 1 && box.y + box.height <= canvas.y + canvas.height + 1,
      `${id} at ${JSON.stringify(box)} lies outside the canvas ${JSON.stringify(canvas)}`,
    );
  }
  // The sub-agent sits right of the call that delegated it and left of its tool.
  const x = async (id) => (await page.locator(`[data-id="${id}"]`).boundingBox()).x;
  assert.ok((await x("call_d1")) < (await x("sub-call_d1")));
  assert.ok((await x("sub-call_d1")) < (await x("sub-call_d1-t0")));

  // The wheel zooms out (0.9 a step) until the whole chain fits beside the detail panel.
  const width = async () => (await page.getByTestId("taskchain-svg").boundingBox()).width;
  const before = await width();
  await page.getByTestId("taskchain-canvas").hover();
  for (let step = 0; step < 4; step++) await page.mouse.wheel(0, 100);
  await page.waitForFunction((wide) => document.querySelector('[data-testid="taskchain-svg"]').getBoundingClientRect().width < wide * 0.7, before);

  await page.locator('[data-id="sub-call_d1"]').click();
  const detail = page.getByTestId("taskchain-detail");
  await detail.waitFor();
  assert.match(await detail.textContent(), /子Agent·调研/);
  assert.match(await detail.textContent(), /列出项目文件/);
  await page.screenshot({ path: join(process.env.ORVANE_SCREENSHOT_DIR ?? home.root, "taskchain.png") });
  await page.locator('[data-id="sub-call_d1-t0"]').click();
  assert.match(await detail.textContent(), /notes\.txt/);

  await page.getByTestId("taskchain-close").click();
  await page.getByTestId("chat-input").waitFor();
});
