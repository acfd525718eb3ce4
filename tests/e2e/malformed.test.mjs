// Every command, through the bridge, fed a table of malformed arguments: each call is answered with
// a value or an error text, and the program still answers afterwards. The commands and their
// argument kinds are read from the command table's source, so a new command is covered at once.
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { buildDir, startOrvane } from "./orvane_process.mjs";

const sourceDir = join(dirname(buildDir()), "src");

// [{name, args: [{key, kind}]}] from the table's entries `{ORVANE_COMMAND(name), Mode, needs, {{"key", Kind}, ...}}`.
function commandTable() {
  const text = readFileSync(join(sourceDir, "app/command_table.cpp"), "utf8");
  const starts = [...text.matchAll(/\{ORVANE_(?:DB_)?COMMAND\((\w+)\)/g)];
  return starts.map((start, i) => {
    const entry = text.slice(start.index, starts[i + 1]?.index ?? text.length);
    const args = [...entry.matchAll(/\{"(\w+)",\s*(\w+)\}/g)].map(([, key, kind]) => ({ key, kind }));
    return { name: start[1], args };
  });
}

const hugeText = "A".repeat(300000);  // past every path, name and line limit
const loneSurrogates = "\udc00x\ud800";
const deepArray = (depth) => "[".repeat(depth) + "]".repeat(depth);
const isNumeric = (kind) => /^(Optional)?(U16|I32|I64|U64|U32|Real)$/.test(kind);

// A value of the argument's kind, so one malformed argument is tried at a time beside sound ones.
function soundValue(kind) {
  if (kind.includes("Text") && !kind.includes("Map") && !kind.includes("List")) return "x";
  if (kind === "Boolean") return false;
  if (isNumeric(kind)) return 1;
  if (kind === "TextList" || kind === "Array") return [];
  return {};
}

function wrongType(kind) {
  if (kind.includes("Text") && !kind.includes("Map") && !kind.includes("List")) return 12;
  if (kind === "Boolean") return "true";
  if (isNumeric(kind)) return "1";
  if (kind === "TextList") return [1, null];
  if (kind === "TextMap") return { a: 1 };
  if (kind === "Array") return "x";
  if (kind === "Object") return [1];
  return undefined;  // Any takes every value
}

// Each malformed case as the raw JSON text of `args`.
function malformedArguments({ args }) {
  const cases = [["not an object", '"text"'], ["array", "[1,2]"], ["null", "null"],
                 ["deep nesting", deepArray(100000)],
                 ["unknown keys", JSON.stringify({ zz: "x", yy: JSON.parse(deepArray(200)) })]];
  if (args.length === 0) return cases;
  const sound = Object.fromEntries(args.map(({ key, kind }) => [key, soundValue(kind)]));
  const withValue = (key, valueText) => {
    const { [key]: _, ...rest } = sound;
    const head = JSON.stringify(rest).slice(0, -1);
    return `${head}${head.length > 1 ? "," : ""}${JSON.stringify(key)}:${valueText}}`;
  };
  cases.push(["missing keys", "{}"]);
  for (const { key, kind } of args) {
    const wrong = wrongType(kind);
    if (wrong !== undefined) cases.push([`${key} of a wrong type`, withValue(key, JSON.stringify(wrong))]);
    cases.push([`${key} nested deep`, withValue(key, deepArray(100000))]);
    if (soundValue(kind) === "x") {
      cases.push([`${key} huge`, withValue(key, JSON.stringify(hugeText))]);
      cases.push([`${key} lone surrogates`, withValue(key, JSON.stringify(loneSurrogates))]);
      cases.push([`${key} escaped NUL`, withValue(key, '"a\\u0000b"')]);
    }
    if (isNumeric(kind)) {
      for (const number of ["-1", "-9223372036854775809", "18446744073709551616", "1e308", "0.5"])
        cases.push([`${key} = ${number}`, withValue(key, number)]);
    }
  }
  return cases;
}

// Runs `work` over `items` with at most `width` in flight.
async function inParallel(items, width, work) {
  let next = 0;
  await Promise.all(Array.from({ length: width }, async () => {
    while (next < items.length) await work(items[next++]);
  }));
}

test("every command answers malformed arguments with a value or an error, and the program lives on", { timeout: 600000 }, async (t) => {
  // Nothing leaves the machine: package and proxy addresses point at a closed loopback port.
  const dead = "http://127.0.0.1:9";
  // Relative paths land in the program's working folder: a private one, checked at the end.
  const cwd = mkdtempSync(join(tmpdir(), "orvane-malformed-"));
  t.after(() => rmSync(cwd, { recursive: true, force: true }));
  const orvane = await startOrvane({ cwd, env: {
    npm_config_registry: dead, npm_config_fetch_retries: "0", npm_config_offline: "true", ORVANE_NPM_REGISTRY_URL: dead, ORVANE_NPM_MIRROR_URL: dead, ORVANE_SKILLHUB_URL: dead,
    ORVANE_SITE_URL: dead, ORVANE_UPDATER_ENDPOINT: dead, ORVANE_TOOL_BUNDLE_URL: dead, ORVANE_GROK_STORE_URL: dead,
    http_proxy: dead, https_proxy: dead, HTTP_PROXY: dead, HTTPS_PROXY: dead, all_proxy: dead, no_proxy: "127.0.0.1,localhost",
    ORVANE_OPENER: "/bin/true",
  } });
  t.after(() => orvane.stop());
  const base = `http://127.0.0.1:${orvane.port}`;
  const headers = { "X-Orvane-Token": orvane.token };
  const { key } = await (await fetch(`${base}/ipc/bootstrap`, { headers })).json();
  const invoke = async (body) => {
    const response = await fetch(`${base}/ipc/invoke`, { method: "POST", headers, body, signal: AbortSignal.timeout(90000) });
    return { status: response.status, text: await response.text() };
  };
  const envelope = (cmd, argsText) => `{"cmd":${JSON.stringify(cmd)},"window":"main","key":${JSON.stringify(key)},"args":${argsText}}`;

  const table = commandTable();
  assert.ok(table.length >= 198, `the table source lists ${table.length} commands`);
  const calls = table.filter(({ name }) => name !== "exit_app")
    .flatMap((command) => malformedArguments(command).map(([label, argsText]) => ({ command, label, argsText })));
  const failures = [];
  await inParallel(calls, 8, async ({ command, label, argsText }) => {
    const where = `${command.name} (${label})`;
    try {
      const { status, text } = await invoke(envelope(command.name, argsText));
      if (status === 413 || status === 400) return;  // refused whole by the bridge, before any command
      const answer = JSON.parse(text);
      const sound = status === 200 && (answer.ok === true ? "value" in answer : typeof answer.error === "string" && answer.error !== "");
      if (!sound) failures.push(`${where}: HTTP ${status} ${text.slice(0, 200)}`);
    } catch (error) {
      failures.push(`${where}: ${error.message}`);
    }
  });
  assert.deepEqual(failures, [], `${failures.length} of ${calls.length} calls went wrong`);

  // Bytes that are not UTF-8 in the body itself.
  const bytes = Buffer.concat([Buffer.from(envelope("get_setting", '{"key":"').slice(0, -1)), Buffer.from([0xff, 0xfe, 0xc0]), Buffer.from('"}}')]);
  const { status } = await invoke(bytes);
  assert.ok([200, 400].includes(status), `invalid UTF-8 answered ${status}`);

  // A path holding NUL is refused whole, never cut short to name another file.
  assert.ok(!readdirSync(cwd).includes("a"), `files written: ${readdirSync(cwd).join(", ")}`);
  assert.equal(orvane.exitCode(), null, `the program ended:\n${orvane.errors().slice(-2000)}`);
  const version = JSON.parse((await invoke(envelope("get_app_version", "{}"))).text);
  assert.equal(version.ok, true);
});
