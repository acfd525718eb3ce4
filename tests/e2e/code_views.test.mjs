// The terminal, the code sandbox and the code editor in a real page against the program in browser
// mode: a user opens a terminal, types a command and sees its output; runs a script in the sandbox
// and sees it stream; runs a file in the editor, whose Monaco comes from the program itself, and
// sees its live preview run the file's script, shut off from the page and the backend.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { buildDir, freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

let home;
let orvane;

before(async () => {
  home = freshHome();
  // Stand-ins for the tools on PATH: a terminal opens only for a tool that is installed.
  const bin = join(home.root, "bin");
  mkdirSync(bin, { recursive: true });
  for (const command of ["claude", "codex", "gemini", "rederi", "openclaw", "opencode"]) {
    writeFileSync(join(bin, command), `#!/bin/sh\necho fake ${command}\n`);
    chmodSync(join(bin, command), 0o755);
  }
  orvane = await startOrvane({ home, env: { PATH: `${bin}:${process.env.PATH}`, SHELL: "/bin/sh" } });
});

after(async () => {
  await orvane?.stop();
  home?.remove();
});

const artifacts = () => {
  const folder = join(buildDir(), "test-artifacts");
  mkdirSync(folder, { recursive: true });
  return folder;
};

// The page's list and the backend's agree: every entry opens a session, none answers "未知工具".
test("every entry of the terminal manager opens a terminal", async () => {
  const layout = await openMainLayout(orvane, "terminal-manager");
  try {
    const page = layout.page;
    await page.getByTestId("view-terminal-manager").waitFor();
    const entries = page.locator('li[data-testid^="terminal-tool-"]');
    const count = await entries.count();
    assert.equal(count, 8);
    const rows = () => page.evaluate(() => [...document.querySelectorAll(".xterm-rows > div")].map((row) => row.textContent ?? "").join("\n"));
    for (let i = 0; i < count; i += 1) {
      const entry = entries.nth(i);
      const name = await entry.locator(".terminal-name").textContent();
      await entry.click();
      await page.waitForFunction(
        (connected) => [...document.querySelectorAll(".xterm-rows > div")].some((row) => row.textContent?.includes(connected)),
        `[Orvane] ${name} 已连接`,
        { timeout: 15000 },
      );
      assert.doesNotMatch(await rows(), /启动失败/, name);
    }
    await page.getByText(`共 ${count}/${count} 运行中`).waitFor({ timeout: 10000 });
  } finally {
    await layout.close();
  }
});

test("a terminal runs what the user types", async () => {
  const layout = await openMainLayout(orvane, "terminal");
  try {
    const page = layout.page;
    await page.getByTestId("view-terminal").waitFor();
    await page.getByTestId("terminal-status").getByText("已连接", { exact: true }).waitFor();
    await page.getByTestId("terminal-host").click();
    // The shell's answer, not the echo of what was typed: "hi" on a row of its own.
    await page.keyboard.type("echo h''i");
    await page.keyboard.press("Enter");
    await page.waitForFunction(
      () => [...document.querySelectorAll(".xterm-rows > div")].some((row) => row.textContent?.trim() === "hi"),
      null,
      { timeout: 10000 },
    );
    // Chinese output sits on the grid without gaps: in the terminal's own fonts a Chinese character
    // is as wide as the two cells it takes.
    await page.keyboard.type("echo 中文宽度");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => [...document.querySelectorAll(".xterm-rows > div")].some((row) => row.textContent?.trim() === "中文宽度"));
    // Box drawing and blocks keep to one cell, so a tool's frames still join.
    const widths = await page.evaluate(async () => {
      await document.fonts.ready;
      const style = getComputedStyle(document.querySelector(".xterm-rows"));
      const context = document.createElement("canvas").getContext("2d");
      context.font = `${style.fontSize} ${style.fontFamily}`;
      const width = (text) => context.measureText(text).width;
      return { wide: width("中"), cell: width("W"), line: width("─"), block: width("░") };
    });
    assert.ok(Math.abs(widths.wide - 2 * widths.cell) < 0.5, JSON.stringify(widths));
    assert.ok(Math.abs(widths.line - widths.cell) < 0.5 && Math.abs(widths.block - widths.cell) < 0.5, JSON.stringify(widths));
    await page.screenshot({ path: join(artifacts(), "terminal-view.png") });
  } finally {
    await layout.close();
  }
});

test("the sandbox streams a script's lines and its exit code", async () => {
  const layout = await openMainLayout(orvane, "sandbox");
  try {
    const page = layout.page;
    await page.getByTestId("view-sandbox").waitFor();
    await page.getByTestId("sandbox-language-shell").click();
    await page.getByTestId("sandbox-run").click();
    await page.getByText("└── 进程退出，代码: 0").waitFor({ timeout: 10000 });
    const output = await page.getByTestId("sandbox-output").textContent();
    assert.match(output, /Hello from Orvane!/);
    assert.match(output, /count 5/);
    await page.screenshot({ path: join(artifacts(), "sandbox-view.png") });
  } finally {
    await layout.close();
  }
});

test("the editor runs a file with its bundled Monaco and fetches nothing from outside", async () => {
  const layout = await openMainLayout(orvane, "chat");
  try {
    const page = layout.page;
    const outside = [];
    page.on("request", (request) => {
      const { hostname } = new URL(request.url());
      if (request.url().startsWith("http") && hostname !== "127.0.0.1" && hostname !== "localhost") outside.push(request.url());
    });
    await page.getByRole("button", { name: "💻 编辑器" }).click();
    await page.getByTestId("code-editor").waitFor();
    await page.getByTestId("editor-node-示例代码").click();
    await page.getByTestId("editor-node-app.py").click();
    await page.locator(".monaco-editor .view-lines").first().waitFor({ timeout: 15000 });
    await page.getByTestId("editor-run").click();
    await page.getByTestId("editor-output").getByText("Hello, Orvane!").waitFor({ timeout: 10000 });
    await page.screenshot({ path: join(artifacts(), "code-editor.png") });
    assert.deepEqual(outside, []);
  } finally {
    await layout.close();
  }
});

test("the live preview runs the file's script in a frame that reaches neither the page nor the backend", async () => {
  const layout = await openMainLayout(orvane, "chat");
  try {
    const page = layout.page;
    const fromFrame = [];
    page.on("request", (request) => {
      if (request.frame() !== page.mainFrame()) fromFrame.push(request.url());
    });
    await page.evaluate(() => localStorage.setItem("page-secret", "s3cret"));
    await page.getByRole("button", { name: "💻 编辑器" }).click();
    await page.getByTestId("code-editor").waitFor();
    await page.getByTestId("editor-node-示例代码").click();
    await page.getByTestId("editor-node-main.js").click();
    // The sample's script logs, then writes its greeting over the body it runs in.
    const preview = page.frameLocator('[data-testid="editor-preview"]');
    await preview.getByText("Hello from Orvane!").waitFor({ timeout: 10000 });
    await preview.getByText("[log] sorted: [1,2,3]").waitFor();
    await page.screenshot({ path: join(artifacts(), "editor-live-preview.png") });

    const frame = page.frames().find((candidate) => candidate.url().endsWith("/preview-frame.html"));
    assert.ok(frame, "the preview frame is the program's preview route");
    const probe = await frame.evaluate(async () => {
      const attempt = async (work) => {
        try {
          await work();
          return "reached";
        } catch {
          return "refused";
        }
      };
      return {
        origin: self.origin,
        storage: await attempt(() => localStorage.getItem("page-secret")),
        cookie: await attempt(() => document.cookie),
        parent: await attempt(() => parent.document.title),
        bootstrap: await attempt(() => fetch("/ipc/bootstrap?window=main")),
        invoke: await attempt(() => fetch("/ipc/invoke", { method: "POST", body: JSON.stringify({ cmd: "get_app_version" }) })),
        outside: await attempt(() => fetch("https://example.com/")),
      };
    });
    assert.deepEqual(probe, {
      origin: "null",
      storage: "refused",
      cookie: "refused",
      parent: "refused",
      bootstrap: "refused",
      invoke: "refused",
      outside: "refused",
    });
    // Only the frame's own document was loaded (once per rebuild): its policy stops every request
    // before it leaves.
    assert.deepEqual([...new Set(fromFrame.map((url) => new URL(url).pathname))], ["/preview-frame.html"]);
  } finally {
    await layout.close();
  }
});

// WCAG contrast of two computed CSS colours ("rgb(r, g, b)").
function contrast(first, second) {
  const luminance = (color) => {
    const [r, g, b] = color.match(/\d+(\.\d+)?/g).slice(0, 3).map((part) => {
      const c = Number(part) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

test("under the light theme the editor's title and file tree stay readable on its dark ground", async () => {
  const layout = await openMainLayout(orvane, "chat");
  try {
    const page = layout.page;
    await page.evaluate(() => localStorage.setItem("tarnwell-theme", "light"));
    await page.reload();
    await page.getByTestId("main-layout").waitFor({ timeout: 30000 });
    await page.getByRole("button", { name: "💻 编辑器" }).click();
    const editor = page.getByTestId("code-editor");
    await editor.waitFor();
    const colors = await editor.evaluate((dialog) => ({
      ground: getComputedStyle(dialog).backgroundColor,
      title: getComputedStyle(dialog.querySelector(".editor-head strong")).color,
      tree: getComputedStyle(dialog.querySelector(".editor-tree-row")).color,
    }));
    for (const part of ["title", "tree"])
      assert.ok(contrast(colors[part], colors.ground) >= 4.5, `${part} ${colors[part]} on ${colors.ground}`);
  } finally {
    await layout.close();
  }
});
