// What the chat does with schedules: a sent text that names one becomes a scheduled job (at once, or
// after the user confirms), and the jobs' reminders appear in the conversation.
import { useEffect, useRef, type MutableRefObject } from "react";
import { command } from "../../../ipc/commands";
import { useEvent } from "../../../hooks/useEvent";
import { errorText } from "../../../hooks/errorText";
import type { ChatViewMessage } from "../chatTypes";
import { confirmationText, createdText, hasScheduleIntent, hasTimeExpression, jobName, parseSchedule, taskText } from "./scheduleRules";

const random36 = (count: number) =>
  Array.from({ length: count }, () => Math.floor(Math.random() * 36).toString(36)).join("");

// The assistant's confirmation text when `text` became a job, or null when it goes to the agent.
export async function scheduleFromText(text: string, toolId: string): Promise<string | null> {
  const parsed = parseSchedule(text);
  if (!parsed || parsed.confidence < 0.8) return null;
  const rule = parsed.humanReadable;
  const task = taskText(text) || rule;
  if (!hasScheduleIntent(text)) {
    if (!hasTimeExpression(text) || !window.confirm(confirmationText(rule, parsed.cron, task))) return null;
  }
  const name = jobName(rule, task);
  try {
    await command("add_cron_job", {
      id: `cron_${Date.now()}_${random36(6)}`,
      toolId,
      name,
      cronExpr: parsed.cron,
      message: task,
    });
  } catch (failure) {
    console.error("add_cron_job failed", errorText(failure));
    return null;
  }
  return createdText(rule, parsed.cron, name, task);
}

export const reminder_gap_ms = 5000;
const retry_ms = 1500;
const max_tries = 11;

export function reminderText(message: string) {
  return `⏰ **定时提醒**\n\n${message}\n\n---\n*这是您的定时任务触发提醒*`;
}

// Appends each "cron_trigger" as a user message and a reminder, while the chat view is mounted;
// while a send runs the append waits (every 1.5 s, eleven tries). Nothing goes to the agent or the
// database. A trigger of a job within 5 s of that job's last one is the same firing delivered again
// and is dropped; other jobs firing in the same second, and a repeating job's later firings, are
// new ones, each with its reminder.
export function useCronReminders(
  busy: MutableRefObject<boolean>,
  setMessages: (update: (list: ChatViewMessage[]) => ChatViewMessage[]) => void,
) {
  // The time of each job's last accepted trigger, by job id ("" for a trigger without one); only
  // those of the last 5 s are kept, so it holds no more than the jobs that fired meanwhile.
  const last = useRef(new Map<string, number>());
  const appended = useRef(0);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  useEvent<{ message?: string; job_id?: string }>("cron_trigger", (payload) => {
    const message = String(payload?.message ?? "").trim();
    if (!message) return;
    const job = String(payload?.job_id ?? "");
    const now = Date.now();
    for (const [id, time] of last.current) if (now - time >= reminder_gap_ms) last.current.delete(id);
    if (last.current.has(job)) return;
    last.current.set(job, now);
    const append = (tries: number) => {
      if (busy.current) {
        if (tries + 1 < max_tries) timers.current.push(setTimeout(() => append(tries + 1), retry_ms));
        return;
      }
      const stamp = Date.now();
      const seconds = Math.floor(stamp / 1000);
      // Two jobs may fire in the same millisecond: the count keeps their ids apart.
      const id = `${stamp}_${++appended.current}`;
      setMessages((list) => [
        ...list,
        { id: `cron_user_${id}`, role: "user", content: message, timestamp: seconds },
        { id: `cron_reminder_${id}`, role: "assistant", content: reminderText(message), timestamp: seconds + 1 },
      ]);
    };
    append(0);
  });
}
