// The install progress dialog's state and how each "tool_install_progress" event changes it.

export type InstallProgressEvent = {
  tool_id: string;
  step: string;
  message: string;
  progress?: number;
  bytes?: number;
  total_bytes?: number;
  speed_mbps?: number;
};

export type ProgressDialog = {
  open: boolean;
  toolId: string;
  title: string;
  stepText: string;
  progress: number;
  indeterminate: boolean;
  log: string[];
  error: string;
  done: boolean;
  cancelled: boolean;
  cancelling: boolean;
};

export const closed_dialog: ProgressDialog = {
  open: false,
  toolId: "",
  title: "",
  stepText: "",
  progress: 0,
  indeterminate: true,
  log: [],
  error: "",
  done: false,
  cancelled: false,
  cancelling: false,
};

const max_log_lines = 50;

// npm's once-a-second "still running" line: a run of them shows as one line that counts up.
const heartbeat_step = "working";

function appendLog(log: string[], event: InstallProgressEvent): string[] {
  const line = `[${event.step}] ${event.message}`;
  const previous = log[log.length - 1];
  if (event.step === heartbeat_step && previous?.startsWith(`[${heartbeat_step}] `)) return [...log.slice(0, -1), line];
  return [...log, line].slice(-max_log_lines);
}

export const openDialog = (toolId: string, title: string): ProgressDialog => ({
  ...closed_dialog,
  open: true,
  toolId,
  title,
  stepText: "准备中...",
  progress: 5,
});

const mb = (bytes: number) => (bytes / 1_000_000).toFixed(2);

// Applies one event; events of another tool, or while closed, leave the dialog as it is.
export function applyProgress(dialog: ProgressDialog, event: InstallProgressEvent): ProgressDialog {
  if (!dialog.open || event.tool_id !== dialog.toolId) return dialog;
  const done = event.step === "done";
  const failed = event.step === "error";
  const determinate = typeof event.progress === "number" && event.progress > 0;
  const progress = done ? 100 : failed ? 0 : determinate ? Math.min(event.progress as number, 99.9) : dialog.progress;
  let stepText = event.message || dialog.stepText;
  if (failed) stepText = "❌ 失败";
  else if (determinate && event.bytes !== undefined && event.total_bytes !== undefined && event.speed_mbps !== undefined)
    stepText = `${event.message} (${mb(event.bytes)} MB / ${mb(event.total_bytes)} MB, ${event.speed_mbps.toFixed(2)} MB/s)`;
  return {
    ...dialog,
    stepText,
    progress,
    indeterminate: !(done || failed || determinate),
    log: appendLog(dialog.log, event),
    error: failed ? event.message : dialog.error,
    done: dialog.done || done || failed,
    cancelled: dialog.cancelled || (failed && event.message.includes("已取消")),
  };
}

// The end of a run as its command answered it. `verb` names the action in the texts ("安装", "升级").
export function finishDialog(dialog: ProgressDialog, verb: string, outcome: { ok: boolean; text: string }): ProgressDialog {
  if (outcome.ok) return { ...dialog, done: true, progress: 100, indeterminate: false, stepText: `✅ ${verb}完成` };
  const cancelled = outcome.text.includes("已取消");
  return {
    ...dialog,
    done: true,
    progress: 0,
    indeterminate: false,
    cancelled,
    cancelling: false,
    error: outcome.text,
    stepText: cancelled ? "⛔ 已取消" : `❌ ${verb}失败`,
  };
}
