// A new user's first message on a fresh profile, with the seeded MCP servers enabled and none of
// their npm packages installed, while the program's npm registry takes connections and never
// answers: the answer does not wait for the installations, which go on into a staging folder of
// the program's own npm folder in its data folder (never npm's global one), and the MCP dialog
// shows those servers as installing. Once npm gives up on the registry, each of them says why, and
// neither the dialog's tool list nor its refresh waits for them again.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { test } from "node:test";
import { contentEvent, listenOnLoopback, startChatProvider } from "./loopback.mjs";
import { connect, startOrvane } from "./orvane_process.mjs";

// The running npm installations of a package of the seeded servers (npm soon rewrites its command
// line to "npm install {package}").
function seededInstalls() {
  const found = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const line = readFileSync(`/proc/${name}/cmdline`, "utf8");
      if (/\binstall\b/.test(line) && line.includes("@modelcontextprotocol/server-")) found.push(Number(name));
    } catch {}
  }
  return found;
}

// Waits until `condition` holds, running `refresh` (which may update what it reads) before each look.
const until = async (condition, ms, refresh = async () => {}) => {
  const deadline = Date.now() + ms;
  for (;;) {
    await refresh();
    // Looked at once a round: a second look could miss a process the first one saw.
    const met = condition();
    if (met || Date.now() >= deadline) return met;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
};

test("the first message is answered while the seeded servers' packages install", { timeout: 90000 }, async () => {
  const stalled = createServer(() => {});   // takes connections, never answers
  const registry = await listenOnLoopback(stalled);
  const provider = await startChatProvider((body, request, response) => {
    response.writeHead(200, { "Content-Type": "text/event-stream" });
    response.end(contentEvent("你好") + "data: [DONE]\n\n");
  });
  const orvane = await startOrvane({ env: { ORVANE_NPM_REGISTRY_URL: registry.origin, npm_config_registry: `${registry.origin}/` } });
  try {
    const { call } = await connect(orvane);
    const seeded = (await call("get_mcp_servers")).filter((server) => server.enabled).map((server) => server.id);
    assert.deepEqual(seeded.sort(), ["filesystem", "memory", "puppeteer"]);
    await call("add_provider", { id: "e2e-model", name: "E2E Model", baseUrl: `${provider.origin}/v1`, icon: "🧪", category: "relay" });
    await call("set_provider_api_key", { providerId: "e2e-model", apiKey: "sk-e2e-first-0123456789" });
    await call("activate_provider_for_tool", { toolId: "codex", providerId: "e2e-model" });
    const session = await call("create_chat_session", { toolId: "codex" });

    const started = Date.now();
    assert.equal(await call("stream_chat", { sessionId: session.id, toolId: "codex", newMessage: "你好" }), null);
    const took = Date.now() - started;
    assert.ok(took < 5000, `the first answer took ${took} ms`);
    const messages = await call("get_chat_messages", { sessionId: session.id });
    assert.equal(messages.at(-1).content, "你好");

    // The installation goes into a staging folder of the program's own, not npm's global one (in
    // this test's tree too, at npm-global). The folder is made just before npm starts: wait for npm.
    const npmFolder = join(orvane.home.env.XDG_DATA_HOME, "com.orvane.app", "npm");
    assert.ok(await until(() => existsSync(join(npmFolder, ".staging")), 20000),
              "npm never began an installation into the program's own folder");
    assert.ok(await until(() => seededInstalls().length > 0, 10000), "no installation is under way");
    assert.ok(!existsSync(join(orvane.home.root, "npm-global", "lib")), "npm wrote into its global folder");
    const { pending } = await call("get_discovered_mcp_tools");
    assert.ok(seeded.some((id) => pending[id] === "installing"), JSON.stringify(pending));

    // npm gives up on a registry that does not answer; each server then says why, and nothing
    // waits for it any more (the dialog's list waits up to 25 s, its refresh up to 60 s).
    let failed = {};
    assert.ok(await until(() => Object.keys(failed).length === seeded.length, 40000, async () => {
      failed = (await call("get_discovered_mcp_tools")).install_failed;
    }), `not every installation failed: ${JSON.stringify(failed)}`);
    for (const id of seeded)
      assert.match(failed[id], new RegExp(`^安装 @modelcontextprotocol/server-\\S+ 失败: 无法连接 npm 仓库 ${registry.origin}: `), failed[id]);
    assert.ok(!existsSync(join(npmFolder, "lib", "node_modules", "@modelcontextprotocol")), "a half installation was kept");
    for (const command of ["get_mcp_tools", "refresh_mcp_tools"]) {
      const asked = Date.now();
      await call(command);
      assert.ok(Date.now() - asked < 10000, `${command} waited ${Date.now() - asked} ms for servers that cannot be installed`);
    }
  } finally {
    await orvane.stop();
    stalled.closeAllConnections?.();
    await Promise.race([registry.close(), new Promise((resolve) => setTimeout(resolve, 1000))]);
    await provider.close();
  }
});
