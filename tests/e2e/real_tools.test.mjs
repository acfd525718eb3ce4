// The real coding tools against what the program writes for them: Claude Code, Codex, Gemini CLI and
// OpenCode from npm, pinned, are switched through the program's commands to a loopback stand-in
// provider and given the program's MCP server, then each is run once non-interactively with the
// test's HOME: the stand-in must see the stored key at the path the tool asks, and the tool's own MCP
// list must show the server. Claude Code, Codex and OpenCode are pointed at folders of their own by
// their environment variables, which the program runs with too; Gemini CLI's .env names a model of
// the user's own, which would win over the one the switch writes. The tools may call home, so they run in a network namespace of their
// own with only a loopback interface (the stand-in runs in it too). The npm install is kept in a
// cache outside the clone (ORVANE_TOOLS_CACHE, else ~/.cache/orvane-tools), so a later run reuses it.
import assert from "node:assert/strict";
import { execFile, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, realpathSync, renameSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { homedir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { buildDir, connect, freshHome, startOrvane } from "./orvane_process.mjs";

const source = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const standIn = join(source, "tests", "peers", "tool_provider.mjs");
const chatDriver = join(source, "tests", "e2e", "agent_chat_driver.mjs");
const everything = join(source, "node_modules", "@modelcontextprotocol", "server-everything", "dist", "index.js");

// The versions these files were checked against (each the newest on the registry at the time).
const pins = {
  "@anthropic-ai/claude-code": "2.1.349",
  "@openai/codex": "0.177.3",
  "@google/gemini-cli": "0.72.0",
  "opencode-ai": "1.19.5",
};
const cacheRoot = process.env.ORVANE_TOOLS_CACHE ?? join(homedir(), ".cache", "orvane-tools");
const toolsDir = join(cacheRoot, Object.entries(pins).map(([name, version]) => `${name.replace(/[@/]/g, "_")}-${version}`).join("+"));
const bin = (name) => join(toolsDir, "node_modules", ".bin", name);

// Inside the namespace every port is free; the program writes this address, and only the tools use it.
const port = 18080;
const apiKey = "sk-e2e-real-tools-0123456789abcdef";
const serverId = "e2e-everything";
const oldToken = "sk-old-relay-token-fedcba9876543210";
const model = "stand-in-model";

// Installs the pinned tools into the cache once: into a sibling first, then renamed into place, so
// a run that stops half-way or one beside it never finds a half-filled folder.
async function installTools() {
  if (existsSync(join(toolsDir, ".complete"))) return;
  mkdirSync(cacheRoot, { recursive: true });
  const partial = `${toolsDir}.partial-${process.pid}`;
  rmSync(partial, { recursive: true, force: true });
  mkdirSync(partial, { recursive: true });
  const specs = Object.entries(pins).map(([name, version]) => `${name}@${version}`);
  await new Promise((done, failed) =>
    execFile("npm", ["install", "--prefix", partial, "--no-audit", "--no-fund", "--no-save", "--loglevel=error", ...specs],
             { timeout: 15 * 60 * 1000, maxBuffer: 16 << 20 },
             (error, _stdout, stderr) => (error ? failed(new Error(`npm install of the pinned tools: ${stderr}`)) : done())),
  );
  writeFileSync(join(partial, ".complete"), `${specs.join("\n")}\n`);
  try {
    renameSync(partial, toolsDir);
  } catch (error) {
    // Another run put its copy there first.
    rmSync(partial, { recursive: true, force: true });
    if (!existsSync(join(toolsDir, ".complete"))) throw error;
  }
}

function ipCommand() {
  for (const candidate of ["/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"]) if (existsSync(candidate)) return candidate;
  return null;
}

// Runs `argv` in a network namespace of its own with only `lo` up, in `cwd`, with the test's
// environment; with `provider`, the stand-in listens first and its requests go to `log`.
// Resolves {code, stdout, stderr}; a run past `timeout` is ended with its whole process group.
function inLoopbackNamespace(argv, { env, cwd, log = null, timeout = 180000 }) {
  const script = [
    'set -u; "$IP" link set lo up || exit 90',
    'server=""',
    'if [ -n "$STAND_IN_LOG" ]; then',
    '  node "$STAND_IN" "$PORT" "$STAND_IN_LOG" > "$STAND_IN_LOG.ready" 2>&1 & server=$!',
    '  i=0; until grep -q listening "$STAND_IN_LOG.ready" 2>/dev/null; do i=$((i+1)); [ $i -gt 200 ] && exit 91; sleep 0.05; done',
    "fi",
    'cd "$RUN_IN" || exit 92',
    '"$@" < /dev/null; status=$?',
    '[ -n "$server" ] && kill "$server" && wait "$server" 2>/dev/null',
    "exit $status",
  ].join("\n");
  const child = spawn("unshare", ["-rn", "sh", "-c", script, "sh", ...argv], {
    env: { ...env, IP: ipCommand(), STAND_IN: standIn, STAND_IN_LOG: log ?? "", PORT: String(port), RUN_IN: cwd },
    detached: true,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (chunk) => (stdout += chunk));
  child.stderr.on("data", (chunk) => (stderr += chunk));
  return new Promise((done) => {
    const timer = setTimeout(() => process.kill(-child.pid, "SIGKILL"), timeout);
    child.on("close", (code, signal) => {
      clearTimeout(timer);
      done({ code: code ?? signal, stdout, stderr });
    });
  });
}

// What a tool printed, on either stream, without colour codes.
const printed = (ran) => `${ran.stdout}\n${ran.stderr}`.replace(/\x1b\[[0-9;]*m/g, "");

const requests = (log) =>
  existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line)) : [];

let home;
let work;
let runEnv;
let skipReason = null;

before(async () => {
  const probe = spawnSync("unshare", ["-rn", "true"]);
  if (probe.status !== 0 || !ipCommand()) {
    skipReason = "no network namespace here (unshare -rn and ip are needed): the real tools are not run outside one";
    return;
  }
  await installTools();

  home = freshHome();
  work = join(home.root, "work");
  mkdirSync(work, { recursive: true });
  const toolsEnv = {
    CLAUDE_CONFIG_DIR: join(home.root, "claude-config"),
    CODEX_HOME: join(home.root, "codex-home"),
    OPENCODE_CONFIG_DIR: join(home.root, "opencode-config"),
  };
  for (const folder of Object.values(toolsEnv)) mkdirSync(folder, { recursive: true });
  // Claude Code's own state, as a user who trusted the work folder left it: the switch and the sync
  // must keep it, and Claude Code then checks the servers there.
  const claudeState = { numStartups: 4, projects: { [work]: { hasTrustDialogAccepted: true, allowedTools: [] } } };
  const claudeStateFile = join(toolsEnv.CLAUDE_CONFIG_DIR, ".claude.json");
  writeFileSync(claudeStateFile, JSON.stringify(claudeState, null, 2));
  // A user who came from another relay: Claude Code sends that token as a bearer beside the key, so
  // the switch must leave no old credential to reach the new provider (and keeps a copy of it).
  const claudeSettings = JSON.stringify({ env: { ANTHROPIC_AUTH_TOKEN: oldToken } });
  writeFileSync(join(toolsEnv.CLAUDE_CONFIG_DIR, "settings.json"), claudeSettings);
  // Gemini CLI reads ~/.gemini/.env only in a folder the user trusts, as a user answers its prompt
  // (without one, the switch says so). The user's GEMINI_MODEL there carries the switch's model.
  mkdirSync(join(home.env.HOME, ".gemini"), { recursive: true });
  writeFileSync(join(home.env.HOME, ".gemini", "trustedFolders.json"), JSON.stringify({ [work]: "TRUST_FOLDER" }));
  writeFileSync(join(home.env.HOME, ".gemini", ".env"), "GEMINI_MODEL=gemini-of-my-own\n");
  const orvane = await startOrvane({ home, env: toolsEnv });
  try {
    const { call } = await connect(orvane);
    // The stand-in serves each tool's form at one address.
    const base = `http://127.0.0.1:${port}/v1`;
    const apiForms = Object.fromEntries(["openai-chat", "openai-responses", "anthropic", "gemini"].map((form) => [form, base]));
    await call("add_provider", { id: "e2e-stand-in", name: "E2E Stand-in", baseUrl: base, icon: "🧪", category: "relay", apiForms });
    await call("set_provider_api_key", { providerId: "e2e-stand-in", apiKey });
    await call("set_provider_model", { providerId: "e2e-stand-in", modelName: model });
    for (const server of await call("get_mcp_servers")) await call("delete_mcp_server", { id: server.id });
    await call("add_mcp_server", { id: serverId, name: "E2E Everything", transport: "stdio", command: "node",
                                   args: JSON.stringify([everything, "stdio"]), url: null, env: null, headers: null });
    // The user's own values replaced are kept in a copy first, which the answer names.
    const copied = {
      "claude-code": [join(toolsEnv.CLAUDE_CONFIG_DIR, "settings.json"), "env.ANTHROPIC_AUTH_TOKEN", claudeSettings],
      "gemini-cli": [join(home.env.HOME, ".gemini", ".env"), "GEMINI_MODEL", "GEMINI_MODEL=gemini-of-my-own\n"],
    };
    for (const toolId of ["claude-code", "codex", "gemini-cli", "opencode"]) {
      // Files that others could read and now hold the key are said to be the owner's alone from now on.
      const answer = (await call("activate_provider_for_tool", { toolId, providerId: "e2e-stand-in" })).split("；")
        .filter((note) => !/ 中写有密钥，已取消同组和其他用户的访问权限（\d+ → \d+）$/.test(note)).join("；") || "E2E Stand-in";
      if (copied[toolId]) {
        const [file, names, text] = copied[toolId];
        const copy = answer.match(/改写前已备份到 (\S+\.bak)$/)?.[1];
        assert.ok(answer.startsWith(`${file} 中原有的 ${names} 不是本程序写入的`) && copy, `${toolId}: ${answer}`);
        assert.equal(readFileSync(copy, "utf8"), text, toolId);
      } else assert.equal(answer, "E2E Stand-in", toolId);
      await call("toggle_mcp_server_tool", { mcpServerId: serverId, toolId, enabled: true });
      await call("sync_mcp_config", { toolId });
      // What the tool will use, as the program reads it back from the tool's own file.
      const current = await call("get_current_tool_config", { toolId });
      assert.equal(current.api_key_masked, "sk-e...cdef", toolId);
      assert.match(current.base_url, /^http:\/\/127\.0\.0\.1:18080(\/v1)?$/, toolId);
    }
  } finally {
    await orvane.stop();
  }
  assert.deepEqual(JSON.parse(readFileSync(claudeStateFile, "utf8")).projects, claudeState.projects);
  // Nothing went to the default places the variables move the tools away from.
  for (const file of [join(home.env.HOME, ".claude.json"), join(home.env.HOME, ".claude", "settings.json"),
                      join(home.env.HOME, ".codex", "config.toml"), join(home.env.XDG_CONFIG_HOME, "opencode", "opencode.json")])
    assert.ok(!existsSync(file), file);
  runEnv = { ...process.env, ...home.env, ...toolsEnv, NO_COLOR: "1" };
  delete runEnv.DISPLAY;
});

after(() => home?.remove());

// Each tool: its command for one prompt, the request the stand-in must see, and its MCP list.
const cases = [
  {
    name: "Claude Code",
    run: [bin("claude"), "-p", "say hi"],
    // It adds "/v1/messages" to the base URL itself.
    request: (hit) => hit.path.startsWith("/v1/messages") && hit.headers["x-api-key"] === apiKey &&
                      [undefined, `Bearer ${apiKey}`].includes(hit.headers.authorization),
    mcpList: [bin("claude"), "mcp", "list"],
    listed: (out) => new RegExp(`${serverId}:.*Connected`).test(out),
  },
  {
    name: "Codex",
    run: [bin("codex"), "exec", "--skip-git-repo-check", "say hi"],
    request: (hit) => hit.path === "/v1/responses" && hit.headers.authorization === `Bearer ${apiKey}`,
    mcpList: [bin("codex"), "mcp", "list", "--json"],
    json: true,
    listed: (out) => JSON.parse(out).some((entry) => entry.name === serverId && entry.transport?.command === "node"),
  },
  {
    name: "Gemini CLI",
    run: [bin("gemini"), "-p", "say hi"],
    // The model the switch wrote, not the one the user's .env named before.
    request: (hit) => hit.path.startsWith(`/v1beta/models/${model}:streamGenerateContent`) && hit.headers["x-goog-api-key"] === apiKey,
    mcpList: [bin("gemini"), "mcp", "list"],
    listed: (out) => new RegExp(`${serverId}:.*Connected`).test(out),
  },
  {
    name: "OpenCode",
    run: [bin("opencode"), "run", "say hi"],
    request: (hit) => hit.path === "/v1/chat/completions" && hit.headers.authorization === `Bearer ${apiKey}`,
    mcpList: [bin("opencode"), "mcp", "list"],
    listed: (out) => new RegExp(`${serverId}\\s+connected`).test(out),
  },
];

for (const tool of cases) {
  test(`${tool.name} reaches the provider the program set, with the stored key, and lists the synced server`,
       { timeout: 420000 }, async (t) => {
    if (skipReason) return t.skip(skipReason);
    const log = join(home.root, `${tool.name.replace(/\W/g, "")}-requests.jsonl`);
    const ran = await inLoopbackNamespace(tool.run, { env: runEnv, cwd: work, log });
    const seen = requests(log);
    for (const hit of seen) assert.ok(!JSON.stringify(hit.headers).includes(oldToken), `an old credential reached the provider: ${hit.path}`);
    const detail = `exit ${ran.code}\n${ran.stdout}\n${ran.stderr}\nrequests: ${JSON.stringify(seen.map((hit) => hit.path))}`;
    assert.ok(seen.some(tool.request), `the stand-in saw no request of ${tool.name} with the key where expected\n${detail}`);
    assert.equal(ran.code, 0, detail);
    assert.match(printed(ran), /\bhi\b/, detail);

    const listed = await inLoopbackNamespace(tool.mcpList, { env: runEnv, cwd: work });
    assert.ok(tool.listed(tool.json ? listed.stdout : printed(listed)), `${tool.name}'s MCP list:\n${printed(listed)}`);
  });
}

// The user's own copies, each where a user's npm puts it, and the program started from the desktop
// menu, whose PATH has none of those folders: each tool is found, its version read from the copy,
// and an uninstall leaves it alone, saying the program installed none.
test("the user's own copies off the desktop PATH are found, versioned and left alone", { timeout: 120000 }, async (t) => {
  if (skipReason) return t.skip(skipReason);
  const own = freshHome();
  t.after(() => own.remove());
  const places = {
    "claude-code": ["@anthropic-ai/claude-code", "claude", ".nvm/versions/node/v22.12.0"],
    codex: ["@openai/codex", "codex", ".npm-global"],
    "gemini-cli": ["@google/gemini-cli", "gemini", ".local"],
    opencode: ["opencode-ai", "opencode", ".volta"],
  };
  for (const [name, command, prefix] of Object.values(places)) {
    const folder = join(own.env.HOME, prefix, "bin");
    mkdirSync(folder, { recursive: true });
    symlinkSync(realpathSync(bin(command)), join(folder, command));
    assert.equal(JSON.parse(readFileSync(join(toolsDir, "node_modules", name, "package.json"), "utf8")).version, pins[name]);
  }
  const orvane = await startOrvane({ home: own, env: { PATH: "/usr/local/bin:/usr/bin:/bin" } });
  try {
    const { call } = await connect(orvane);
    const detected = await call("detect_tools_detail");
    for (const [toolId, [name]] of Object.entries(places)) {
      const row = detected.find((entry) => entry.tool_id === toolId);
      assert.deepEqual([row.found, row.installed], [true, false], toolId);
      assert.equal(await call("get_tool_local_version", { toolId }), pins[name], toolId);
    }
    await assert.rejects(call("uninstall_npm_tool", { toolId: "codex" }), /未找到由本程序安装的 Codex（.*\.npm-global\/bin\/codex 是你自己安装的/);
    assert.ok(existsSync(join(own.env.HOME, ".npm-global", "bin", "codex")));
  } finally {
    await orvane.stop();
  }
});

// The chat with each tool's own CLI, through the program's commands as the page makes them, with the
// program itself in the namespace: two messages, each answered, the second in the conversation of
// the first (the stand-in sees a request that carries both); Gemini CLI in a folder it does not
// trust answers with the start of its standard error instead of a silence.
test("the CLI chat answers with each real tool and keeps its conversation", { timeout: 900000 }, async (t) => {
  if (skipReason) return t.skip(skipReason);
  const untrusted = join(home.root, "untrusted");
  mkdirSync(untrusted, { recursive: true });
  const tools = ["claude-code", "codex", "gemini-cli", "opencode"];
  const plan = [
    ...tools.map((toolId) => ({ toolId, cwd: work, messages: [`remember the word ${toolId}-zebra`, "and say it again"] })),
    { toolId: "gemini-cli", cwd: untrusted, messages: ["say hi"] },
  ];
  const log = join(home.root, "agent-chat-requests.jsonl");
  const env = {
    ...runEnv,
    PATH: `${join(toolsDir, "node_modules", ".bin")}:${runEnv.PATH}`,
    ORVANE_BUILD_DIR: buildDir(),
    AGENT_CHAT_HOME: JSON.stringify({ root: home.root, env: home.env }),
    AGENT_CHAT_PLAN: JSON.stringify(plan),
  };
  const ran = await inLoopbackNamespace(["node", chatDriver], { env, cwd: work, log, timeout: 840000 });
  const detail = `exit ${ran.code}\n${ran.stdout}\n${ran.stderr.slice(-4000)}`;
  const outcome = JSON.parse(ran.stdout.trim().split("\n").at(-1) || "[]");
  assert.equal(outcome.length, plan.length, detail);
  const seen = requests(log);
  for (const [index, toolId] of tools.entries()) {
    const { replies, failure } = outcome[index];
    assert.equal(failure, null, `${toolId}: ${failure}`);
    assert.equal(replies.length, 2, `${toolId}: ${JSON.stringify(replies)}`);
    for (const reply of replies) assert.match(reply ?? "", /\bhi\b/, `${toolId}: ${JSON.stringify(replies)}`);
    assert.ok(seen.some((hit) => hit.body?.includes(`${toolId}-zebra`) && hit.body.includes("and say it again")),
              `${toolId}'s second message did not go on in the conversation of the first`);
  }
  const outside = outcome.at(-1);
  assert.equal(outside.failure, null, outside.failure);
  assert.match(outside.replies[0] ?? "", /^❌ Gemini CLI 已退出 \(退出码 \d+\): \S/, JSON.stringify(outside.replies));
});

// What the CLIs say of a failure reaches the chat: Codex's reason, which its standard error gives
// after the banner every run prints, and OpenCode's error event on its standard output. And the CLI
// works in the chat's folder, not the one the program was started from: OpenCode takes PWD for
// its project, and tells the model so.
test("the CLI chat shows the CLIs' own failures and runs each in the chat's folder", { timeout: 900000 }, async (t) => {
  if (skipReason) return t.skip(skipReason);
  const elsewhere = join(home.root, "started-here");
  mkdirSync(elsewhere, { recursive: true });
  const drive = async (plan, extra, log) => {
    const env = {
      ...runEnv,
      ...extra,
      PATH: `${join(toolsDir, "node_modules", ".bin")}:${runEnv.PATH}`,
      ORVANE_BUILD_DIR: buildDir(),
      AGENT_CHAT_HOME: JSON.stringify({ root: home.root, env: home.env }),
      AGENT_CHAT_PLAN: JSON.stringify(plan),
    };
    const ran = await inLoopbackNamespace(["node", chatDriver], { env, cwd: elsewhere, log, timeout: 420000 });
    const detail = `exit ${ran.code}\n${ran.stdout}\n${ran.stderr.slice(-4000)}`;
    const outcome = JSON.parse(ran.stdout.trim().split("\n").at(-1) || "[]");
    assert.equal(outcome.length, plan.length, detail);
    for (const entry of outcome) assert.equal(entry.failure, null, `${entry.toolId}: ${entry.failure}`);
    return outcome.map((entry) => entry.replies[0] ?? "");
  };

  const refusedLog = join(home.root, "refused-requests.jsonl");
  const [codex, opencode] = await drive(
    [{ toolId: "codex", cwd: work, messages: ["say hi"] }, { toolId: "opencode", cwd: work, messages: ["say hi"] }],
    { STAND_IN_REFUSE: "1" }, refusedLog);
  assert.match(codex, /^❌ Codex CLI 已退出 \(退出码 \d+\): ERROR: unexpected status 401 .*Incorrect API key provided/, codex);
  assert.doesNotMatch(codex, /approval|WARNING/, codex);
  assert.match(opencode, /^❌ OpenCode 已退出 \(退出码 \d+\): .*Incorrect API key provided: sk-e2e/, opencode);

  const log = join(home.root, "folder-requests.jsonl");
  const [answered] = await drive([{ toolId: "opencode", cwd: work, messages: ["say hi"] }], {}, log);
  assert.match(answered, /\bhi\b/, answered);
  const asked = requests(log).filter((hit) => hit.path === "/v1/chat/completions");
  assert.ok(asked.length > 0, "OpenCode asked nothing");
  for (const hit of asked) assert.ok(!hit.body.includes(elsewhere), `OpenCode worked in the program's folder: ${hit.body.slice(0, 2000)}`);
  assert.ok(asked.some((hit) => hit.body.includes(work)), "OpenCode was not told of the chat's folder");
});
