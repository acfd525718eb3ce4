// The program's promises checked through the running program in browser mode and POST /ipc/invoke:
// the database a first start leaves, every command name answering, tool detection and its cache,
// provider switching into each tool's own file, the configuration backup round trip and the MCP
// list sync, and the chat records. Every outside address points at a dead loopback port, and no
// program is opened or launched, so nothing leaves the machine.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { accessSync, chmodSync, constants, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { delimiter, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { contentEvent, freePort, listenOnLoopback } from "./loopback.mjs";
import { connect, freshHome, startOrvane } from "./orvane_process.mjs";

const repository = join(dirname(fileURLToPath(import.meta.url)), "..", "..");

// The command names as the dispatcher's table spells them, in table order.
const commandNames = [
  ...readFileSync(join(repository, "src", "app", "command_table.cpp"), "utf8").matchAll(
    /^\s*\{ORVANE_(?:DB_)?COMMAND\((\w+)\)/gm,
  ),
].map((match) => match[1]);

function writeScript(path, body) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, `#!/bin/sh\n${body}\n`);
  chmodSync(path, 0o755);
}

// A home whose outside world is closed: proxies, registries and the update endpoint at a dead
// loopback port, an opener and a terminal that only note their arguments, and a folder of stand-in
// programs first on PATH. Answers the home, the environment to start with, the stand-ins' folder
// and `launches`, what the opener and the terminal were asked to do.
async function closedHome() {
  const home = freshHome();
  const dead = `http://127.0.0.1:${await freePort()}`;
  const stubs = join(home.root, "bin");
  const launched = join(home.root, "launched.log");
  writeScript(join(stubs, "opener"), `echo "opener $*" >> '${launched}'`);
  writeScript(join(stubs, "terminal"), `echo "terminal $*" >> '${launched}'`);
  const env = {
    PATH: [stubs, process.env.PATH].join(delimiter),
    http_proxy: dead, https_proxy: dead, HTTP_PROXY: dead, HTTPS_PROXY: dead, ALL_PROXY: dead, all_proxy: dead,
    NO_PROXY: "127.0.0.1,localhost,::1", no_proxy: "127.0.0.1,localhost,::1",
    npm_config_registry: dead, npm_config_offline: "true",
    ORVANE_NPM_REGISTRY_URL: dead, ORVANE_NPM_MIRROR_URL: dead, ORVANE_UPDATER_ENDPOINT: `${dead}/update.json`,
    ORVANE_OPENER: join(stubs, "opener"), TERMINAL: join(stubs, "terminal"), BROWSER: join(stubs, "opener"),
  };
  const launches = () => {
    try {
      return readFileSync(launched, "utf8");
    } catch {
      return "";
    }
  };
  return { home, env, stubs, launches };
}

const databasePath = (home) => join(home.env.XDG_DATA_HOME, "com.orvane.app", "tarnwell.db");
const sql = (home, statement) => {
  const out = execFileSync("sqlite3", ["-json", databasePath(home), statement], { encoding: "utf8" });
  return out.trim() ? JSON.parse(out) : [];
};
const readJson = (path) => JSON.parse(readFileSync(path, "utf8"));
const mode = (path) => statSync(path).mode & 0o777;

// The form the tools' JSON files are written in: keys in ascending order at every level, two-space
// indentation, no line break at the end.
function sortedKeys(value) {
  if (Array.isArray(value)) return value.map(sortedKeys);
  if (value && typeof value === "object")
    return Object.fromEntries(Object.keys(value).sort().map((key) => [key, sortedKeys(value[key])]));
  return value;
}
const canonicalJson = (value) => JSON.stringify(sortedKeys(value), null, 2);

async function until(condition, what, milliseconds = 10000) {
  const deadline = Date.now() + milliseconds;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// A model provider stand-in that streams one fixed answer to every chat request.
function startChatProvider() {
  const server = createHttpServer((request, response) => {
    request.resume();
    request.on("end", () => {
      if (request.url !== "/v1/chat/completions") return response.writeHead(404).end();
      response.writeHead(200, { "Content-Type": "text/event-stream" });
      for (const piece of ["你好", "，我是测试助手"])
        response.write(contentEvent(piece));
      response.end("data: [DONE]\n\n");
    });
  });
  return listenOnLoopback(server);
}

// One program for the tests below that build on each other: detection, switching, sync, export.
let closed;
let orvane;
let app;
let chatProvider;

before(async () => {
  chatProvider = await startChatProvider();
  closed = await closedHome();
  orvane = await startOrvane({ home: closed.home, env: closed.env, cwd: closed.home.root });
  app = await connect(orvane);
});

after(async () => {
  await orvane?.stop();
  closed?.home.remove();
  await chatProvider?.close();
});

test("a first start leaves a private database at the newest version with its seed rows and the version settings", () => {
  const home = closed.home;
  const file = databasePath(home);
  assert.equal(mode(file), 0o600);
  assert.equal(mode(dirname(file)), 0o700);

  const versions = sql(home, "SELECT version FROM schema_version ORDER BY version").map((row) => row.version);
  assert.deepEqual(versions, [1, 2, 3, 4, 5, 6, 7, 8, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25]);
  const [counts] = sql(
    home,
    "SELECT (SELECT COUNT(*) FROM cli_tools) AS tools, (SELECT COUNT(*) FROM providers) AS providers, " +
      "(SELECT COUNT(*) FROM mcp_servers) AS servers",
  );
  assert.deepEqual(counts, { tools: 10, providers: 21, servers: 11 });

  const settings = Object.fromEntries(
    sql(home, "SELECT key, value FROM settings WHERE key IN ('last_version', 'last_build_timestamp')").map((row) => [row.key, row.value]),
  );
  assert.equal(settings.last_version, "0.2.1");
  assert.match(settings.last_build_timestamp, /^\d{10}$/);
});

test("every command name answers with its result or an error text, an unknown name is not found, exit_app ends with 0", async (t) => {
  assert.equal(commandNames.length, 208);
  assert.equal(new Set(commandNames).size, 208, "no name twice");
  assert.equal(commandNames.filter((name) => name === "exit_app").length, 1);

  // A program of its own with a fresh database: no provider has a key, so nothing is fetched.
  const own = await closedHome();
  t.after(() => own.home.remove());
  const program = await startOrvane({ home: own.home, env: own.env, cwd: own.home.root });
  t.after(() => program.stop());
  const { raw } = await connect(program);

  const notFound = /^Command .* not found$/;
  for (const name of commandNames.filter((name) => name !== "exit_app")) {
    const answer = await raw(name, {});
    assert.equal(typeof answer.ok, "boolean", name);
    if (!answer.ok) {
      assert.equal(typeof answer.error, "string", name);
      assert.ok(answer.error.length > 0, `${name} answers an empty error`);
      assert.doesNotMatch(answer.error, notFound, name);
    }
  }
  // Names are matched exactly.
  for (const name of ["no_such_command", "Get_App_Version", "get_app_version ", ""])
    assert.deepEqual(await raw(name, {}), { ok: false, error: `Command ${name} not found` });
  assert.equal(own.launches(), "", "no command opened or launched a program");
  // The stand-in opener is the one the program uses: an address it may open reaches it, others do not.
  assert.deepEqual(await raw("open_url", { url: "file:///etc/passwd" }), { ok: false, error: "只能打开 http、https 或 mailto 地址" });
  assert.deepEqual(await raw("open_url", { url: "https://example.invalid/e2e" }), { ok: true, value: null });
  await until(() => own.launches() !== "", "the opener to note the address");
  assert.equal(own.launches(), "opener https://example.invalid/e2e\n");

  // The answer may be lost with the loop that ends: the exit code counts.
  await raw("exit_app", {}).catch(() => null);
  await until(() => program.exitCode() !== null, "the program to end");
  assert.equal(program.exitCode(), 0, program.errors());
});

test("detect_tools_detail lists the sixteen entries as this machine has them, and the detection cache commands work", async () => {
  const { home, stubs } = closed;
  // Grok Build: its folder and its program on PATH. Codex: its package in the tools folder, and
  // its folder and a program on PATH for the other rule. Claude Desktop: its configuration file.
  writeScript(join(stubs, "grok"), "echo grok 1.0.0");
  mkdirSync(join(home.env.HOME, ".grok", "bin"), { recursive: true });
  writeScript(join(stubs, "codex"), "echo codex-cli 0.9.1");
  mkdirSync(join(home.env.HOME, ".codex"), { recursive: true });
  const codexPackage = join(home.env.XDG_DATA_HOME, "Orvane", "tools", "lib", "node_modules", "@openai", "codex");
  mkdirSync(codexPackage, { recursive: true });
  writeFileSync(join(codexPackage, "package.json"), JSON.stringify({ name: "@openai/codex", version: "0.9.1" }));
  const desktop = join(home.env.XDG_CONFIG_HOME, "Anthropic", "Claude");
  mkdirSync(desktop, { recursive: true });
  writeFileSync(join(desktop, "claude_desktop_config.json"), "{}");

  const onPath = (name) =>
    closed.env.PATH.split(delimiter).some((folder) => {
      if (!folder.startsWith("/")) return false;
      try {
        const path = join(folder, name);
        accessSync(path, constants.X_OK);
        return statSync(path).isFile();
      } catch {
        return false;
      }
    });
  for (const name of ["node", "npm", "git", "grok", "codex"]) assert.ok(onPath(name), `${name} is on this machine's PATH`);

  const environment = { "env-node": ["node"], "env-npm": ["npm"], "env-python": ["python3", "python"], "env-git": ["git"],
                        "env-pnpm": ["pnpm"], "env-yarn": ["yarn"], "env-docker": ["docker"] };
  const installedTools = new Set(["claude-desktop", "codex", "grok-build"]);
  const toolIds = ["claude-code", "claude-desktop", "codex", "gemini-cli", "opencode", "openclaw", "rederi-agent", "grok-build", "qoder-cli"];

  const detail = await app.call("detect_tools_detail");
  assert.deepEqual(detail.map((entry) => entry.tool_id), [...Object.keys(environment), ...toolIds]);
  for (const entry of detail) {
    if (entry.tool_id in environment) {
      const commands = environment[entry.tool_id];
      const found = commands.find(onPath);
      assert.equal(entry.installed, found !== undefined, entry.tool_id);
      assert.equal(entry.command, found ?? commands[0], entry.tool_id);
      assert.equal(entry.config_dir, "", entry.tool_id);
    } else {
      assert.equal(entry.installed, installedTools.has(entry.tool_id), entry.tool_id);
    }
  }
  const byId = Object.fromEntries(detail.map((entry) => [entry.tool_id, entry]));
  assert.equal(byId["grok-build"].command, "grok");
  assert.equal(byId["claude-desktop"].config_dir, desktop);
  assert.equal(byId.codex.config_dir, join(home.env.HOME, ".codex"));

  // The other rule: the tool's folder under the home folder and its command on PATH.
  assert.deepEqual(await app.call("detect_installed_tools_cmd"), ["codex"]);
  const withInstalled = await app.call("get_cli_tools_with_installed");
  assert.equal(withInstalled.length, 10);
  assert.deepEqual(withInstalled.filter(([, found]) => found).map(([tool]) => tool.id), ["codex"]);

  // The cache: empty at first, written, updated in place, cleared by either command.
  const pairs = detail.map((entry) => [entry.tool_id, entry.installed]);
  const sorted = (list) => [...list].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  assert.equal(await app.call("has_detected_before"), false);
  assert.deepEqual(await app.call("load_detection_cache"), []);
  assert.equal(await app.call("save_detection_cache", { results: pairs }), null);
  assert.equal(await app.call("has_detected_before"), true);
  assert.deepEqual(sorted(await app.call("load_detection_cache")), sorted(pairs));
  await app.call("save_detection_cache", { results: [["codex", false]] });
  const updated = pairs.map(([id, installed]) => [id, id === "codex" ? false : installed]);
  assert.deepEqual(sorted(await app.call("load_detection_cache")), sorted(updated));
  const refused = await app.raw("save_detection_cache", { results: [["codex", "yes"]] });
  assert.equal(refused.ok, false);
  assert.match(refused.error, /results/);
  assert.deepEqual(sorted(await app.call("load_detection_cache")), sorted(updated), "a refused save changes nothing");
  await app.call("clear_detection_cache");
  assert.equal(await app.call("has_detected_before"), false);
  await app.call("save_detection_cache", { results: pairs });
  await app.call("clear_all_cache");
  assert.equal(await app.call("has_detected_before"), false);
  assert.deepEqual(await app.call("load_detection_cache"), []);
});

const switchKey = "sk-e2e-switch-0123456789abcdef";
const switchUrl = "http://127.0.0.1:9/e2e/v1";
// Claude Code appends "/v1/messages" to its base URL itself.
const claudeUrl = "http://127.0.0.1:9/e2e";

test("activate_provider_for_tool writes each tool's own file and keeps the user's other members", async () => {
  const home = closed.home.env.HOME;
  const files = {
    claude: join(home, ".claude", "settings.json"),
    claudeState: join(home, ".claude.json"),
    codex: join(home, ".codex", "config.json"),
    opencode: join(home, ".opencode", "config.json"),
    openclaw: join(home, ".openclaw", "config.json"),
    qoder: join(home, ".qoder", "credentials.json"),
    rederi: join(home, ".rederi", "config.yaml"),
    gemini: join(home, ".gemini", "settings.toml"),
  };
  const before = {
    claude: { theme: "dark", env: { EXTRA_FLAG: "1" } },
    claudeState: { numStartups: 3, projects: { "/work": { allowedTools: [] } } },
    codex: { model: "keep-me", mcpServers: { mine: { command: "mine" } } },
    opencode: { theme: "opencode-dark", provider: { extra: "kept" } },
    openclaw: { telemetry: false, providers: { backup: { apiKey: "other" } } },
    qoder: { user: "me" },
  };
  // The user's files are readable by their group: the switch puts the key in each, so each becomes
  // the owner's alone, and the answer says so.
  const put = (file, text) => {
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, text);
    chmodSync(file, 0o640);
  };
  for (const [name, content] of Object.entries(before)) put(files[name], JSON.stringify(content));
  put(files.rederi, "a: 1\nproviders:\n  old: gone\nz: keep\n");
  put(files.gemini, "[general]\nold_setting = 1\n");

  // The provider serves every tool's form at one address.
  const forms = Object.fromEntries(["openai-chat", "openai-responses", "anthropic", "gemini"].map((form) => [form, switchUrl]));
  await app.call("add_provider", { id: "e2e-switch", name: "E2E Switch", baseUrl: switchUrl, icon: "🧪", category: "relay", apiForms: forms });
  await app.call("set_provider_api_key", { providerId: "e2e-switch", apiKey: switchKey });
  const tools = ["claude-code", "codex", "opencode", "openclaw", "qoder-cli", "rederi-agent", "gemini-cli"];
  // Gemini CLI, which trusts no folder yet in this home, would read its key nowhere: the switch says so
  // in place of the name.
  // The user's own provider entry in Rederi's file is replaced only after a copy, which the answer names.
  const answers = {
    "gemini-cli": "Gemini CLI 只在它信任的文件夹中读取 ~/.gemini/.env 里的 Key 与地址、启动 MCP 服务器，目前没有信任的文件夹：请在 Gemini CLI 中信任工作文件夹后使用",
    "rederi-agent": /^\S+\/\.rederi\/config\.yaml 中原有的 providers\.old 不是本程序写入的，改写前已备份到 (\S+\.bak)$/,
  };
  const keyFiles = {
    "claude-code": ["claude", "claudeState"], codex: ["codex"], opencode: ["opencode"], openclaw: ["openclaw"],
    "qoder-cli": ["qoder"], "rederi-agent": ["rederi"], "gemini-cli": ["gemini"],
  };
  const modeNote = /^(\S+) 中写有密钥，已取消同组和其他用户的访问权限（0640 → 0600）$/;
  for (const toolId of tools) {
    const notes = (await app.call("activate_provider_for_tool", { toolId, providerId: "e2e-switch" })).split("；");
    const private_ = notes.map((note) => note.match(modeNote)?.[1]).filter(Boolean);
    assert.deepEqual(private_, keyFiles[toolId].map((name) => files[name]), toolId);
    const answer = notes.filter((note) => !modeNote.test(note)).join("；") || "E2E Switch";
    if (answers[toolId] instanceof RegExp) {
      const copy = answer.match(answers[toolId])?.[1];
      assert.ok(copy, answer);
      assert.equal(readFileSync(copy, "utf8"), "a: 1\nproviders:\n  old: gone\nz: keep\n");
    } else assert.equal(answer, answers[toolId] ?? "E2E Switch", toolId);
    assert.equal(await app.call("get_active_provider_for_tool", { toolId }), "e2e-switch", toolId);
  }

  const expected = {
    claude: { ...before.claude, env: { ...before.claude.env, ANTHROPIC_API_KEY: switchKey, ANTHROPIC_BASE_URL: claudeUrl },
              permissions: { allow: [], deny: [] } },
    claudeState: { ...before.claudeState, apiBaseUrl: claudeUrl, primaryApiKey: switchKey },
    codex: { ...before.codex, api_key: switchKey, base_url: switchUrl },
    opencode: { ...before.opencode, provider: { extra: "kept", api_key: switchKey, base_url: switchUrl, name: "custom" } },
    openclaw: { ...before.openclaw, providers: { ...before.openclaw.providers, default: { apiKey: switchKey, baseURL: switchUrl } } },
    qoder: { ...before.qoder, personal_access_token: switchKey },
  };
  // Edited member by member: the user's members keep their text (here JSON.stringify's one line), the
  // switch's are added after them.
  for (const [name, content] of Object.entries(expected)) {
    const text = readFileSync(files[name], "utf8");
    assert.deepEqual(JSON.parse(text), content, name);
    assert.ok(text.startsWith(JSON.stringify(before[name]).slice(0, 12)), `${name}: ${text}`);
    assert.equal(mode(files[name]), 0o600, name);
  }

  // A file the switch makes anew (Gemini CLI's own settings) is written whole in the program's form.
  const geminiModel = (await app.call("get_tool_api_config", { toolId: "gemini-cli" })).model;
  assert.equal(readFileSync(join(home, ".gemini", "settings.json"), "utf8"),
               canonicalJson({ model: { name: geminiModel }, security: { auth: { selectedType: "gemini-api-key" } } }));

  // The YAML file keeps its other keys and their order; the providers hold the three values.
  const model = (await app.call("get_tool_api_config", { toolId: "rederi-agent" })).model;
  assert.ok(model, "the switch chose a model for the tool");
  const yaml = readFileSync(files.rederi, "utf8");
  assert.deepEqual(yaml.split("\n").filter((line) => /^\S/.test(line)).map((line) => line.split(":")[0]), ["a", "providers", "z"]);
  assert.match(yaml, /^a: 1$/m);
  assert.match(yaml, /^z: keep$/m);
  const entries = yaml.split("\n").filter((line) => /^\s+\S/.test(line)).map((line) => line.trim());
  assert.deepEqual(entries.map((line) => line.split(":")[0]), ["base_url", "api_key", "model"]);
  assert.ok(entries[0].includes(switchUrl) && entries[1].includes(switchKey) && entries[2].includes(model), yaml);
  assert.equal(mode(files.rederi), 0o600);

  // The TOML file gets the switch's lines in its [general] table and keeps the user's own.
  assert.equal(readFileSync(files.gemini, "utf8"),
               `[general]\n# Orvane - 自动配置\napi_endpoint = "${switchUrl}"\napi_key = "${switchKey}"\nold_setting = 1\n`);
  assert.equal(mode(files.gemini), 0o600);
  assert.equal(mode(join(home, ".gemini", "settings.json")), 0o600, "a file the switch makes is the user's alone");
});

test("sync_mcp_config writes the linked servers into the tools' files, and the backup round-trips into a fresh database", async (t) => {
  const home = closed.home.env.HOME;
  await app.call("add_mcp_server", { id: "e2e-stdio", name: "E2E stdio", transport: "stdio", command: "e2e-mcp",
                                     args: '["--root", "/tmp"]', url: null, env: '{"E2E_LEVEL": "2"}', headers: null });
  await app.call("add_mcp_server", { id: "e2e-http", name: "E2E http", transport: "http", command: null, args: null,
                                     url: "http://127.0.0.1:9/mcp", env: null, headers: '{"X-E2E": "1"}' });
  await app.call("add_mcp_server", { id: "e2e-sse", name: "E2E sse", transport: "sse", command: null, args: null,
                                     url: "http://127.0.0.1:9/sse", env: null, headers: '{"X-E2E": "1"}' });
  for (const toolId of ["codex", "claude-code", "opencode"]) {
    await app.call("toggle_mcp_server_tool", { mcpServerId: "e2e-stdio", toolId, enabled: true });
    await app.call("toggle_mcp_server_tool", { mcpServerId: "e2e-http", toolId, enabled: true });
  }
  // Linked, then unlinked: not written.
  await app.call("toggle_mcp_server_tool", { mcpServerId: "e2e-sse", toolId: "codex", enabled: true });
  await app.call("toggle_mcp_server_tool", { mcpServerId: "e2e-sse", toolId: "codex", enabled: false });
  await app.call("toggle_mcp_server_tool", { mcpServerId: "e2e-sse", toolId: "openclaw", enabled: true });

  const linked = {
    "e2e-http": { headers: { "X-E2E": "1" }, type: "streamable-http", url: "http://127.0.0.1:9/mcp" },
    "e2e-stdio": { args: ["--root", "/tmp"], command: "e2e-mcp", env: { E2E_LEVEL: "2" } },
  };
  // The user's own server in the Codex file ("mine", from the switch test above) stays beside them.
  const written = {
    codex: [join(home, ".codex", "config.json"), { mine: { command: "mine" }, ...linked }],
    "claude-code": [join(home, ".claude.json"), linked],
    opencode: [join(home, ".opencode", "config.json"), linked],
    openclaw: [join(home, ".openclaw", "config.json"), { "e2e-sse": { type: "sse", url: "http://127.0.0.1:9/sse" } }],
  };
  for (const [toolId, [file, servers]] of Object.entries(written)) {
    const earlier = readJson(file);
    await app.call("sync_mcp_config", { toolId });
    const now = readJson(file);
    assert.deepEqual(now.mcpServers, servers, toolId);
    assert.deepEqual({ ...now, mcpServers: undefined }, { ...earlier, mcpServers: undefined }, `${toolId}: the other members stay`);
    assert.deepEqual(await app.call("read_mcp_config", { toolId }), servers, toolId);
  }
  // The tools' files get the plain values; the database holds them sealed, as keys.
  const storedSecrets = sql(closed.home, "SELECT env, headers FROM mcp_servers WHERE id IN ('e2e-stdio', 'e2e-http')");
  assert.ok(storedSecrets.flatMap((row) => [row.env, row.headers]).filter(Boolean).every((value) => value.startsWith("enc:")));
  assert.equal(storedSecrets.length, 2);
  // Claude Code's settings file exists, so it gets the same list.
  assert.deepEqual(readJson(join(home, ".claude", "settings.json")).mcpServers, linked);
  assert.equal(readJson(join(home, ".claude", "settings.json")).env.ANTHROPIC_API_KEY, switchKey);
  const unsupported = await app.raw("sync_mcp_config", { toolId: "qoder-cli" });
  assert.deepEqual(unsupported, { ok: false, error: "工具 qoder-cli 不支持 MCP 配置" });

  // Export, import into a program with a fresh database, export again: the same document, whether
  // the import replaces (the restore) or merges (what the page sends).
  const exported = JSON.parse(await app.call("export_all_configs"));
  assert.ok(exported.providers.some((row) => row.id === "e2e-switch" && row.api_key === switchKey));
  assert.ok(exported.mcp_servers.some((row) => row.id === "e2e-stdio"));
  const byKey = (rows, ...keys) => [...rows].sort((a, b) => {
    const left = keys.map((key) => a[key]).join("\u0000");
    const right = keys.map((key) => b[key]).join("\u0000");
    return left < right ? -1 : left > right ? 1 : 0;
  });
  // Every member the export writes comes back, sign-up links, prices and creation times included.
  const normalised = ({ exported_at, ...doc }) => ({
    ...doc,
    providers: byKey(doc.providers, "id"),
    tool_provider_configs: byKey(doc.tool_provider_configs, "tool_id", "provider_id"),
    tool_active_providers: byKey(doc.tool_active_providers, "tool_id"),
    mcp_servers: byKey(doc.mcp_servers, "id"),
    mcp_server_tools: byKey(doc.mcp_server_tools, "mcp_server_id", "tool_id"),
  });

  for (const merge of [false, true]) {
    const fresh = await closedHome();
    t.after(() => fresh.home.remove());
    const second = await startOrvane({ home: fresh.home, env: fresh.env, cwd: fresh.home.root });
    t.after(() => second.stop());
    const other = await connect(second);
    const summary = await other.call("import_all_configs", { data: exported, merge });
    assert.equal(summary.ok, true);
    assert.deepEqual([summary.providers, summary.mcp_servers, summary.mcp_tools],
                     [exported.providers.length, exported.mcp_servers.length, exported.mcp_server_tools.length]);
    const again = JSON.parse(await other.call("export_all_configs"));
    assert.deepEqual(normalised(again), normalised(exported), `merge ${merge}`);

    // The imported rows serve the commands as they did in the first program.
    assert.equal((await other.call("get_provider", { id: "e2e-switch" })).api_key, switchKey);
    assert.deepEqual((await other.call("get_tool_mcp_servers", { toolId: "codex" })).map((row) => row.id).sort(), ["e2e-http", "e2e-stdio"]);
    assert.deepEqual(await other.call("get_tool_api_config", { toolId: "codex" }), await app.call("get_tool_api_config", { toolId: "codex" }));
  }
});

test("the chat record commands keep sessions, messages, titles and the audit log, and stop_chat answers", async () => {
  const home = closed.home;
  const session = await app.call("create_chat_session", { toolId: "codex" });
  assert.equal(session.tool_id, "codex");
  assert.equal(session.title, "新对话");
  const other = await app.call("create_chat_session", { toolId: "codex" });

  const question = "请帮我把这个仓库里所有的测试都跑一遍，然后告诉我哪些失败了以及为什么失败。".repeat(2);
  await app.call("send_chat_message", { sessionId: session.id, role: "user", content: question });
  await app.call("send_chat_message", { sessionId: session.id, role: "assistant", content: "好的。" });
  const messages = await app.call("get_chat_messages", { sessionId: session.id });
  assert.deepEqual(messages.map((message) => [message.role, message.content]), [["user", question], ["assistant", "好的。"]]);

  const listed = () => app.call("get_chat_sessions", { toolId: "codex" });
  const mine = (await listed()).find((row) => row.id === session.id);
  assert.equal(mine.title, `${[...question].slice(0, 60).join("")}…`, "the first user message titles the session");
  assert.equal(mine.message_count, 2);
  await app.call("rename_chat_session", { sessionId: session.id, title: "测试运行" });
  assert.equal((await listed()).find((row) => row.id === session.id).title, "测试运行");

  // Tool activity as the chat loop records it, two rows for this session and one for the other.
  sql(home, `INSERT INTO chat_tool_activity (session_id, round, name, arguments, result_preview) VALUES
             ('${session.id}', 1, 'read_file', '{"path":"a"}', 'A'),
             ('${session.id}', 2, 'run_command', '{"cmd":"ls"}', 'B'),
             ('${other.id}', 1, 'read_file', '{"path":"c"}', 'C')`);
  const activity = await app.call("get_tool_activity", { sessionId: session.id });
  assert.deepEqual(activity.map((row) => [row.round, row.name]), [[1, "read_file"], [2, "run_command"]]);
  const audit = (args) => app.call("get_audit_log", args).then((rows) => rows.map((row) => row.result_preview));
  assert.deepEqual(await audit({}), ["C", "B", "A"], "newest first");
  assert.deepEqual(await audit({ toolFilter: "read_file" }), ["C", "A"]);
  assert.deepEqual(await audit({ sessionFilter: session.id }), ["B", "A"]);
  assert.deepEqual(await audit({ limit: 1, offset: 1 }), ["B"]);
  assert.equal((await app.call("get_audit_log", { sessionFilter: session.id }))[0].session_title, "测试运行");

  assert.equal(await app.call("stop_chat", { sessionId: session.id }), null);
  assert.equal(await app.call("stop_chat", { sessionId: session.id }), null, "a second stop is harmless");

  // A chat against the stand-in provider leaves a trace that replays line for line.
  await app.call("add_provider", { id: "e2e-chat", name: "E2E Chat", baseUrl: `${chatProvider.origin}/v1`, icon: "🧪", category: "relay" });
  await app.call("set_provider_api_key", { providerId: "e2e-chat", apiKey: "sk-e2e-chat-0123456789" });
  await app.call("activate_provider_for_tool", { toolId: "codex", providerId: "e2e-chat" });
  const chat = await app.call("create_chat_session", { toolId: "codex" });
  await app.call("stream_chat", { sessionId: chat.id, toolId: "codex", newMessage: "你好" });
  const trace = join(home.env.HOME, ".orvane", "sessions", `${chat.id}.jsonl`);
  const kinds = () => readFileSync(trace, "utf8").trim().split("\n").map((line) => JSON.parse(line).kind);
  await until(() => existsSync(trace) && kinds().at(-1) === "SessionEnd", "the chat's trace to end");
  const replayed = await app.call("replay_session_events", { sessionId: chat.id });
  assert.deepEqual(replayed.map((event) => event.kind), kinds());
  assert.equal(replayed[0].kind, "SessionStart");
  assert.ok(replayed.every((event) => event.session_id === chat.id));
  assert.ok((await app.call("list_sessions")).some(([name]) => name === chat.id));
  assert.deepEqual((await app.call("get_chat_messages", { sessionId: chat.id })).map((m) => [m.role, m.content]),
                   [["user", "你好"], ["assistant", "你好，我是测试助手"]]);
  // Deleting the conversation takes its trace, every question and answer in it, along.
  await app.call("delete_chat_session", { sessionId: chat.id });
  assert.ok(!existsSync(trace));
  assert.ok(!(await app.call("list_sessions")).some(([name]) => name === chat.id));
  await assert.rejects(app.call("replay_session_events", { sessionId: chat.id }));

  // The outside client's session cache: estimated, then cleaned; ordinary files stay.
  const cache = join(home.env.HOME, ".dizor", "agents", "main", "sessions");
  mkdirSync(cache, { recursive: true });
  writeFileSync(join(cache, "old.jsonl.bak"), "0123456789");
  writeFileSync(join(cache, "run.lock"), "12345");
  writeFileSync(join(cache, "keep.jsonl"), "keep");
  const estimate = await app.call("estimate_cleanable_space");
  assert.deepEqual([estimate.deleted_files, estimate.freed_bytes], [2, 15]);
  const cleaned = await app.call("cleanup_sessions_cache", {});
  assert.deepEqual([cleaned.deleted_files, cleaned.freed_bytes, cleaned.removed_bak, cleaned.removed_lock], [2, 15, 1, 1]);
  assert.equal(readFileSync(join(cache, "keep.jsonl"), "utf8"), "keep");
  assert.equal((await app.call("estimate_cleanable_space")).deleted_files, 0);

  await app.call("delete_chat_session", { sessionId: session.id });
  assert.ok(!(await listed()).some((row) => row.id === session.id));
  assert.deepEqual(await app.call("get_chat_messages", { sessionId: session.id }), []);
  assert.deepEqual(await app.call("get_tool_activity", { sessionId: session.id }), []);
  assert.deepEqual(await audit({}), ["C"]);
});
