// The program in browser mode, driven by headless Chromium and plain HTTP: the page loads and shows
// the version, invoke answers, an event reaches the page, and the token and Host rules hold.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";
import { chromiumOptions, connect, freshHome, runToEnd, startOrvane } from "./orvane_process.mjs";

// One browser with a fresh profile for the whole file; each test opens its own page.
let browser;
let profile;
before(async () => {
  profile = freshHome();
  browser = await chromium.launchPersistentContext(profile.root, chromiumOptions);
});
after(async () => {
  await browser?.close();
  profile?.remove();
});

// One plain request with the Host header given as it stands.
function rawGet(port, path, headers = {}) {
  return new Promise((resolve, reject) => {
    const call = request({ host: "127.0.0.1", port, path, headers }, (response) => {
      response.resume();
      response.on("end", () => resolve(response.statusCode));
    });
    call.on("error", reject);
    call.end();
  });
}

test("the page loads from the start link and shows the version", async (t) => {
  const orvane = await startOrvane();
  t.after(() => orvane.stop());
  const page = await browser.newPage();
  t.after(() => page.close());
  await page.goto(orvane.url);
  assert.equal(new URL(page.url()).search, "", "the token leaves the address bar");
  await page.getByTestId("app-version").filter({ hasText: "0.2.1" }).waitFor({ timeout: 15000 });
});

test("invoke answers the page, and an event reaches it", async (t) => {
  const orvane = await startOrvane();
  t.after(() => orvane.stop());
  const page = await browser.newPage();
  t.after(() => page.close());
  await page.goto(orvane.url);
  const answers = await page.evaluate(async () => {
    const { key } = await (await fetch("/ipc/bootstrap?window=main")).json();
    const invoke = async (cmd, args = {}) =>
      (await fetch("/ipc/invoke", { method: "POST", body: JSON.stringify({ cmd, args, window: "main", key }) })).json();
    return [await invoke("get_app_version"), await invoke("no_such_command"), await invoke("plugin:app|name")];
  });
  // `after` numbers the last event this window was sent before the reply: whatever the page got so far.
  for (const answer of answers) assert.equal(typeof answer.after, "number");
  assert.deepEqual(answers.map(({ after, ...rest }) => rest), [
    { ok: true, value: "0.2.1" },
    { ok: false, error: "Command no_such_command not found" },
    { ok: true, value: "Orvane" },
  ]);

  const received = await page.evaluate(async () => {
    const { key } = await (await fetch("/ipc/bootstrap?window=main")).json();
    const socket = new WebSocket(`ws://${location.host}/ipc/events?window=main`);
    await new Promise((resolve, reject) => {
      socket.onopen = resolve;
      socket.onerror = reject;
    });
    // The socket's first message is its starting number alone; events follow, numbered.
    const message = new Promise((resolve) => (socket.onmessage = (event) => {
      for (const parsed of [JSON.parse(event.data)].flat()) if (parsed.event) resolve(parsed);
    }));
    // The socket joins the bridge's list just after it opens: emit until the page hears it.
    for (let attempt = 0; attempt < 50; attempt++) {
      await fetch("/ipc/invoke", {
        method: "POST",
        body: JSON.stringify({ cmd: "plugin:event|emit", args: { event: "e2e-ping", payload: { n: 1 } }, window: "main", key }),
      });
      const heard = await Promise.race([message, new Promise((resolve) => setTimeout(() => resolve(null), 100))]);
      if (heard) return heard;
    }
    return null;
  });
  assert.equal(typeof received?.seq, "number");
  assert.deepEqual({ ...received, seq: undefined }, { event: "e2e-ping", payload: { n: 1 }, seq: undefined });
});

test("an event from the backend reaches the page's own listener", async (t) => {
  const orvane = await startOrvane();
  t.after(() => orvane.stop());
  const page = await browser.newPage();
  t.after(() => page.close());
  await page.goto(orvane.url);
  await page.getByTestId("app-version").filter({ hasText: "0.2.1" }).waitFor({ timeout: 15000 });
  const headers = { "X-Orvane-Token": orvane.token };
  const { key } = await (await fetch(`http://127.0.0.1:${orvane.port}/ipc/bootstrap`, { headers })).json();
  const toast = page.getByTestId("toast").filter({ hasText: "来自后端的问候" });
  // The page subscribes once it has mounted: emit until its toast shows the message.
  for (let attempt = 0; attempt < 40 && !(await toast.isVisible()); attempt++) {
    await fetch(`http://127.0.0.1:${orvane.port}/ipc/invoke`, {
      method: "POST",
      headers,
      body: JSON.stringify({ cmd: "plugin:event|emit", args: { event: "tarnwell-toast", payload: { message: "来自后端的问候" } }, window: "main", key }),
    });
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  assert.ok(await toast.isVisible(), "the toast shows the event's message");
});

test("a request without the token gets 403", async (t) => {
  const orvane = await startOrvane();
  t.after(() => orvane.stop());
  for (const path of ["/", "/index.html", "/ipc/bootstrap?window=main"])
    assert.equal((await fetch(`http://127.0.0.1:${orvane.port}${path}`, { redirect: "manual" })).status, 403, path);
  const withToken = await fetch(`http://127.0.0.1:${orvane.port}/ipc/bootstrap`, { headers: { "X-Orvane-Token": orvane.token } });
  assert.equal(withToken.status, 200);
});

test("a foreign Host is refused, even with the token", async (t) => {
  const orvane = await startOrvane();
  t.after(() => orvane.stop());
  const token = { "X-Orvane-Token": orvane.token };
  assert.equal(await rawGet(orvane.port, "/ipc/bootstrap", { ...token, Host: "attacker.example" }), 403);
  assert.equal(await rawGet(orvane.port, "/ipc/bootstrap", { ...token, Host: `attacker.example:${orvane.port}` }), 403);
  assert.equal(await rawGet(orvane.port, "/ipc/bootstrap", { ...token, Host: `localhost:${orvane.port}` }), 200);
});

// The token is new at every start and the only way in: a second start in browser mode is told the
// running one's address, and that address opens its pages in a browser that holds no cookie of it.
test("a second start in browser mode prints the running one's address, which opens its pages", async (t) => {
  const home = freshHome();
  t.after(() => home.remove());
  const first = await startOrvane({ home });
  t.after(() => first.stop());
  const second = await runToEnd(home, ["--browser", "--port", "0"]);
  assert.equal(second.code, 0);
  const line = second.stdout.trim();
  assert.equal(line, `Orvane 已在运行: http://127.0.0.1:${first.port}/?token=${first.token}`);
  assert.equal(first.exitCode(), null, "the first keeps running");
  const page = await browser.newPage();
  t.after(() => page.close());
  const response = await page.goto(line.slice(line.indexOf("http://")));
  assert.equal(response.status(), 200);
  await page.getByTestId("app-version").filter({ hasText: "0.2.1" }).waitFor({ timeout: 15000 });
});

// An instance that holds the socket but does not answer (here stopped with SIGSTOP) would otherwise
// get a second program beside it on the same database: the new start says so and ends.
test("a start while the running one does not answer says so and does not run", async (t) => {
  const home = freshHome();
  t.after(() => home.remove());
  const first = await startOrvane({ home });
  t.after(() => first.stop());
  process.kill(first.pid, "SIGSTOP");
  let second;
  try {
    second = await runToEnd(home, ["--browser", "--port", "0"]);
  } finally {
    process.kill(first.pid, "SIGCONT");
  }
  assert.notEqual(second.code, 0);
  assert.match(second.stderr, new RegExp(`Orvane 已在运行但没有响应（进程 ${first.pid}）`));
  assert.doesNotMatch(second.stdout, /http:\/\/127\.0\.0\.1/, "the second start serves nothing");
  assert.doesNotMatch(second.stderr, /单实例检查失败/);
});

test("with the private runtime folder unusable, the guard moves to a private fallback and says so in the log", async (t) => {
  const home = freshHome();
  t.after(() => home.remove());
  // Another user's (or a careless) folder of the runtime folder's name, open to everyone.
  const taken = join(home.env.XDG_RUNTIME_DIR, `orvane-${process.getuid()}`);
  mkdirSync(taken, { mode: 0o755 });
  chmodSync(taken, 0o755);
  const first = await startOrvane({ home });
  t.after(() => first.stop());
  const second = await runToEnd(home, ["--browser", "--port", "0"]);
  assert.equal(second.code, 0);
  assert.match(second.stdout, new RegExp(`Orvane 已在运行: http://127\\.0\\.0\\.1:${first.port}/`), "the second start found the first");
  const fallback = join(home.env.XDG_DATA_HOME, "com.orvane.app", "instance");
  assert.equal(statSync(fallback).mode & 0o777, 0o700);
  const log = readFileSync(join(home.env.XDG_DATA_HOME, "com.orvane.app", "logs", "orvane.log"), "utf8");
  assert.match(log, /\[single-instance\] 临时目录不安全/);
});

// The profile is the data folder, whatever runtime folder a start has: a second start on it reaches
// the running program through any socket of its own that leads there, else says that the program
// runs in another session, and never runs beside it.
const sameProfile = [
  { name: "from another session, with a runtime folder of its own", firstEnv: {}, removeSocket: false, handedOver: false },
  { name: "after the socket was removed from the runtime folder", firstEnv: {}, removeSocket: true, handedOver: false },
  // The first one's runtime folder was unusable, so its socket is in the data folder's fallback,
  // which the second start's own, usable runtime folder does not name.
  { name: "from another session while the running one listens on the fallback", firstEnv: { unusable: true }, removeSocket: false,
    handedOver: true },
];
for (const c of sameProfile) {
  test(`a second start on the same profile ${c.name} does not run beside it`, async (t) => {
    const home = freshHome();
    t.after(() => home.remove());
    if (c.firstEnv.unusable) {
      const taken = join(home.env.XDG_RUNTIME_DIR, `orvane-${process.getuid()}`);
      mkdirSync(taken, { mode: 0o755 });
      chmodSync(taken, 0o755);
    }
    const first = await startOrvane({ home });
    t.after(() => first.stop());
    if (c.removeSocket) rmSync(join(home.env.XDG_RUNTIME_DIR, `orvane-${process.getuid()}`), { recursive: true, force: true });
    const elsewhere = join(home.root, "other-session");
    mkdirSync(elsewhere, { mode: 0o700 });
    const env = c.removeSocket ? {} : { XDG_RUNTIME_DIR: elsewhere, TMPDIR: elsewhere };
    const second = await runToEnd(home, ["--browser", "--port", "0"], env);
    if (c.handedOver) {
      assert.equal(second.code, 0, second.stderr);
      assert.match(second.stdout, new RegExp(`Orvane 已在运行: http://127\\.0\\.0\\.1:${first.port}/`));
    } else {
      assert.equal(second.code, 1, second.stdout);
      assert.match(second.stderr, new RegExp(`Orvane 已在运行（另一会话）（进程 ${first.pid}）`));
      assert.doesNotMatch(second.stdout, /http:\/\/127\.0\.0\.1/, "the second start serves nothing");
    }
    assert.equal(first.exitCode(), null, "the first keeps running");
  });
}

// Once the running program has begun to exit it takes no start: one that comes during its exit's
// grace waits for it to let go of the profile and runs itself.
test("a start during the running one's exit waits for it and runs itself", { timeout: 60000 }, async (t) => {
  const home = freshHome();
  t.after(() => home.remove());
  const first = await startOrvane({ home });
  t.after(() => first.stop());
  // A server that takes a second and a half to end after SIGTERM holds the exit that long.
  const server = join(home.root, "slow_end.sh");
  writeFileSync(server, "trap 'sleep 1.5; exit 0' TERM\nwhile :; do sleep 0.05; done\n");
  const { call } = await connect(first);
  await call("add_mcp_server", { id: "slow", name: "slow", transport: "stdio", command: "sh", args: JSON.stringify([server]) });
  assert.match(await call("start_mcp_server", { id: "slow" }), /已启动/);
  process.kill(first.pid, "SIGTERM");
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(first.exitCode(), null, "still in its exit");
  const second = await startOrvane({ home });
  t.after(() => second.stop());
  assert.match(second.output(), /Orvane 浏览器模式: http/, second.output());
  assert.equal(first.exitCode(), 0, first.errors());
  assert.equal(second.exitCode(), null, "the second start runs");
  assert.equal((await connect(second).then(({ call }) => call("get_app_version"))), "0.2.1");
});

test("a restart starts the program again in the same process", async (t) => {
  const orvane = await startOrvane();
  t.after(() => orvane.stop());
  const headers = { "X-Orvane-Token": orvane.token };
  const { key } = await (await fetch(`http://127.0.0.1:${orvane.port}/ipc/bootstrap`, { headers })).json();
  // The answer may be lost with the loop that ends: only the new start counts.
  await fetch(`http://127.0.0.1:${orvane.port}/ipc/invoke`, {
    method: "POST",
    headers,
    body: JSON.stringify({ cmd: "plugin:process|restart", args: {}, window: "main", key }),
  }).catch(() => null);
  const deadline = Date.now() + 20000;
  const lines = () => orvane.output().match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[\w-]+/g) ?? [];
  while (lines().length < 2 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.equal(lines().length, 2, orvane.output() + orvane.errors());
  assert.notEqual(lines()[1], lines()[0], "the new start has a new token");
  assert.equal(orvane.exitCode(), null);
  const again = new URL(lines()[1]);
  const answer = await fetch(`${again.origin}/ipc/bootstrap`, { headers: { "X-Orvane-Token": again.searchParams.get("token") } });
  assert.equal(answer.status, 200);
});
