// The local gateway end to end: the real `openai` client, pointed at the gateway, against a
// loopback stand-in provider that checks the stored key and streams server-sent events with pauses.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { test } from "node:test";
import OpenAI from "openai";
import { freePort, listenOnLoopback } from "./loopback.mjs";
import { connect, startOrvane } from "./orvane_process.mjs";

const storedKey = "sk-e2e-stored-key";

// A stand-in provider on 127.0.0.1: /v1/models, and /v1/chat/completions whole or streamed. A
// streamed answer sends its first event, then holds the rest until `releaseStream` is called (or
// 5 s pass), so the test can tell whether the client saw the first event before the end.
async function startProvider() {
  const requests = [];
  let release;
  const released = new Promise((resolve) => (release = resolve));
  let streamFinished = false;
  const server = createServer(async (request, response) => {
    let body = "";
    for await (const chunk of request) body += chunk;
    requests.push({ method: request.method, url: request.url, headers: request.headers, body });
    if (request.headers.authorization !== `Bearer ${storedKey}`) {
      response.writeHead(401, { "content-type": "application/json" });
      response.end(JSON.stringify({ error: { message: "bad key" } }));
      return;
    }
    if (request.method === "GET" && request.url === "/v1/models") {
      response.writeHead(200, { "content-type": "application/json" });
      response.end(JSON.stringify({ object: "list", data: [{ id: "stand-in-1", name: "Stand-in" }, { id: "stand-in-2" }] }));
      return;
    }
    if (request.method === "POST" && request.url === "/v1/chat/completions") {
      const asked = JSON.parse(body);
      const base = { id: "chatcmpl-1", created: 1765800000, model: asked.model };
      if (!asked.stream) {
        response.writeHead(200, { "content-type": "application/json" });
        response.end(JSON.stringify({ ...base, object: "chat.completion", choices: [{ index: 0, finish_reason: "stop",
          message: { role: "assistant", content: "你好，整段回答" } }], usage: { prompt_tokens: 3, completion_tokens: 4, total_tokens: 7 } }));
        return;
      }
      const event = (content, finish = null) =>
        `data: ${JSON.stringify({ ...base, object: "chat.completion.chunk", choices: [{ index: 0, delta: { content }, finish_reason: finish }] })}\n\n`;
      response.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
      response.write(event("第一段"));
      await Promise.race([released, new Promise((resolve) => setTimeout(resolve, 5000))]);
      await new Promise((resolve) => setTimeout(resolve, 50));
      response.write(event("第二段"));
      await new Promise((resolve) => setTimeout(resolve, 50));
      response.write(event("", "stop"));
      response.end("data: [DONE]\n\n");
      streamFinished = true;
      return;
    }
    response.writeHead(404);
    response.end("no route");
  });
  return { ...(await listenOnLoopback(server)), requests, releaseStream: () => release(), streamFinished: () => streamFinished };
}

test("the openai client reaches the provider through the gateway, whole and streamed", async (t) => {
  const provider = await startProvider();
  t.after(() => provider.close());
  const orvane = await startOrvane();
  t.after(() => orvane.stop());
  const invoke = (await connect(orvane)).call;

  await invoke("add_provider", { id: "e2e-gateway", name: "E2E Gateway", baseUrl: `${provider.origin}/v1/`, icon: "🧪", category: "relay" });
  await invoke("set_provider_api_key", { providerId: "e2e-gateway", apiKey: storedKey });
  const models = await invoke("fetch_provider_models", { providerId: "e2e-gateway" });
  assert.deepEqual(models.map((model) => [model.id, model.name]), [["stand-in-1", "Stand-in"], ["stand-in-2", null]]);

  const stored = await invoke("get_provider", { id: "e2e-gateway" });
  const port = await freePort();
  assert.equal(await invoke("start_local_gateway", { upstreamBaseUrl: stored.base_url, apiKey: stored.api_key, port }),
               `gateway started on 127.0.0.1:${port}`);
  t.after(() => invoke("stop_local_gateway").catch(() => null));
  const status = await invoke("local_gateway_status");
  assert.deepEqual(status, { port, running: true, upstream_origin: provider.origin, upstream_path_prefix: "/v1" });
  const [gatewayUrl] = await invoke("build_gateway_url", { upstreamBaseUrl: stored.base_url, port });

  // The client holds no key of the provider's: the gateway puts the stored one in.
  const client = new OpenAI({ baseURL: gatewayUrl, apiKey: "sk-not-the-providers", maxRetries: 0, timeout: 20000 });
  const whole = await client.chat.completions.create({ model: "stand-in-1", messages: [{ role: "user", content: "hi" }] });
  assert.equal(whole.choices[0].message.content, "你好，整段回答");

  const stream = await client.chat.completions.create({ model: "stand-in-1", stream: true, messages: [{ role: "user", content: "hi" }] });
  const pieces = [];
  let finishedAtFirstPiece;
  for await (const chunk of stream) {
    const content = chunk.choices[0]?.delta?.content ?? "";
    if (pieces.length === 0) {
      finishedAtFirstPiece = provider.streamFinished();
      provider.releaseStream();
    }
    pieces.push(content);
  }
  assert.equal(finishedAtFirstPiece, false, "the first event arrived while the provider was still answering");
  assert.deepEqual(pieces, ["第一段", "第二段", ""]);

  const chats = provider.requests.filter((request) => request.url === "/v1/chat/completions");
  assert.equal(chats.length, 2);
  for (const request of chats) {
    assert.equal(request.headers.authorization, `Bearer ${storedKey}`);
    assert.equal(request.headers.host, new URL(provider.origin).host);
  }

  await invoke("stop_local_gateway");
  assert.equal((await invoke("local_gateway_status")).running, false);
  await assert.rejects(fetch(`${gatewayUrl}/models`), "nothing listens after the stop");
});
