// Starts `orvane --browser --port 0` from the build folder with a fresh HOME and XDG folders, and
// reads the one address line it prints. Shared by the end-to-end tests.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const addressPattern = /http:\/\/127\.0\.0\.1:(\d+)\/\?token=([A-Za-z0-9_-]+)/;

export const chromiumOptions = {
  executablePath: "/usr/bin/chromium",
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
};

export function buildDir() {
  const dir = process.env.ORVANE_BUILD_DIR;
  if (!dir) throw new Error("ORVANE_BUILD_DIR must point at the build folder");
  return dir;
}

// A private folder tree for one test: HOME, the XDG folders, a runtime folder of mode 0700.
export function freshHome() {
  const root = mkdtempSync(join(tmpdir(), "orvane-e2e-"));
  const folders = { HOME: "home", XDG_CONFIG_HOME: "config", XDG_DATA_HOME: "data", XDG_CACHE_HOME: "cache",
                    XDG_STATE_HOME: "state", XDG_RUNTIME_DIR: "run", TMPDIR: "tmp" };
  const env = {};
  for (const [name, folder] of Object.entries(folders)) {
    env[name] = join(root, folder);
    mkdirSync(env[name], { recursive: true, mode: 0o700 });
  }
  // A child that a stopped program left (npm) may still be writing a moment: retry what it refills.
  return { root, env, remove: () => rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }) };
}

// The maker's site and the update feed default to a loopback port nobody answers, so the page's
// announcement fetch and its silent update check never leave the machine; tests with a stand-in pass
// their own address. npm likewise: its global folder lies in the test's tree and its registry is
// that dead port, so the seeded MCP servers' installs fail at once instead of downloading into the
// machine's own global folder; tests with a local registry pass its address.
// The program's environment under `home`, without a display unless `extraEnv` names one.
export function orvaneEnv(home, extraEnv = {}) {
  const env = {
    ...process.env,
    ORVANE_SITE_URL: "http://127.0.0.1:1",
    ORVANE_UPDATER_ENDPOINT: "http://127.0.0.1:1/latest.json",
    ORVANE_NPM_REGISTRY_URL: "http://127.0.0.1:1",
    ORVANE_NPM_MIRROR_URL: "http://127.0.0.1:1",
    npm_config_registry: "http://127.0.0.1:1/",
    npm_config_fetch_retries: "0",
    npm_config_prefix: join(home.root, "npm-global"),
    ...home.env,
    ...extraEnv,
  };
  if (!extraEnv.DISPLAY) delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return env;
}

// Starts the program and waits for its address line. `home` (from freshHome) is shared with
// another start when given, and then left for the caller to remove. `cwd`, when given, is the
// program's working folder (else the test's). `port` is the one to listen on (0: any free one;
// null: none named, so the program picks the last start's). `inherit` lists descriptors of this
// process the program is started holding, as 3, 4, ... (without close-on-exec).
export async function startOrvane({ home: givenHome, env: extraEnv = {}, cwd, port = 0, inherit = [] } = {}) {
  const home = givenHome ?? freshHome();
  const env = orvaneEnv(home, extraEnv);
  const args = port === null ? ["--browser"] : ["--browser", "--port", String(port)];
  const child = spawn(join(buildDir(), "orvane"), args, { env, cwd, stdio: ["ignore", "pipe", "pipe", ...inherit] });
  let output = "";
  let errors = "";
  child.stderr.on("data", (chunk) => (errors += chunk));
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address line within 20 s:\n${output}\n${errors}`)), 20000);
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const match = output.match(addressPattern);
      if (match) {
        clearTimeout(timer);
        resolve({ url: match[0], port: Number(match[1]), token: match[2] });
      }
    });
    child.on("exit", (code) => reject(new Error(`orvane ended with ${code} before its address:\n${output}\n${errors}`)));
  });
  return {
    ...address,
    home,
    pid: child.pid,
    exitCode: () => child.exitCode,
    signalCode: () => child.signalCode,
    output: () => output,
    errors: () => errors,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await ended;
      }
      if (!givenHome) home.remove();
    },
  };
}

// Runs the program with `args` under `home` (and `extraEnv`) to its end: {code, stdout, stderr}.
export function runToEnd(home, args, extraEnv = {}) {
  const child = spawn(join(buildDir(), "orvane"), args, { env: orvaneEnv(home, extraEnv), stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (chunk) => (stdout += chunk));
  child.stderr.on("data", (chunk) => (stderr += chunk));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error("the program did not end within 20 s"));
    }, 20000);
    child.on("exit", (code) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr });
    });
  });
}

// The command call of one running program, as the page of `window` makes it through the bridge:
// `raw` answers {ok, value | error}; `call` the value, or throws with the command's name and error text.
export async function connect(orvane, { window = "main" } = {}) {
  const headers = { "X-Orvane-Token": orvane.token };
  const base = `http://127.0.0.1:${orvane.port}`;
  const { key } = await (await fetch(`${base}/ipc/bootstrap`, { headers })).json();
  // The bridge's `after` (the last event sent before the reply) orders a page's events; callers here
  // see the answer as a command gives it.
  const raw = async (cmd, args = {}) => {
    const { after, ...answer } = await (
      await fetch(`${base}/ipc/invoke`, { method: "POST", headers, body: JSON.stringify({ cmd, args, window, key }) })
    ).json();
    return answer;
  };
  const call = async (cmd, args = {}) => {
    const answer = await raw(cmd, args);
    if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
    return answer.value;
  };
  return { raw, call };
}

// Makes every page of `context` open on the main layout, past the first-run wizard and the risk
// agreement, on `view` of Claude Code. The splash's 7 s minimum (its own test is in
// startup.test.mjs, which does not come here) is cut short: the page's 7 s timers, the splash's
// only ones, fire at once.
export function skipFirstRun(context, view) {
  return context.addInitScript((activeView) => {
    localStorage.setItem("orvane.first_run.completed", "1");
    localStorage.setItem("tarnwell-risk-agreed", "true");
    localStorage.setItem("tarnwell-activeView", activeView);
    localStorage.setItem("orvane-active-tool", "claude-code");
    const setTimeoutAsMade = window.setTimeout;
    window.setTimeout = (handler, delay, ...rest) => setTimeoutAsMade(handler, delay === 7000 ? 0 : delay, ...rest);
  }, view);
}

// A browser on a fresh profile with one page on the program's main layout, on `view`:
// {browser, page, close}. A start that fails leaves nothing behind.
export async function openMainLayout(orvane, view) {
  const profile = freshHome();
  let browser;
  const close = async () => {
    await browser?.close();
    profile.remove();
  };
  try {
    browser = await chromium.launchPersistentContext(profile.root, chromiumOptions);
    await skipFirstRun(browser, view);
    const page = await browser.newPage();
    await page.goto(orvane.url);
    await page.getByTestId("main-layout").waitFor({ timeout: 30000 });
    return { browser, page, close };
  } catch (error) {
    await close();
    throw error;
  }
}
