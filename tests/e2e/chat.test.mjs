// A chat through the bridge against a loopback stand-in provider: the page listening on the event
// socket hears the streamed answer as chat_token events, the answer is stored, the trace is written.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";
import { contentEvent, startChatProvider } from "./loopback.mjs";
import { chromiumOptions, freshHome, startOrvane } from "./orvane_process.mjs";

// Streams a fixed answer in three pieces, a usage chunk and the end marker, for every chat request.
function startProvider() {
  const requests = [];
  return startChatProvider((body, request, response) => {
    requests.push({ authorization: request.headers.authorization, body });
    response.writeHead(200, { "Content-Type": "text/event-stream" });
    for (const piece of ["你好", "，我是", "测试助手"]) response.write(contentEvent(piece));
    response.write(`data: ${JSON.stringify({ choices: [], usage: { prompt_tokens: 12, completion_tokens: 5, total_tokens: 17 } })}\n\n`);
    response.end("data: [DONE]\n\n");
  }).then((listening) => ({ ...listening, requests }));
}

let provider;
let home;
let orvane;
let browser;
let profile;

before(async () => {
  provider = await startProvider();
  home = freshHome();
  orvane = await startOrvane({ home });
  profile = freshHome();
  browser = await chromium.launchPersistentContext(profile.root, chromiumOptions);
});
after(async () => {
  await browser?.close();
  await orvane?.stop();
  await provider?.close();
  home?.remove();
  profile?.remove();
});

test("stream_chat streams chat_token events to the page, stores the answer and writes the trace", async () => {
  const page = await browser.newPage();
  await page.goto(orvane.url);
  const outcome = await page.evaluate(async (baseUrl) => {
    const { key } = await (await fetch("/ipc/bootstrap?window=main")).json();
    const invoke = async (cmd, args = {}) => {
      const answer = await (await fetch("/ipc/invoke", { method: "POST", body: JSON.stringify({ cmd, args, window: "main", key }) })).json();
      if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
      return answer.value;
    };
    const events = [];
    const socket = new WebSocket(`ws://${location.host}/ipc/events?window=main`);
    await new Promise((resolve, reject) => {
      socket.onopen = resolve;
      socket.onerror = reject;
    });
    // Events queued together arrive as one array of them.
    socket.onmessage = (message) => events.push(...[JSON.parse(message.data)].flat());
    // The socket joins the bridge's list just after it opens: emit until the page hears it.
    for (let attempt = 0; attempt < 50 && !events.some((e) => e.event === "chat-e2e-ready"); attempt++) {
      await invoke("plugin:event|emit", { event: "chat-e2e-ready", payload: {} });
      await new Promise((resolve) => setTimeout(resolve, 100));
    }

    await invoke("add_provider", { id: "e2e-model", name: "E2E Model", baseUrl: `${baseUrl}/v1`, icon: "🧪", category: "relay" });
    await invoke("set_provider_api_key", { providerId: "e2e-model", apiKey: "sk-e2e-chat-0123456789" });
    await invoke("activate_provider_for_tool", { toolId: "codex", providerId: "e2e-model" });
    const session = await invoke("create_chat_session", { toolId: "codex" });
    const answer = await invoke("stream_chat", { sessionId: session.id, toolId: "codex", newMessage: "你是谁？" });
    for (let attempt = 0; attempt < 50 && !events.some((e) => e.event === "chat_done"); attempt++)
      await new Promise((resolve) => setTimeout(resolve, 100));
    const messages = await invoke("get_chat_messages", { sessionId: session.id });
    return { sessionId: session.id, answer, events, messages: messages.map((m) => [m.role, m.content]) };
  }, provider.origin);

  assert.equal(outcome.answer, null);
  const tokens = outcome.events.filter((e) => e.event === "chat_token").map((e) => e.payload.content);
  assert.deepEqual(tokens, ["你好", "你好，我是", "你好，我是测试助手", "你好，我是测试助手"]);
  const names = outcome.events.map((e) => e.event).filter((name) => name !== "chat-e2e-ready");
  assert.deepEqual(names.slice(-2), ["chat-finished", "chat_done"]);
  assert.deepEqual(outcome.messages, [["user", "你是谁？"], ["assistant", "你好，我是测试助手"]]);

  assert.equal(provider.requests.length, 1);
  assert.equal(provider.requests[0].authorization, "Bearer sk-e2e-chat-0123456789");
  assert.equal(provider.requests[0].body.messages.at(-1).content, "你是谁？");

  const trace = join(home.env.HOME, ".orvane", "sessions", `${outcome.sessionId}.jsonl`);
  assert.ok(existsSync(trace), "the session's trace file exists");
  const kinds = readFileSync(trace, "utf8").trim().split("\n").map((line) => JSON.parse(line).kind);
  assert.deepEqual(kinds, ["SessionStart", "UserMessage", "AgentThought", "SessionEnd"]);
});
