import { describe, expect, it } from "vitest";
import { applyProgress, finishDialog, openDialog } from "./installProgress";

describe("install progress dialog", () => {
  const open = openDialog("codex", "📥 正在安装 Codex");

  it("follows npm steps with an indeterminate bar and keeps a log", () => {
    const next = applyProgress(open, { tool_id: "codex", step: "working", message: "仍在执行 npm（已 3 秒）" });
    expect(next.indeterminate).toBe(true);
    expect(next.progress).toBe(5);
    expect(next.stepText).toBe("仍在执行 npm（已 3 秒）");
    expect(next.log).toEqual(["[working] 仍在执行 npm（已 3 秒）"]);
  });

  it("shows transferred megabytes for a download and completes only with done", () => {
    const downloading = applyProgress(open, {
      tool_id: "codex",
      step: "downloading",
      message: "已下载",
      progress: 50,
      bytes: 5_000_000,
      total_bytes: 10_000_000,
      speed_mbps: 2.5,
    });
    expect(downloading.indeterminate).toBe(false);
    expect(downloading.progress).toBe(50);
    expect(downloading.stepText).toBe("已下载 (5.00 MB / 10.00 MB, 2.50 MB/s)");
    expect(downloading.done).toBe(false);
    const done = applyProgress(downloading, { tool_id: "codex", step: "done", message: "codex 安装成功" });
    expect(done).toMatchObject({ done: true, progress: 100, indeterminate: false });
  });

  it("ignores other tools and counts a cancelled failure as cancelled", () => {
    expect(applyProgress(open, { tool_id: "opencode", step: "done", message: "x" })).toBe(open);
    const failed = applyProgress(open, { tool_id: "codex", step: "error", message: "安装已取消" });
    expect(failed).toMatchObject({ done: true, cancelled: true, progress: 0, stepText: "❌ 失败", error: "安装已取消" });
    expect(finishDialog(open, "安装", { ok: false, text: "安装已取消" }).stepText).toBe("⛔ 已取消");
    expect(finishDialog(open, "升级", { ok: false, text: "升级失败: E404" })).toMatchObject({ stepText: "❌ 升级失败", cancelled: false });
  });

  it("never reads 100 % before the run says done", () => {
    const almost = applyProgress(open, { tool_id: "codex", step: "downloading", message: "已下载", progress: 100 });
    expect(almost).toMatchObject({ progress: 99.9, done: false, indeterminate: false });
  });

  it("folds a run of heartbeats into one log line that counts up", () => {
    const steps: [string, string][] = [
      ["start", "准备安装 @openai/codex..."],
      ["working", "仍在执行 npm（已 1 秒）"],
      ["working", "仍在执行 npm（已 2 秒）"],
      ["working", "仍在执行 npm（已 3 秒）"],
      ["progress", "added 1 package"],
      ["working", "仍在执行 npm（已 4 秒）"],
      ["working", "仍在执行 npm（已 5 秒）"],
    ];
    const dialog = steps.reduce((current, [step, message]) => applyProgress(current, { tool_id: "codex", step, message }), open);
    expect(dialog.log).toEqual([
      "[start] 准备安装 @openai/codex...",
      "[working] 仍在执行 npm（已 3 秒）",
      "[progress] added 1 package",
      "[working] 仍在执行 npm（已 5 秒）",
    ]);
    expect(dialog.stepText).toBe("仍在执行 npm（已 5 秒）");
  });

  it("keeps the last fifty log lines", () => {
    let dialog = open;
    for (let i = 0; i < 60; i += 1) dialog = applyProgress(dialog, { tool_id: "codex", step: "progress", message: String(i) });
    expect(dialog.log).toHaveLength(50);
    expect(dialog.log[0]).toBe("[progress] 10");
  });
});
