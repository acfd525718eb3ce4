// A logout, `kill` or Ctrl+C ends the program in browser mode through its normal exit path: the loop
// quits as the tray's quit does, the program says which signal it got and ends with 0 within 3 s
// whatever runs, and the tasks still running are cancelled, their process groups ended. Nothing the page names
// holds the program meanwhile: a named pipe in a file's place is refused at once.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { contentEvent, listenOnLoopback, startChatProvider } from "./loopback.mjs";
import { connect, startOrvane } from "./orvane_process.mjs";

const counterServer = resolve(dirname(fileURLToPath(import.meta.url)), "../mcp/counter_server.mjs");

const until = async (condition, ms) => {
  const deadline = Date.now() + ms;
  while (!condition() && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
  return condition();
};

// Sends `signal` and checks the program ends by itself with 0 within 5 s, saying why.
// Ends what a failed test left running; a process already gone is no failure.
function killLeftOver(pids) {
  for (const pid of pids) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {}
  }
}

async function quitWith(orvane, signal) {
  const started = Date.now();
  process.kill(orvane.pid, signal);
  await until(() => orvane.exitCode() !== null || orvane.signalCode() !== null, 10000);
  assert.equal(orvane.signalCode(), null, `ended by ${signal}:\n${orvane.output()}\n${orvane.errors()}`);
  assert.equal(orvane.exitCode(), 0, `exit code after ${signal}:\n${orvane.output()}\n${orvane.errors()}`);
  assert.ok(Date.now() - started < 5000, `took ${Date.now() - started} ms`);
  assert.match(orvane.output(), new RegExp(`${signal} received, quitting`));
}

for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
  test(`${signal} quits through the normal exit path`, async () => {
    const orvane = await startOrvane();
    try {
      await connect(orvane);
      await quitWith(orvane, signal);
    } finally {
      await orvane.stop();
    }
  });
}

// Nothing ever arrives through a pipe without a writer: a reader that opened it would wait for
// good, and every command queued behind it, the signal's quit among them, with it.
test("a named pipe given as a document or a text file is refused at once while other commands answer", async () => {
  const orvane = await startOrvane();
  try {
    const document = join(orvane.home.root, "doc.pdf");
    const text = join(orvane.home.root, "notes.txt");
    execFileSync("mkfifo", [document, text]);
    const { raw } = await connect(orvane);
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(() => resolve("no answer within 10 s"), 10000); });
    const answers = await Promise.race([
      Promise.all([raw("parse_binary_file", { path: document }), raw("read_file_text", { path: text }), raw("get_app_version")]),
      late,
    ]);
    clearTimeout(timer);
    assert.ok(Array.isArray(answers), answers);
    const [parsed, read, version] = answers;
    assert.deepEqual(parsed, { ok: false, error: "PDF 加载失败: 不是普通文件" });
    assert.deepEqual(read, { ok: false, error: "读取文本文件失败: 不是普通文件" });
    assert.equal(version.ok, true);
    await quitWith(orvane, "SIGTERM");
  } finally {
    await orvane.stop();
  }
});

// A pull whose remote never answers: the repository's upload-pack is a script that records its pid
// and sleeps, inside the process group the pull's git leads.
test("SIGTERM ends the process group of a task still running", async () => {
  const orvane = await startOrvane();
  let pid;
  try {
    const root = orvane.home.root;
    const remote = join(root, "remote.git");
    const work = join(root, "work");
    const pidFile = join(root, "upload-pack.pid");
    const hang = join(root, "hang.sh");
    writeFileSync(hang, `#!/bin/sh\necho $$ > '${pidFile}'\nexec sleep 300\n`, { mode: 0o755 });
    mkdirSync(work);
    const git = (...args) => execFileSync("git", args, { cwd: work, env: { ...process.env, ...orvane.home.env } });
    git("init", "--bare", "-q", remote);
    git("init", "-q");
    git("remote", "add", "origin", remote);
    git("config", "remote.origin.uploadpack", hang);

    const { raw } = await connect(orvane);
    raw("git_pull", { dir: work }).catch(() => {});   // answered, if ever, by a program that is ending
    assert.ok(await until(() => existsSync(pidFile) && readFileSync(pidFile, "utf8").trim() !== "", 10000),
              "the pull's upload-pack never started");
    pid = Number(readFileSync(pidFile, "utf8").trim());

    await quitWith(orvane, "SIGTERM");
    // Gone, or a zombie left to a parent that does not reap.
    const running = () => {
      try {
        return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
      } catch {
        return false;
      }
    };
    assert.ok(!running(), `the upload-pack ${pid} outlived the program`);
  } finally {
    await orvane.stop();
    if (pid) killLeftOver([pid]);
  }
});

// Every process below the program, from /proc.
function descendants(root) {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const [, state, parent] = stat.slice(stat.lastIndexOf(")") + 2).match(/^(\S) (\d+)/);
      if (state === "Z") continue;
      if (!children.has(Number(parent))) children.set(Number(parent), []);
      children.get(Number(parent)).push(Number(name));
    } catch {}
  }
  const found = [];
  const walk = (pid) => (children.get(pid) ?? []).forEach((child) => (found.push(child), walk(child)));
  walk(root);
  return found;
}

const isRunning = (pid) => {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
};

// A snippet that left a background child and still runs, and a tool install whose npm waits on a
// registry that accepts and never answers: nothing of either runs 2 s after the signal.
test("no child of the program outlives SIGTERM", { timeout: 60000 }, async () => {
  const silent = createServer(() => {});   // takes connections, never answers
  const { port, close } = await listenOnLoopback(silent);
  const orvane = await startOrvane({
    env: { ORVANE_NPM_REGISTRY_URL: `http://127.0.0.1:${port}`, npm_config_registry: `http://127.0.0.1:${port}/` },
  });
  let left = [];
  try {
    const { raw } = await connect(orvane);
    raw("execute_code", { language: "shell", code: "sleep 5017 &\nsleep 5018", timeoutSecs: 600 }).catch(() => {});
    raw("install_npm_tool_with_progress", { toolId: "codex", npmPackage: "@openai/codex" }).catch(() => {});
    assert.ok(await until(() => {
      const commands = descendants(orvane.pid).map((pid) => {
        try {
          return readFileSync(`/proc/${pid}/cmdline`, "utf8");
        } catch {
          return "";
        }
      });
      return commands.some((line) => line.includes("5017")) && commands.some((line) => line.includes("npm"));
    }, 20000), "the snippet or the install never started");
    left = descendants(orvane.pid);

    process.kill(orvane.pid, "SIGTERM");
    assert.ok(await until(() => orvane.exitCode() !== null || orvane.signalCode() !== null, 10000), "the program did not end");
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const alive = left.filter(isRunning);
    assert.deepEqual(alive, [], `outlived the program: ${alive.map((pid) => readFileSync(`/proc/${pid}/cmdline`, "utf8")).join(", ")}`);
  } finally {
    await orvane.stop();
    killLeftOver(left);
    silent.closeAllConnections?.();
    await Promise.race([close(), new Promise((resolve) => setTimeout(resolve, 1000))]);
  }
});

// A terminal of the page whose shell is deaf to the hang-up and to SIGTERM, with a job in the
// foreground and one in the background that inherit that: closing the terminal would end them, and
// so does the program's exit.
test("a terminal whose shell ignores the hang-up does not outlive SIGTERM", { timeout: 60000 }, async () => {
  const orvane = await startOrvane({ env: { SHELL: "/bin/sh" } });
  let left = [];
  try {
    const { call } = await connect(orvane);
    const marks = join(orvane.home.root, "terminal.pids");
    const terminal = await call("create_terminal_session", { toolId: "claude-desktop" });
    await call("write_terminal", {
      sessionId: terminal,
      data: `trap '' HUP TERM; sleep 5027 & echo "$$ $!" > '${marks}'; sleep 5028\n`,
    });
    assert.ok(await until(() => existsSync(marks) && readFileSync(marks, "utf8").trim().split(" ").length === 2, 10000),
              "the terminal's shell never ran the line");
    const [shell, job] = readFileSync(marks, "utf8").trim().split(" ").map(Number);
    assert.ok(await until(() => descendants(shell).length > 0, 5000), "the foreground job never started");
    left = [shell, job, ...descendants(shell)];

    await quitWith(orvane, "SIGTERM");
    assert.ok(await until(() => left.every((pid) => !isRunning(pid)), 2000),
              `outlived the program: ${left.filter(isRunning).map((pid) => readFileSync(`/proc/${pid}/cmdline`, "utf8")).join(", ")}`);
  } finally {
    await orvane.stop();
    killLeftOver(left);
  }
});

// Whether the program `pid` keeps its children's trees in control groups of their own
// ("orvane-tree-PID-N" beside it in the pids hierarchy or the unified one).
function hasTreeGroups(pid) {
  for (const line of readFileSync(`/proc/${pid}/cgroup`, "utf8").split("\n")) {
    const [, controllers, path] = line.split(":");
    const roots = controllers === "pids" ? ["/sys/fs/cgroup/pids"] : line.startsWith("0::") ? ["/sys/fs/cgroup/unified", "/sys/fs/cgroup"] : [];
    for (const root of roots)
      try {
        if (readdirSync(join(root, path ?? "")).some((name) => name.startsWith(`orvane-tree-${pid}-`))) return true;
      } catch {}
  }
  return false;
}

// What a child started and sent away from its group or session (setsid, a group of its own) is
// still the child's: it ends with the MCP server's stop, with the terminal's close, and with the
// program's exit for a server left running.
test("what left a child's group ends with the child's stop, its terminal's close and the exit", { timeout: 60000 }, async () => {
  const orvane = await startOrvane({ env: { SHELL: "/bin/sh" } });
  const marks = join(orvane.home.root, "marks");
  mkdirSync(marks);
  const pidOf = (name) => (existsSync(join(marks, name)) ? Number(readFileSync(join(marks, name), "utf8").trim()) || 0 : 0);
  const names = ["stopped", "closed", "exited"];
  try {
    const { call } = await connect(orvane);
    for (const row of await call("get_mcp_servers")) await call("delete_mcp_server", { id: row.id });
    // A server whose helper leads a session of its own, and one whose helper leads its own group.
    const helpers = {
      stopped: `setsid sh -c 'echo $$ > "${marks}/stopped"; exec sleep 6101' </dev/null >/dev/null 2>&1 &`,
      exited: `python3 -c 'import os,time; os.setpgid(0,0); open("${marks}/exited","w").write(str(os.getpid())); time.sleep(6103)' </dev/null >/dev/null 2>&1 &`,
    };
    for (const [id, helper] of Object.entries(helpers)) {
      const script = join(orvane.home.root, `${id}.sh`);
      writeFileSync(script, `${helper}\nwhile :; do sleep 0.05; done\n`);
      await call("add_mcp_server", { id, name: id, transport: "stdio", command: "sh", args: JSON.stringify([script]) });
      assert.match(await call("start_mcp_server", { id }), /已启动/);
    }
    // A terminal's job sent to a session of its own, whose parent ends at once.
    const terminal = await call("create_terminal_session", { toolId: "claude-desktop" });
    await call("write_terminal", { sessionId: terminal,
                                   data: `setsid -f sh -c 'echo $$ > "${marks}/closed"; exec sleep 6102' </dev/null >/dev/null 2>&1\n` });
    assert.ok(await until(() => names.every((name) => pidOf(name) && isRunning(pidOf(name))), 10000),
              `never started: ${names.filter((name) => !pidOf(name))}`);
    // Each leads a group of its own, out of reach of its parent's.
    for (const name of names)
      assert.equal(execFileSync("ps", ["-o", "pgid=", "-p", String(pidOf(name))], { encoding: "utf8" }).trim(), String(pidOf(name)));

    await call("stop_mcp_server", { id: "stopped" });
    assert.ok(await until(() => !isRunning(pidOf("stopped")), 3000), "outlived the server's stop");
    await call("close_terminal", { sessionId: terminal });
    // Its parent has ended: only a control group of its tree still knows it as the terminal's.
    if (hasTreeGroups(orvane.pid)) assert.ok(await until(() => !isRunning(pidOf("closed")), 3000), "outlived the terminal's close");
    assert.ok(isRunning(pidOf("exited")), "the running server's helper runs on");
    await quitWith(orvane, "SIGTERM");
    assert.ok(await until(() => !isRunning(pidOf("exited")), 2000), "outlived the program");
  } finally {
    await orvane.stop();
    killLeftOver(names.map(pidOf).filter(Boolean));
  }
});

// The processes still running (not zombies) whose environment holds `entry`: all that a program
// started with it in its environment, and what those started in turn.
function runningWith(entry) {
  const found = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readFileSync(`/proc/${name}/environ`, "latin1").split("\0").includes(entry) && isRunning(Number(name)))
        found.push(Number(name));
    } catch {}
  }
  return found;
}

// A program whose chats use the MCP servers `servers` (id → {env}) of the counting server in place
// of the seeded ones, and a provider that answers "好": {orvane, call, chat, mark, close}. Every
// process the program starts carries `mark` in its environment.
async function withMcpServers(servers) {
  const provider = await startChatProvider((body, request, response) => {
    response.writeHead(200, { "Content-Type": "text/event-stream" });
    response.end(contentEvent("好") + "data: [DONE]\n\n");
  });
  const mark = `ORVANE_E2E_MARK=${randomUUID()}`;
  const [name, value] = mark.split("=");
  const orvane = await startOrvane({ env: { [name]: value } });
  const { call } = await connect(orvane);
  for (const server of await call("get_mcp_servers")) await call("delete_mcp_server", { id: server.id });
  for (const [id, env] of Object.entries(servers))
    await call("add_mcp_server", { id, name: id, transport: "stdio", command: "node", args: JSON.stringify([counterServer]),
                                   env: JSON.stringify(env) });
  await call("add_provider", { id: "e2e-model", name: "E2E Model", baseUrl: `${provider.origin}/v1`, icon: "🧪", category: "relay" });
  await call("set_provider_api_key", { providerId: "e2e-model", apiKey: "sk-e2e-mcp-0123456789" });
  await call("activate_provider_for_tool", { toolId: "codex", providerId: "e2e-model" });
  const session = await call("create_chat_session", { toolId: "codex" });
  const chat = (text) => call("stream_chat", { sessionId: session.id, toolId: "codex", newMessage: text });
  return { orvane, call, chat, mark, close: async () => { await orvane.stop(); await provider.close(); } };
}

const startsOf = (file) => (existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean).map(Number) : []);

// The servers a chat started stay for its later calls, and end with the program.
test("SIGTERM ends the MCP servers the chats started", async () => {
  const root = join(process.env.TMPDIR ?? "/tmp", `orvane-mcp-${randomUUID()}`);
  mkdirSync(root, { recursive: true });
  const starts = join(root, "starts");
  const run = await withMcpServers({ one: { MCP_STARTS_FILE: starts }, two: { MCP_STARTS_FILE: starts } });
  try {
    assert.equal(await run.chat("你好"), null);
    const pids = startsOf(starts);
    assert.equal(pids.length, 2, "each server started once for the chat");
    assert.deepEqual(runningWith(run.mark).filter((pid) => pids.includes(pid)).sort(), [...pids].sort(),
                     "the servers are kept for the next call");
    await quitWith(run.orvane, "SIGTERM");
    assert.ok(await until(() => runningWith(run.mark).length === 0, 2000), `left running: ${runningWith(run.mark)}`);
  } finally {
    killLeftOver(runningWith(run.mark));
    await run.close();
    rmSync(root, { recursive: true, force: true });
  }
});

// A server whose start hangs holds a chat's MCP refresh, and one that failed before is retried aside;
// the program ends while both are under way, and nothing it started runs on.
test("SIGTERM during a chat's MCP start and a retry leaves no child", async () => {
  const root = join(process.env.TMPDIR ?? "/tmp", `orvane-mcp-${randomUUID()}`);
  mkdirSync(root, { recursive: true });
  const starts = join(root, "starts");
  const retries = join(root, "retries");
  const run = await withMcpServers({
    hangs: { MCP_STARTS_FILE: starts, MCP_NEVER_ANSWER: "1" },
    retried: { MCP_STARTS_FILE: retries, MCP_EXIT_FIRST_START: join(root, "failed-once"), MCP_NEVER_ANSWER: "1" },
  });
  try {
    assert.equal(await run.chat("第一次"), null);
    assert.equal(startsOf(retries).length, 1, "the first start of the retried server");
    // After its pause the next chat retries the failed server aside, while the other still starts.
    await new Promise((done) => setTimeout(done, 2500));
    const second = run.chat("第二次").catch(() => {});
    assert.ok(await until(() => startsOf(retries).length === 2, 10000), "the failed server was never retried");
    assert.equal(startsOf(starts).length, 1);
    await quitWith(run.orvane, "SIGTERM");
    await second;
    assert.ok(await until(() => runningWith(run.mark).length === 0, 2000), `left running: ${runningWith(run.mark)}`);
  } finally {
    killLeftOver(runningWith(run.mark));
    await run.close();
    rmSync(root, { recursive: true, force: true });
  }
});

// Everything busy at once: a skill download from a hub that never answers, an install whose npm
// waits on such a registry, a snippet on the command thread whose processes ignore SIGTERM, a
// pull whose remote never answers and a sandbox run. The program is gone within 3 s of the signal
// all the same, with 0, and nothing it started runs on.
test("the exit ends within 3 s whatever runs", { timeout: 60000 }, async () => {
  const silent = createServer(() => {});
  const { port, close } = await listenOnLoopback(silent);
  const silentUrl = `http://127.0.0.1:${port}`;
  const orvane = await startOrvane({
    env: { ORVANE_SKILLHUB_URL: silentUrl, ORVANE_NPM_REGISTRY_URL: silentUrl, npm_config_registry: `${silentUrl}/` },
  });
  let left = [];
  try {
    const root = orvane.home.root;
    const work = join(root, "work");
    mkdirSync(work);
    const git = (...args) => execFileSync("git", args, { cwd: work, env: { ...process.env, ...orvane.home.env } });
    git("init", "--bare", "-q", join(root, "remote.git"));
    git("init", "-q");
    git("remote", "add", "origin", join(root, "remote.git"));
    writeFileSync(join(root, "hang.sh"), "#!/bin/sh\nexec sleep 300\n", { mode: 0o755 });
    git("config", "remote.origin.uploadpack", join(root, "hang.sh"));

    const { raw, call } = await connect(orvane);
    const sandbox = await call("create_sandbox_session");
    const ignore = () => {};
    raw("install_skill_from_market", { slug: "demo", name: "Demo", downloadUrl: `${silentUrl}/demo.zip` }).catch(ignore);
    raw("install_npm_tool_with_progress", { toolId: "codex", npmPackage: "@openai/codex" }).catch(ignore);
    raw("git_pull", { dir: work }).catch(ignore);
    raw("execute_sandbox_code", { sessionId: sandbox, code: "sleep 6017", language: "shell", timeoutSecs: 600 }).catch(ignore);
    raw("execute_code", { language: "shell", code: "trap '' TERM\nsleep 6018", timeoutSecs: 600 }).catch(ignore);
    const commands = () => descendants(orvane.pid).map((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, "utf8");
      } catch {
        return "";
      }
    });
    assert.ok(await until(() => ["6017", "6018", "npm", "hang.sh"].every((mark) => commands().some((line) => line.includes(mark))), 20000),
              `not everything started: ${commands().join(" | ")}`);
    left = descendants(orvane.pid);

    const started = Date.now();
    process.kill(orvane.pid, "SIGTERM");
    assert.ok(await until(() => orvane.exitCode() !== null || orvane.signalCode() !== null, 10000), "the program did not end");
    const took = Date.now() - started;
    assert.equal(orvane.exitCode(), 0, orvane.errors());
    assert.ok(took < 3000, `the exit took ${took} ms`);
    // The download ignores its cancel and outlives the grace: the process ended without teardown,
    // saying which task it left.
    assert.match(orvane.output(), /1 task\(s\) still run after the exit's grace \(install_skill_from_market\); exiting without teardown/);
    assert.ok(await until(() => left.filter(isRunning).length === 0, 2000), `outlived the program: ${left.filter(isRunning)}`);
  } finally {
    await orvane.stop();
    killLeftOver(left);
    silent.closeAllConnections?.();
    await Promise.race([close(), new Promise((resolve) => setTimeout(resolve, 1000))]);
  }
});

// A sandbox session's folder goes with the program.
test("the sandbox's folders are removed at exit", async () => {
  const orvane = await startOrvane();
  try {
    const { call } = await connect(orvane);
    const session = await call("create_sandbox_session");
    await call("execute_sandbox_code", { sessionId: session, code: "echo kept > kept.txt", language: "shell", timeoutSecs: 10 });
    const { dir } = await call("get_sandbox_info", { sessionId: session });
    assert.ok(existsSync(join(dir, "kept.txt")));
    await quitWith(orvane, "SIGTERM");
    assert.ok(!existsSync(dir), `${dir} outlived the program`);
  } finally {
    await orvane.stop();
  }
});
