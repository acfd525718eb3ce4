// Whatever stands where a command expects a file — a named pipe, a device like /dev/zero, a folder,
// a socket, a link to any of them, or a sparse file of 2 GiB — every command that reads or writes a
// named file answers at once, and another command answers meanwhile: nothing waits on a pipe's other
// end, reads a device without end or takes gigabytes into memory. The files are the ones the user
// names (documents, the editor's, the page's text files, skill packages), the managed tools' own
// configuration files and manifests, and what the program keeps where others can write (skills and
// the files a skill packs, plugins, session traces, memory files, what a chat reads and writes).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { accessSync, constants, lstatSync, mkdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { test } from "node:test";
import { contentEvent, startChatProvider } from "./loopback.mjs";
import { buildDir, connect, startOrvane } from "./orvane_process.mjs";

// The slow paths ruled out take for ever (a pipe, a device) or many seconds and gigabytes (a
// sparse file read whole); an answer within this is no hang, on a loaded two-core machine too
// (each answers within a few hundred milliseconds there).
const answerWithin = 1000;
const oversized = 2 ** 31 + 1;

const kinds = ["fifo", "zero_device", "folder", "socket", "link_to_fifo", "link_to_zero_device", "link_to_folder",
               "link_to_socket", "sparse"];

// Makes `kind` at each of `paths` (a link's target is "{name}.target" beside it), in one run of
// Python, which makes every kind directly. The device is made with mknod where the test may
// (root), else it is a link to /dev/zero.
const makeOddScript = `
import json, os, socket, sys
kind, size, paths = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3])
def make(kind, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if kind.startswith("link_to_"):
        make(kind[len("link_to_"):], path + ".target")
        os.symlink(os.path.basename(path) + ".target", path)
    elif kind == "fifo":
        os.mkfifo(path)
    elif kind == "zero_device":
        try:
            os.mknod(path, 0o20666, os.makedev(1, 5))
        except PermissionError:
            os.symlink("/dev/zero", path)
    elif kind == "folder":
        os.mkdir(path)
    elif kind == "socket":
        socket.socket(socket.AF_UNIX).bind(path)
    elif kind == "sparse":
        with open(path, "wb") as file:
            file.truncate(size)
for path in paths:
    make(kind, path)
`;
const makeOddOfKind = (kind, paths) =>
  execFileSync("/usr/bin/python3", ["-c", makeOddScript, kind, String(oversized), JSON.stringify(paths)]);

// Regular files whose read waits: a file on a FUSE mount that never answers a read (as a stalled
// network mount; O_NONBLOCK does not help there), and /proc/kmsg, which waits for the kernel to log.
// Each path is a link to it. The program gives such a read up after its bound (2 s without a byte)
// and answers at once on that file system afterwards.
const stalledReadLimit = 2000;
const waitingKinds = {
  link_to_stalled_mount: {
    unavailable: () => { try { accessSync("/dev/fuse", constants.R_OK | constants.W_OK); return null; } catch { return "no usable /dev/fuse here"; } },
    target: (mount) => join(mount, "stalled"),
  },
  link_to_kmsg: {
    unavailable: () => (process.getuid() === 0 ? null : "only root may open /proc/kmsg"),
    target: () => "/proc/kmsg",
  },
};
let waitingTarget = null;
const makeOdd = (kind, paths) => {
  if (!waitingKinds[kind]) return makeOddOfKind(kind, paths);
  for (const path of paths) {
    mkdirSync(dirname(path), { recursive: true });
    rmSync(path, { recursive: true, force: true });
    symlinkSync(waitingTarget, path);
  }
};

// The FUSE file system of tests/helpers/stalled_mount at `folder` until `unmount`.
async function mountStalled(folder) {
  mkdirSync(folder, { recursive: true });
  const server = spawn(join(buildDir(), "tests", "stalled_mount"), [folder], { stdio: ["ignore", "pipe", "inherit"] });
  const ended = new Promise((resolve) => server.once("exit", resolve));
  await new Promise((resolve, reject) => {
    let said = "";
    server.stdout.on("data", (chunk) => { said += chunk; if (said.includes("ready\n")) resolve(); });
    server.once("exit", (code) => reject(new Error(`the FUSE mount at ${folder} failed (${code})`)));
  });
  return async () => { server.kill("SIGTERM"); await ended; };
}

// What a refusal of each kind names: the reason the file cannot be used. A link at a path whose
// writer follows no link is refused as a link.
const reasons = {
  fifo: /不是普通文件/, zero_device: /不是普通文件/, socket: /不是普通文件/, folder: /目录/, sparse: /过大/,
  link_to_fifo: /不是普通文件|符号链接/, link_to_zero_device: /不是普通文件|符号链接/,
  link_to_socket: /不是普通文件|符号链接/, link_to_folder: /目录|符号链接/,
};

// A tool's file: [the folder it lies in ("home" or "config"), its path there].
const inFolder = (f, [folder, path]) => join(f[folder], path);
// Each tool's files in the order its provider switch writes them.
const switchFiles = {
  "codex": [["home", ".codex/config.toml"], ["home", ".codex/config.json"]],
  "opencode": [["config", "opencode/opencode.json"], ["home", ".opencode/config.json"]],
  "openclaw": [["home", ".openclaw/config.json"]],
  "qoder-cli": [["home", ".qoder/credentials.json"]],
  "claude-code": [["home", ".claude/settings.json"], ["home", ".claude.json"]],
  "rederi-agent": [["home", ".rederi/config.yaml"]],
  "gemini-cli": [["home", ".gemini/settings.json"], ["home", ".gemini/.env"], ["home", ".gemini/settings.toml"]],
};
// The file read_mcp_config reads, and every file the MCP sync checks before it writes any.
const mcpFiles = {
  "claude-code": { read: ["home", ".claude.json"], synced: [["home", ".claude/settings.json"], ["home", ".claude.json"]] },
  "codex": { read: ["home", ".codex/config.json"], synced: [["home", ".codex/config.toml"], ["home", ".codex/config.json"]] },
  "opencode": { read: ["home", ".opencode/config.json"],
                synced: [["config", "opencode/opencode.json"], ["home", ".opencode/config.json"]] },
  "openclaw": { read: ["home", ".openclaw/config.json"], synced: [["home", ".openclaw/config.json"]] },
  "gemini-cli": { read: ["home", ".gemini/settings.json"], synced: [["home", ".gemini/settings.json"]] },
};
// Each case: where the odd file goes (from the folders of the test's home), the call that meets it,
// and whether the answer must be a refusal naming the reason (`refuses`; for a folder or a regular
// sparse file some commands have nothing to refuse: `except` lists those kinds; `reason` is the
// command's own when it expects a folder, `reasons` its own for some kinds; `regular` lists files
// made regular for that call alone). For the kinds whose read waits, `whenWaiting` is the refusal
// when it is not that the file cannot be read now: the link's target lies outside the page's grant,
// or (null) a link is left out.
// Calls run in this order, so a case that deletes or rewrites a file comes after those that read it.
const documents = (f) => join(f.home, "Documents");
const skills = (f) => join(f.appData, "skills");
// Every managed tool switched at once by a template.
const templateTools = ["codex", "opencode", "openclaw", "qoder-cli", "claude-code", "rederi-agent", "gemini-cli"];
const cases = [
  // Files the user names.
  { name: "read_file_text", at: (f) => join(f.scratch, "notes.txt"), call: (p) => ["read_file_text", { path: p }], refuses: true },
  { name: "read_file_base64", at: (f) => join(f.scratch, "photo.png"), call: (p) => ["read_file_base64", { path: p }], refuses: true },
  // A document's readers read its text parts or pages, not the whole file: the sparse file is
  // refused as what it is, never read through.
  { name: "parse_binary_file_pdf", at: (f) => join(f.scratch, "paper.pdf"), call: (p) => ["parse_binary_file", { path: p }], refuses: true,
    reasons: { sparse: /文件已损坏或不是 PDF/ } },
  { name: "parse_binary_file_docx", at: (f) => join(f.scratch, "report.docx"), call: (p) => ["parse_binary_file", { path: p }], refuses: true,
    reasons: { sparse: /ZIP 解析失败: 不是 ZIP 文件/ } },
  { name: "parse_binary_file_xlsx", at: (f) => join(f.scratch, "sheet.xlsx"), call: (p) => ["parse_binary_file", { path: p }], refuses: true,
    reasons: { sparse: /ZIP 解析失败: 不是 ZIP 文件/ } },
  { name: "read_file_content", at: (f) => join(f.scratch, "edited.txt"), call: (p) => ["read_file_content", { path: p }], refuses: true },
  // Listed under the bounds of a read: on a mount that has stalled, unavailable like a read there.
  { name: "read_dir_entries", at: (f) => join(f.scratch, "listed"), call: (p) => ["read_dir_entries", { dir: p }],
    refuses: true, except: ["folder", "link_to_folder"], reason: /不是目录/, whenWaiting: /不是目录|文件暂时无法读取/ },
  { name: "preview_local_skill", at: (f) => join(f.scratch, "preview.zip"), call: (p) => ["preview_local_skill", { zipPath: p }], refuses: true },
  { name: "install_local_skill", at: (f) => join(f.scratch, "install.zip"),
    call: (p) => ["install_local_skill", { zipPath: p, slug: "odd-install" }], refuses: true },
  { name: "upload_skill_local", at: (f) => join(f.scratch, "upload.zip"),
    call: (p) => ["upload_skill_local", { zipPath: p, slug: "odd-upload" }], refuses: true },
  { name: "reinstall_skill_local", at: (f) => join(f.scratch, "reinstall.zip"),
    call: (p) => ["reinstall_skill_local", { slug: "exported", zipPath: p }], refuses: true },
  { name: "git_diff_file", at: (f) => join(f.repository, "tracked.txt"),
    call: (p) => ["git_diff_file", { dir: dirname(p), path: basename(p) }], refuses: false },
  { name: "plugin_fs_read_text_file", at: (f) => join(documents(f), "read.json"),
    call: (p) => ["plugin:fs|read_text_file", { path: p }], refuses: true, whenWaiting: /不允许访问此路径/ },
  { name: "plugin_fs_write_text_file", at: (f) => join(documents(f), "written.json"),
    call: (p) => ["plugin:fs|write_text_file", { path: p, contents: "{}" }], refuses: true, except: ["sparse"] },
  { name: "plugin_fs_append_text_file", at: (f) => join(documents(f), "appended.json"),
    call: (p) => ["plugin:fs|write_text_file", { path: p, contents: "{}", append: true }], refuses: true, except: ["sparse"] },
  { name: "write_file_content", at: (f) => join(f.scratch, "written.txt"),
    call: (p) => ["write_file_content", { path: p, content: "新内容" }], refuses: true, except: ["sparse"] },
  { name: "save_editor_file", at: (f) => join(f.home, "Orvane", "workspace", "odd.txt"),
    call: () => ["save_editor_file", { name: "odd.txt", content: "新内容" }], refuses: true, except: ["sparse"] },
  { name: "export_skill_zip", at: (f) => join(f.scratch, "exported.zip"),
    call: (p) => ["export_skill_zip", { slug: "exported", savePath: p }], refuses: true, except: ["sparse"] },
  // A file inside the skill that a package is made of: a folder there is packed as one.
  { name: "export_skill_zip_of_a_skill_holding_it", at: (f) => join(skills(f), "packed", "data.bin"),
    call: (p, f) => ["export_skill_zip", { slug: "packed", savePath: join(f.scratch, "packed.zip") }],
    refuses: true, except: ["folder", "link_to_folder"] },
  { name: "download_skill_zip_of_a_skill_holding_it", at: (f) => join(skills(f), "packed", "data.bin"),
    call: () => ["download_skill_zip", { slug: "packed" }], refuses: true, except: ["folder", "link_to_folder"],
    whenWaiting: null },

  // The managed tools' own files: each file a switch writes, the ones it writes first made regular
  // (`regular`), so that the switch reaches it; each file a sync checks, the others regular.
  ...Object.entries(switchFiles).flatMap(([toolId, files]) => files.map((file, i) => ({
    name: `activate_provider_for_tool_${toolId} ${file[1]}`, at: (f) => inFolder(f, file),
    regular: (f) => files.slice(0, i).map((earlier) => inFolder(f, earlier)),
    call: () => ["activate_provider_for_tool", { toolId, providerId: "odd-provider" }], refuses: true,
  }))),
  { name: "apply_config_template", at: (f) => inFolder(f, switchFiles["claude-code"][0]),
    call: (p, f) => ["apply_config_template", { id: f.template }], refuses: false },
  ...Object.entries(mcpFiles).flatMap(([toolId, { read, synced }]) => [
    { name: `read_mcp_config_${toolId}`, at: (f) => inFolder(f, read),
      call: () => ["read_mcp_config", { toolId }], refuses: true },
    ...synced.map((file) => ({
      name: `sync_mcp_config_${toolId} ${file[1]}`, at: (f) => inFolder(f, file),
      regular: (f) => synced.filter((other) => other !== file).map((other) => inFolder(f, other)),
      call: () => ["sync_mcp_config", { toolId }], refuses: true,
    })),
  ]),
  ...["codex", "opencode", "openclaw", "gemini-cli", "claude-code", "rederi-agent"].map((toolId) => ({
    name: `get_current_tool_config_${toolId}`, at: (f) => join(f.home, readFiles[toolId]),
    call: () => ["get_current_tool_config", { toolId }], refuses: false,
  })),
  { name: "get_all_tool_configs", at: (f) => join(f.home, readFiles["codex"]), call: () => ["get_all_tool_configs", {}], refuses: false },
  { name: "get_tool_local_version", at: (f) => join(f.data, "Orvane", "tools", "lib", "node_modules", "@anthropic-ai", "claude-code", "package.json"),
    call: () => ["get_tool_local_version", { toolId: "claude-code" }], refuses: false },
  ...["detect_installed_tools_cmd", "detect_tools_detail", "get_cli_tools_with_installed"].map((cmd) => ({
    name: cmd, at: (f) => join(f.data, "Orvane", "tools", "lib", "node_modules", "@anthropic-ai", "claude-code", "package.json"),
    call: () => [cmd, {}], refuses: false,
  })),

  // What the program keeps where others can write.
  { name: "get_skill_readme", at: (f) => join(skills(f), "odd", "SKILL.md"), call: () => ["get_skill_readme", { slug: "odd" }], refuses: true },
  { name: "get_installed_skills", at: (f) => join(skills(f), "odd", "SKILL.md"), call: () => ["get_installed_skills", {}], refuses: false },
  { name: "get_tool_skills", at: (f) => join(skills(f), "odd", "SKILL.md"), call: () => ["get_tool_skills", { toolId: "claude-code" }], refuses: false },
  { name: "get_bundled_skills", at: (f) => join(f.appData, "skills.json"), call: () => ["get_bundled_skills", {}], refuses: false },
  { name: "refresh_external_plugins", at: (f) => join(f.home, ".orvane", "plugins", "odd", "plugin.json"),
    call: () => ["refresh_external_plugins", {}], refuses: false },
  { name: "list_external_plugins", at: (f) => join(f.home, ".orvane", "plugins", "odd", "plugin.json"),
    call: () => ["list_external_plugins", {}], refuses: false },
  { name: "replay_session_events", at: (f) => join(f.home, ".orvane", "sessions", "odd.jsonl"),
    call: () => ["replay_session_events", { sessionId: "odd" }], refuses: true },
  { name: "get_memory_files", at: (f) => join(f.home, "CLAUDE.md"), call: () => ["get_memory_files", { toolId: "claude-code" }], refuses: false },
  // A chat reads the memory files, the skills and the plugins' manifests placed above, and writes
  // its trace; the provider answers with a fact to remember, which goes to MEMORY.md.
  { name: "stream_chat", at: (f) => join(f.home, ".orvane", "sessions", `${f.session}.jsonl`),
    call: (p, f) => ["stream_chat", { sessionId: f.session, toolId: "claude-code", newMessage: "你好" }], refuses: false },
  { name: "save_memory_file", at: (f) => join(f.home, "CLAUDE.md"),
    call: (p) => ["save_memory_file", { path: p, content: "# 记忆\n" }], refuses: true, except: ["sparse"] },
  { name: "delete_memory_file", at: (f) => join(f.home, ".claude", "MEMORY.md"), call: (p) => ["delete_memory_file", { path: p }], refuses: false },
];

const readFiles = { "codex": ".codex/config.json", "opencode": ".opencode/config.json", "openclaw": ".openclaw/config.json",
                    "gemini-cli": ".gemini/settings.toml", "claude-code": ".claude/settings.json", "rederi-agent": ".rederi/config.json" };

// The call and get_app_version side by side: both answers, each within `within`, or the
// text of the one that did not come.
async function answers(raw, cmd, args, within) {
  const started = Date.now();
  const timed = (promise) => promise.then((answer) => ({ answer, ms: Date.now() - started }));
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve(null), within * 3); });
  const both = await Promise.race([Promise.all([timed(raw(cmd, args)), timed(raw("get_app_version"))]), late]);
  clearTimeout(timer);
  return both;
}

const isFifo = (path) => lstatSync(path).isFIFO();
// The calls that write the file rather than read it: on the waiting kinds they are refused for
// their own reason (a read-only mount), or write.
const writes = new Set(["plugin:fs|write_text_file", "write_file_content", "save_editor_file", "export_skill_zip",
                        "save_memory_file", "delete_memory_file"]);

for (const kind of [...kinds, ...Object.keys(waitingKinds)]) {
  const waiting = waitingKinds[kind];
  const skip = waiting?.unavailable() ?? false;
  test(`a ${kind} where a command expects a file is answered at once while other commands answer`, { skip }, async () => {
    let unmount = null;
    const provider = await startChatProvider((body, request, response) => {
      response.writeHead(200, { "Content-Type": "text/event-stream" });
      response.write(contentEvent("好的。[记忆: 用户偏好 pnpm]"));
      response.end("data: [DONE]\n\n");
    });
    const orvane = await startOrvane();
    try {
      const env = orvane.home.env;
      const folders = {
        home: env.HOME, config: env.XDG_CONFIG_HOME, data: env.XDG_DATA_HOME, appData: join(env.XDG_DATA_HOME, "com.orvane.app"),
        scratch: join(orvane.home.root, "scratch"), repository: join(orvane.home.root, "repository"),
      };
      mkdirSync(folders.scratch);
      mkdirSync(folders.repository);
      const git = (...args) => execFileSync("git", args, { cwd: folders.repository, env: { ...process.env, ...env } });
      git("init", "-q");
      writeFileSync(join(folders.repository, "tracked.txt"), "tracked\n");
      git("add", "tracked.txt");
      git("-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "one");
      rmSync(join(folders.repository, "tracked.txt"));
      mkdirSync(join(folders.appData, "skills", "exported"), { recursive: true });
      writeFileSync(join(folders.appData, "skills", "exported", "SKILL.md"), "---\nname: exported\n---\n导出\n");

      mkdirSync(join(folders.appData, "skills", "packed"), { recursive: true });
      writeFileSync(join(folders.appData, "skills", "packed", "SKILL.md"), "---\nname: packed\n---\n打包\n");

      const { raw, call } = await connect(orvane);
      await call("add_provider", { id: "odd-provider", name: "Odd", baseUrl: `${provider.origin}/v1`, icon: "🧪", category: "relay" });
      await call("set_provider_api_key", { providerId: "odd-provider", apiKey: "sk-odd-0123456789" });
      folders.template = (await call("save_config_template", {
        name: "odd", description: "every tool", toolProviderMap: Object.fromEntries(templateTools.map((tool) => [tool, "odd-provider"])),
      })).id;
      folders.session = (await call("create_chat_session", { toolId: "claude-code" })).id;

      if (kind === "link_to_stalled_mount") unmount = await mountStalled(join(orvane.home.root, "mount"));
      if (waiting) waitingTarget = waiting.target(join(orvane.home.root, "mount"));
      const placed = new Set(cases.map((entry) => entry.at(folders)));
      makeOdd(kind, [...placed]);

      for (const entry of cases) {
        const path = entry.at(folders);
        const [cmd, args] = entry.call(path, folders);
        const regular = entry.regular?.(folders) ?? [];
        for (const file of regular) {
          rmSync(file, { recursive: true, force: true });
          rmSync(`${file}.target`, { recursive: true, force: true });
          writeFileSync(file, file.endsWith(".json") ? "{}\n" : "");
        }
        const both = await answers(raw, cmd, args, waiting ? stalledReadLimit + answerWithin : answerWithin);
        // Odd again for the cases after this one.
        for (const file of regular) rmSync(file, { force: true });
        if (regular.length > 0) makeOdd(kind, regular);
        const within = waiting ? stalledReadLimit + answerWithin : answerWithin;
        assert.ok(both, `${entry.name}: no answer within ${within * 3} ms`);
        const [{ answer, ms }, version] = both;
        assert.ok(ms < within, `${entry.name} answered after ${ms} ms: ${JSON.stringify(answer)}`);
        assert.ok(version.ms < within, `get_app_version beside ${entry.name} answered after ${version.ms} ms`);
        assert.equal(version.answer.ok, true);
        if (waiting) {
          const reason = entry.whenWaiting === undefined ? entry.reason ?? /文件暂时无法读取/ : entry.whenWaiting;
          if (entry.refuses && !writes.has(cmd) && reason) {
            assert.equal(answer.ok, false, `${entry.name} took the ${kind}: ${JSON.stringify(answer)}`);
            assert.match(answer.error, reason, `${entry.name}`);
          }
        } else if (entry.refuses && !(entry.except ?? []).includes(kind)) {
          assert.equal(answer.ok, false, `${entry.name} took the ${kind}: ${JSON.stringify(answer)}`);
          assert.match(answer.error, entry.reasons?.[kind] ?? entry.reason ?? reasons[kind], `${entry.name}`);
        }
        if (kind === "fifo" && entry.refuses)
          assert.ok(isFifo(path), `${entry.name} replaced the pipe`);
      }
    } finally {
      // Unmounted first: the reads still waiting there end, and the home folder goes without it.
      await unmount?.();
      await orvane.stop();
      await provider.close();
    }
  });
}
