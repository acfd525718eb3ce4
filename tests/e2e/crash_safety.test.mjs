// The program killed with SIGKILL in the middle of its writes, again and again: every managed
// configuration file holds either its old or its new content, and the database opens whole.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createServer as createNetServer } from "node:net";
import { join } from "node:path";
import { test } from "node:test";
import { listenOnLoopback } from "./loopback.mjs";
import { buildDir, connect, freshHome, orvaneEnv, startOrvane } from "./orvane_process.mjs";

const databasePath = (home) => join(home.env.XDG_DATA_HOME, "com.orvane.app", "tarnwell.db");

function databaseCheck(home) {
  const script = "import sqlite3,sys\nc=sqlite3.connect(sys.argv[1])\nprint(c.execute('pragma integrity_check').fetchone()[0])\n" +
                 "print(c.execute('select count(*) from providers').fetchone()[0])";
  const [integrity, providers] = execFileSync("python3", ["-c", script, databasePath(home)], { encoding: "utf8" }).trim().split("\n");
  return { integrity, providers: Number(providers) };
}

const killAfter = async (orvane, ms) => {
  await new Promise((resolve) => setTimeout(resolve, ms));
  process.kill(orvane.pid, "SIGKILL");
  // Gone once reaped (a process killed by a signal has no exit code).
  for (;;) {
    try { process.kill(orvane.pid, 0); } catch { return; }
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
};

const tools = ["claude-code", "codex", "opencode", "openclaw", "qoder-cli", "rederi-agent", "gemini-cli"];
const files = (home) => [".claude/settings.json", ".claude.json", ".codex/config.json", ".opencode/config.json",
                         ".openclaw/config.json", ".qoder/credentials.json", ".rederi/config.yaml", ".gemini/settings.toml"]
  .map((name) => join(home.env.HOME, name));
const contents = (home) => files(home).map((file) => (existsSync(file) ? readFileSync(file, "utf8") : null));

test("a kill during provider switches leaves each file old or new and the database whole", { timeout: 240000 }, async (t) => {
  const home = freshHome();
  t.after(() => home.remove());
  const providers = ["one", "two"];
  const switchAll = async (call, provider) => {
    for (const toolId of tools) await call("activate_provider_for_tool", { toolId, providerId: provider });
  };

  // The two states every file may be in.
  const states = [];
  {
    const orvane = await startOrvane({ home });
    const { call } = await connect(orvane);
    for (const id of providers) {
      await call("add_provider", { id, name: id, baseUrl: `http://127.0.0.1:9/${id}/v1`, icon: "", category: "relay" });
      await call("set_provider_api_key", { providerId: id, apiKey: `sk-crash-${id}-0123456789` });
    }
    for (const id of providers) {
      await switchAll(call, id);
      states.push(contents(home));
    }
    await switchAll(call, "one");
    assert.deepEqual(contents(home), states[0], "a switch writes the same content each time");
    await orvane.stop();
  }

  for (let round = 0; round < 12; ++round) {
    const orvane = await startOrvane({ home });
    const { raw } = await connect(orvane);
    // Switch back and forth without waiting, and kill somewhere in the middle.
    const burst = Array.from({ length: 6 }, (_, i) => switchAll(raw, providers[i % 2]).catch(() => {}));
    await killAfter(orvane, 5 + Math.floor(Math.random() * 120));
    await Promise.allSettled(burst);
    contents(home).forEach((content, i) => {
      assert.ok(content === states[0][i] || content === states[1][i],
                `round ${round}: ${files(home)[i]} is torn:\n${content}`);
    });
    assert.equal(databaseCheck(home).integrity, "ok", `round ${round}`);
  }
});

// A switch, an address change and a merging import each change the database and the tools' files:
// killed anywhere in them, the next start leaves every tool's files on the provider, address and
// key the database gives the tool.
test("a kill during switches, address changes and imports leaves files and database agreeing after the next start", { timeout: 240000 }, async (t) => {
  const home = freshHome();
  t.after(() => home.remove());
  const providers = ["one", "two"];
  const address = (id, n) => `http://127.0.0.1:9/${id}/${n}/v1`;
  // What each file says the tool uses: [key, address].
  const readJson = (name) => { try { return JSON.parse(readFileSync(join(home.env.HOME, name), "utf8")); } catch { return null; } };
  const inFiles = {
    codex: () => { const f = readJson(".codex/config.json"); return f && [f.api_key, f.base_url]; },
    openclaw: () => { const f = readJson(".openclaw/config.json"); return f && [f.providers.default.apiKey, f.providers.default.baseURL]; },
    opencode: () => { const f = readJson(".opencode/config.json"); return f && [f.provider.api_key, f.provider.base_url]; },
  };
  // Start-up settles what a kill left in a task of its own: looked at until it has, for a while.
  const agree = async (call, round) => {
    for (const [toolId, read] of Object.entries(inFiles)) {
      const deadline = Date.now() + 15000;
      for (;;) {
        const config = await call("get_tool_api_config", { toolId });
        const held = read();
        if (Date.now() > deadline || (held && held[0] === config.api_key && held[1] === config.base_url)) {
          assert.deepEqual(held, [config.api_key, config.base_url], `round ${round}: ${toolId}`);
          break;
        }
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
  };
  {
    const orvane = await startOrvane({ home });
    const { call } = await connect(orvane);
    for (const id of providers) {
      await call("add_provider", { id, name: id, baseUrl: address(id, 0), icon: "", category: "relay" });
      await call("set_provider_api_key", { providerId: id, apiKey: `sk-agree-${id}-0123456789` });
    }
    for (const toolId of Object.keys(inFiles)) await call("activate_provider_for_tool", { toolId, providerId: "one" });
    await agree(call, "set-up");
    await orvane.stop();
  }

  for (let round = 0; round < 15; ++round) {
    const orvane = await startOrvane({ home });
    const { call, raw } = await connect(orvane);
    const exported = JSON.parse(await call("export_all_configs", {}));
    // Each changes the database first and the files after: switches, new addresses, and merges of a
    // backup whose tools use the other provider at yet another address.
    const other = providers[round % 2], n = round + 1;
    const backup = { ...exported,
      providers: exported.providers.map((p) => (p.id === other ? { ...p, base_url: address(other, `i${n}`) } : p)),
      tool_active_providers: exported.tool_active_providers.map((a) => (a.tool_id in inFiles ? { ...a, active_provider_id: other } : a)) };
    const steps = [
      ...Object.keys(inFiles).map((toolId, i) => () => raw("activate_provider_for_tool", { toolId, providerId: providers[(round + i) % 2] })),
      ...providers.map((id) => () => raw("update_provider", { id, name: id, baseUrl: address(id, n) })),
      () => raw("import_all_configs", { data: backup, merge: true }),
    ];
    const burst = Array.from({ length: 12 }, (_, i) => steps[(i * 7 + round) % steps.length]().catch(() => {}));
    await killAfter(orvane, 5 + Math.floor(Math.random() * 150));
    await Promise.allSettled(burst);

    const next = await startOrvane({ home });
    try {
      const { call } = await connect(next);
      await agree(call, round);
    } finally {
      await next.stop();
    }
    assert.equal(databaseCheck(home).integrity, "ok", `round ${round}`);
  }
});

test("a kill during the first start's migrations leaves a database the next start completes", { timeout: 240000 }, async (t) => {
  // How many providers a whole first start seeds.
  const clean = freshHome();
  t.after(() => clean.remove());
  await (await startOrvane({ home: clean })).stop();
  const seeded = databaseCheck(clean).providers;
  assert.ok(seeded > 0);

  for (let round = 0; round < 10; ++round) {
    const home = freshHome();
    t.after(() => home.remove());
    // The address line comes after the migrations, so kill at a random moment of the start itself.
    const child = spawn(join(buildDir(), "orvane"), ["--browser", "--port", "0"], { env: orvaneEnv(home), stdio: "ignore" });
    await new Promise((resolve) => setTimeout(resolve, Math.floor(Math.random() * 80)));
    child.kill("SIGKILL");
    if (child.exitCode === null && child.signalCode === null) await new Promise((resolve) => child.once("exit", resolve));
    const orvane = await startOrvane({ home });
    const { call } = await connect(orvane);
    assert.equal((await call("get_providers")).length, seeded, `round ${round}`);
    await orvane.stop();
    assert.equal(databaseCheck(home).integrity, "ok", `round ${round}`);
  }
});

// A kill while a local skill package unpacks leaves its half-unpacked tree in the staging folder
// and the uploaded copy in the private temporary folder; the next start removes both.
test("a kill during a local skill install leaves nothing behind after the next start", { timeout: 240000 }, async (t) => {
  const home = freshHome();
  t.after(() => home.remove());
  // Many small entries, so the unpacking takes long enough to be caught in the middle.
  const script = "import base64,io,sys,zipfile\nb=io.BytesIO()\nz=zipfile.ZipFile(b,'w',zipfile.ZIP_DEFLATED)\n" +
                 "z.writestr('big/SKILL.md','# big\\n')\n" +
                 "[z.writestr('big/files/f%05d.txt'%i,('line %d\\n'%i)*40) for i in range(6000)]\nz.close()\n" +
                 "sys.stdout.write(base64.b64encode(b.getvalue()).decode())";
  const data = execFileSync("python3", ["-c", script], { encoding: "utf8", maxBuffer: 64 << 20 });
  const staging = join(home.env.XDG_DATA_HOME, "com.orvane.app", ".skills-staging");
  const privateTemp = join(home.env.XDG_RUNTIME_DIR, `orvane-${process.getuid()}`);
  const named = (folder, prefix) => (existsSync(folder) ? readdirSync(folder).filter((name) => name.startsWith(prefix)) : []);

  const orvane = await startOrvane({ home });
  const { raw } = await connect(orvane);
  const install = raw("install_local_skill", { fileName: "big.zip", data, slug: "big" }).catch(() => {});
  const deadline = Date.now() + 60000;
  while (named(staging, "pkg-").length === 0 && Date.now() < deadline)
    await new Promise((resolve) => setTimeout(resolve, 2));
  await killAfter(orvane, 0);
  await install;
  assert.equal(named(staging, "pkg-").length, 1, "the kill came while the package unpacked");
  assert.equal(named(privateTemp, "skill_upload_").length, 1);

  const next = await startOrvane({ home });
  try {
    assert.deepEqual(named(staging, "pkg-"), []);
    assert.deepEqual(named(privateTemp, "skill_upload_"), []);
  } finally {
    await next.stop();
  }
});

// A kill while the provider has not answered yet: the next start closes the question with a note,
// so the conversation does not end in a question without a word.
test("a kill mid-answer closes the question at the next start", { timeout: 60000 }, async (t) => {
  const home = freshHome();
  t.after(() => home.remove());
  // A provider on loopback that takes the request and never answers.
  const held = [];
  const silent = createNetServer((socket) => held.push(socket));
  await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
  t.after(() => { held.forEach((socket) => socket.destroy()); silent.close(); });

  const orvane = await startOrvane({ home });
  t.after(() => orvane.stop());
  const { call, raw } = await connect(orvane);
  await call("add_provider", { id: "silent", name: "silent", baseUrl: `http://127.0.0.1:${silent.address().port}/v1`, icon: "", category: "relay" });
  await call("set_provider_api_key", { providerId: "silent", apiKey: "sk-silent-0123456789" });
  await call("activate_provider_for_tool", { toolId: "codex", providerId: "silent" });
  const session = await call("create_chat_session", { toolId: "codex" });
  // The command answers when the chat ends, which it never does here.
  const streaming = raw("stream_chat", { sessionId: session.id, toolId: "codex", newMessage: "你好" }).catch(() => {});
  const deadline = Date.now() + 20000;
  while (held.length === 0 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 10));
  assert.ok(held.length > 0, "the chat reached the provider");
  await killAfter(orvane, 0);
  await streaming;

  const next = await startOrvane({ home });
  try {
    const { call: again } = await connect(next);
    const messages = await again("get_chat_messages", { sessionId: session.id });
    assert.deepEqual(messages.map((m) => [m.role, m.content]), [["user", "你好"], ["assistant", "（回答中断：程序意外退出）"]]);
  } finally {
    await next.stop();
  }
});

// A kill while a bundle upgrade downloads leaves the installed version set aside; the next start
// puts it back, so the tool is still there at the version it had.
test("a kill during a bundle upgrade leaves the previous version installed after the next start", { timeout: 120000 }, async (t) => {
  const home = freshHome();
  t.after(() => home.remove());
  const modules = join(home.env.XDG_DATA_HOME, "Orvane", "tools", "lib", "node_modules");
  mkdirSync(join(modules, "rederi-agent"), { recursive: true });
  writeFileSync(join(modules, "rederi-agent", "package.json"), JSON.stringify({ name: "rederi-agent", version: "1.0.0" }));
  // A bundle server whose download starts and then never goes on.
  const platform = `linux-${process.arch === "x64" ? "x86_64" : process.arch === "arm64" ? "aarch64" : process.arch}`;
  let downloading = false;
  const server = createServer((request, response) => {
    if (request.url === "/manifest.json") {
      const url = `http://127.0.0.1:${server.address().port}/rederi.zip`;
      response.end(JSON.stringify({ bundles: [{ tool_id: "rederi-agent", version: "2.0.0", platform, url,
                                                sha256: "0".repeat(64), size: 4096 }] }));
      return;
    }
    downloading = true;
    response.writeHead(200, { "content-length": "4096" });
    response.write("PK");
  });
  await listenOnLoopback(server);
  t.after(() => {
    server.closeAllConnections();
    server.close();
  });
  const env = { ORVANE_TOOL_BUNDLE_URL: `http://127.0.0.1:${server.address().port}/manifest.json` };

  const orvane = await startOrvane({ home, env });
  const { raw } = await connect(orvane);
  const upgrade = raw("upgrade_npm_tool_with_progress", { toolId: "rederi-agent" }).catch(() => {});
  const deadline = Date.now() + 30000;
  while (!(downloading && readdirSync(modules).some((name) => name.startsWith("rederi-agent.old-"))) && Date.now() < deadline)
    await new Promise((resolve) => setTimeout(resolve, 10));
  assert.ok(!existsSync(join(modules, "rederi-agent")), "the kill came while the old version was set aside");
  await killAfter(orvane, 0);
  await upgrade;

  const next = await startOrvane({ home, env });
  try {
    const { call } = await connect(next);
    assert.equal(await call("get_tool_local_version", { toolId: "rederi-agent" }), "1.0.0");
    assert.deepEqual(readdirSync(modules).filter((name) => name.startsWith("rederi-agent.old-")), []);
  } finally {
    await next.stop();
  }
});
