// A new user's first message: send → first "chat_token" on a fresh profile with the seeded MCP
// servers enabled (none of their packages installed), once with the npm registry unreachable (a
// loopback port nobody listens on) and once with it reachable but slow (a loopback registry that
// answers after 10 s), each against the same send with every MCP server disabled; the median of 5
// fresh homes for each. Prints one `RATIO name ours baseline unit baseline…` line per registry.
import { createServer } from "node:http";
import WebSocket from "ws";
import { contentEvent, freePort, listenOnLoopback, startChatProvider } from "../../tests/e2e/loopback.mjs";
import { connect, startOrvane } from "../../tests/e2e/orvane_process.mjs";

const homes = 5;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The events of the program's main page, as a page hears them.
async function listen(orvane) {
  const events = [];
  const socket = new WebSocket(`ws://127.0.0.1:${orvane.port}/ipc/events?window=main`, {
    headers: { "X-Orvane-Token": orvane.token, Origin: `http://127.0.0.1:${orvane.port}` },
  });
  await new Promise((resolve, reject) => {
    socket.once("open", resolve);
    socket.once("error", reject);
  });
  socket.on("message", (data) => {
    for (const event of [JSON.parse(data)].flat()) events.push({ ...event, at: performance.now() });
  });
  return { events, close: () => socket.close() };
}

// One fresh home: the time from stream_chat to the first chat_token, in ms.
async function firstToken(provider, registryUrl, mcpEnabled) {
  const orvane = await startOrvane({ env: { npm_config_registry: registryUrl } });
  try {
    const { call } = await connect(orvane);
    if (!mcpEnabled)
      for (const server of await call("get_mcp_servers"))
        await call("update_mcp_server", { ...server, enabled: false });
    await call("add_provider", { id: "bench", name: "Bench", baseUrl: `${provider.origin}/v1`, icon: "🧪", category: "relay" });
    await call("set_provider_api_key", { providerId: "bench", apiKey: "sk-bench-first-0123456789" });
    await call("activate_provider_for_tool", { toolId: "codex", providerId: "bench" });
    const session = await call("create_chat_session", { toolId: "codex" });
    const events = await listen(orvane);
    // The socket joins the bridge's list just after it opens: emit until it hears one.
    for (let attempt = 0; attempt < 50 && !events.events.some((e) => e.event === "bench-ready"); attempt++) {
      await call("plugin:event|emit", { event: "bench-ready", payload: {} });
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const sent = performance.now();
    await call("stream_chat", { sessionId: session.id, toolId: "codex", newMessage: "你好" });
    const token = events.events.find((event) => event.event === "chat_token");
    events.close();
    if (!token) throw new Error("no chat_token came");
    return token.at - sent;
  } finally {
    await orvane.stop();
  }
}

const provider = await startChatProvider((body, request, response) => {
  response.writeHead(200, { "Content-Type": "text/event-stream" });
  response.end(contentEvent("你好") + "data: [DONE]\n\n");
});
const slow = createServer((request, response) => {
  request.resume();
  setTimeout(() => response.writeHead(404, { "Content-Type": "application/json" }).end("{}"), 10000);
});
const slowRegistry = await listenOnLoopback(slow);
const registries = {
  unreachable: `http://127.0.0.1:${await freePort()}/`,
  slow: `${slowRegistry.origin}/`,
};

try {
  for (const [name, url] of Object.entries(registries)) {
    const withServers = [];
    const withoutServers = [];
    for (let home = 0; home < homes; ++home) {
      withServers.push(await firstToken(provider, url, true));
      withoutServers.push(await firstToken(provider, url, false));
    }
    console.log(`first token (${name} registry): with servers ${withServers.map((t) => t.toFixed(0)).join(" ")} ms; ` +
                `without ${withoutServers.map((t) => t.toFixed(0)).join(" ")} ms`);
    console.log(`RATIO first_token_${name} ${median(withServers).toFixed(2)} ${median(withoutServers).toFixed(2)} ms ` +
                `every MCP server disabled (aim: under 1000 ms, within 200 ms)`);
  }
} finally {
  slow.closeAllConnections?.();
  await Promise.race([slowRegistry.close(), new Promise((resolve) => setTimeout(resolve, 1000))]);
  await provider.close();
}
