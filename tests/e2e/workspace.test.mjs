// The scheduled jobs view and the Git panel in a real page against the program in browser mode:
// jobs stored through the commands are listed, disabled and deleted from the view; the Git panel
// shows a real repository's branch and changes and commits from its footer.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { buildDir, connect, freshHome, openMainLayout, startOrvane } from "./orvane_process.mjs";

let home;
let orvane;
let invoke;
let layout;
let repo;

before(async () => {
  home = freshHome();
  repo = join(home.root, "project");
  mkdirSync(repo, { recursive: true });
  const git = (...args) => execFileSync("git", args, { cwd: repo, env: { ...process.env, ...home.env } });
  writeFileSync(join(home.env.HOME, ".gitconfig"), "[user]\n\tname = E2E\n\temail = e2e@example.test\n[init]\n\tdefaultBranch = main\n");
  git("init", "-q");
  writeFileSync(join(repo, "readme.md"), "hello\n");
  git("add", "readme.md");
  git("commit", "-qm", "first | commit");
  writeFileSync(join(repo, "readme.md"), "hello again\n");
  writeFileSync(join(repo, "new.txt"), "new\n");
  writeFileSync(join(repo, "新 文件.txt"), "新\n");

  orvane = await startOrvane({ home });
  invoke = (await connect(orvane)).call;
  await invoke("set_workspace_dir", { dir: repo });
  await invoke("add_cron_job", { id: "daily", toolId: "claude-code", name: "每日站会", cronExpr: "0 9 * * 1-5", message: "准备站会" });
  await invoke("add_cron_job", { id: "tick", toolId: "claude-code", name: "", cronExpr: "* * * * * *", message: "tick" });
});

after(async () => {
  await layout?.close();
  await orvane?.stop();
  home?.remove();
});

test("a refused expression never reaches the table", async () => {
  await assert.rejects(
    invoke("add_cron_job", { id: "bad", toolId: "claude-code", name: "x", cronExpr: "* * * *", message: "x" }),
    /无效的 cron 表达式/,
  );
  const jobs = await invoke("get_cron_jobs", { toolId: "" });
  assert.deepEqual(jobs.map((job) => job.id).sort(), ["daily", "tick"]);
});

test("the jobs view lists the tool's jobs, disables one and deletes another", async () => {
  // The per-second job has fired by now, so its run times are stored.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  layout = await openMainLayout(orvane, "cron");
  const { page } = layout;
  const view = page.getByTestId("view-cron");
  await view.waitFor();
  await page.getByTestId("cron-job").nth(1).waitFor();
  assert.match(await view.textContent(), /⏰ 定时任务 — claude-code/);
  const tick = page.getByTestId("cron-job").filter({ hasText: "tick" });
  assert.match(await tick.textContent(), /上次运行/);
  await page.screenshot({ path: join(buildDir(), "test-artifacts", "cron-view.png") });

  const daily = page.getByTestId("cron-job").filter({ hasText: "每日站会" });
  await daily.getByRole("button", { name: "禁用" }).click();
  await daily.getByRole("button", { name: "启用" }).waitFor();
  const stored = await invoke("get_cron_jobs", { toolId: "claude-code" });
  assert.equal(stored.find((job) => job.id === "daily").enabled, false);

  await tick.getByRole("button", { name: "删除" }).click();
  await page.getByTestId("cron-job").filter({ hasText: "tick" }).waitFor({ state: "detached" });
  assert.deepEqual((await invoke("get_cron_jobs", { toolId: "" })).map((job) => job.id), ["daily"]);
  await page.getByTestId("view-cron-header").getByTitle("关闭").click();
  await page.getByTestId("view-cron").waitFor({ state: "detached" });
});

test("the Git panel shows the repository and commits from its footer", async () => {
  const { page } = layout;
  await page.getByRole("button", { name: "⌥ Git" }).click();
  const panel = page.getByTestId("git-panel");
  await panel.getByTestId("git-files").waitFor();
  assert.equal(await panel.getByTestId("git-branch").textContent(), "main");
  assert.match(await panel.getByTestId("git-files").textContent(), /readme\.md[\s\S]*new\.txt|new\.txt[\s\S]*readme\.md/);
  // The difference view shows git's patch in the bundled, read-only editor.
  // A name git would quote is listed as it is on disk.
  assert.match(await panel.getByTestId("git-files").textContent(), /新 文件\.txt/);
  // The difference view lies inside a window narrower than the panel and the view side by side.
  const viewport = page.viewportSize();
  await page.setViewportSize({ width: 1100, height: 720 });
  await panel.locator("li.git-file", { hasText: "readme.md" }).getByTitle("查看差异").click();
  const diff = page.getByTestId("git-diff-view");
  await diff.locator(".monaco-editor .view-lines").waitFor({ timeout: 15000 });
  await diff.getByText("+hello again").waitFor();
  const box = await diff.boundingBox();
  assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= 1100 && box.y + box.height <= 720, JSON.stringify(box));
  await page.screenshot({ path: join(buildDir(), "test-artifacts", "git-diff.png") });
  await diff.getByTitle("关闭").click();
  await diff.waitFor({ state: "detached" });
  await page.setViewportSize(viewport);
  await panel.getByRole("button", { name: "历史" }).click();
  assert.match(await panel.getByTestId("git-log").textContent(), /first \| commit/);
  await page.screenshot({ path: join(buildDir(), "test-artifacts", "git-panel.png") });

  execFileSync("git", ["add", "readme.md"], { cwd: repo, env: { ...process.env, ...home.env } });
  await panel.getByTestId("git-commit-message").fill("second");
  await panel.getByTestId("git-commit-message").press("Enter");
  await panel.getByText("提交成功").waitFor();
  const log = await invoke("get_git_log", { dir: repo, count: 5 });
  assert.equal(log.commits[0].message, "second");
});

test("in a browser tab the Git panel's 打开 asks for the folder's path, and the panel moves there", async () => {
  const { page } = layout;
  const other = join(home.root, "其他目录");
  mkdirSync(join(other, "docs"), { recursive: true });
  writeFileSync(join(other, "a.txt"), "a\n");
  const panel = page.getByTestId("git-panel");
  const asked = [];
  const answer = (dialog) => {
    asked.push([dialog.type(), dialog.message()]);
    void dialog.accept(other);
  };
  page.once("dialog", answer);
  await panel.getByTitle("打开文件夹").click();
  await panel.getByTestId("git-plain").waitFor();
  assert.equal(asked.length, 1);
  assert.equal(asked[0][0], "prompt");
  assert.match(asked[0][1], /浏览器模式下无法打开文件夹对话框/);
  assert.equal(await panel.locator(".git-folder").textContent(), other);
  assert.match(await panel.getByTestId("git-plain").textContent(), /docs[\s\S]*a\.txt|a\.txt[\s\S]*docs/);
  assert.equal(await invoke("get_workspace_dir_config"), other);
  await page.screenshot({ path: join(buildDir(), "test-artifacts", "git-panel-typed-folder.png") });
});

test("a worktree checkout, whose .git is a file, shows in the Git panel as the repository it is", async () => {
  const { page } = layout;
  const checkout = join(home.root, "checkout");
  execFileSync("git", ["worktree", "add", "-q", "-b", "feature", checkout], { cwd: repo, env: { ...process.env, ...home.env } });
  writeFileSync(join(checkout, "feature.txt"), "feature\n");
  const panel = page.getByTestId("git-panel");
  page.once("dialog", (dialog) => void dialog.accept(checkout));
  await panel.getByTitle("打开文件夹").click();
  await panel.getByTestId("git-files").filter({ hasText: "feature.txt" }).waitFor();
  assert.equal(await panel.getByTestId("git-branch").textContent(), "feature");
  assert.equal(await panel.getByTestId("git-plain").count(), 0);
});

// git runs as a task: a pre-commit hook that takes its time (as lint-staged's do) holds only the
// commit's own answer.
test("a commit whose hook takes its time holds no other command", async () => {
  const slow = join(home.root, "slow");
  mkdirSync(join(slow), { recursive: true });
  const git = (...args) => execFileSync("git", args, { cwd: slow, env: { ...process.env, ...home.env } });
  git("init", "-q");
  writeFileSync(join(slow, ".git", "hooks", "pre-commit"), "#!/bin/sh\nsleep 4\n", { mode: 0o755 });
  writeFileSync(join(slow, "a.txt"), "a\n");
  git("add", "a.txt");
  const started = Date.now();
  const commit = invoke("git_commit", { dir: slow, message: "slow hook" });
  await new Promise((resolve) => setTimeout(resolve, 300));
  const asked = Date.now();
  assert.equal((await invoke("get_git_status", { dir: slow })).is_repo, true);
  await invoke("get_workspace_dir_config");
  assert.ok(Date.now() - asked < 2000, `other commands waited ${Date.now() - asked} ms`);
  assert.equal((await commit).success, true);
  assert.ok(Date.now() - started >= 4000);
});
