// The view "cron": the scheduled jobs of the active tool, to enable, disable or delete. Jobs are
// made from the chat; their firing reaches the chat as "cron_trigger".
import { useEffect, useState } from "react";
import { command } from "../../ipc/commands";
import type { CronJob } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { store, useAppState } from "../../store";
import { DraggablePanel } from "../../components/DraggablePanel";
import { localDateTime } from "../right-panel/glance";
import "./workspace.css";

const toChat = () => store.set({ view: "chat" });

export function CronView() {
  const toolId = useAppState("activeTool");
  const [jobs, setJobs] = useState<CronJob[] | null>(null);

  useEffect(() => {
    let current = true;
    setJobs(null);
    command<CronJob[]>("get_cron_jobs", { toolId }).then(
      (list) => current && setJobs(list),
      (failure: unknown) => {
        console.error("get_cron_jobs failed", errorText(failure));
        if (current) setJobs([]);
      },
    );
    return () => {
      current = false;
    };
  }, [toolId]);

  const toggle = async (job: CronJob) => {
    try {
      await command("toggle_cron_job", { jobId: job.id, enabled: !job.enabled });
      setJobs((list) => list?.map((item) => (item.id === job.id ? { ...item, enabled: !job.enabled } : item)) ?? null);
    } catch (failure) {
      console.error("toggle_cron_job failed", errorText(failure));
    }
  };
  const remove = async (job: CronJob) => {
    try {
      await command("delete_cron_job", { jobId: job.id });
      setJobs((list) => list?.filter((item) => item.id !== job.id) ?? null);
    } catch (failure) {
      console.error("delete_cron_job failed", errorText(failure));
    }
  };

  return (
    <DraggablePanel title={`⏰ 定时任务 — ${toolId}`} onClose={toChat} className="cron-panel" testId="view-cron">
      {jobs === null ? (
        <p className="muted">加载中...</p>
      ) : !jobs.length ? (
        <div className="cron-empty">
          <div className="cron-empty-icon">⏰</div>
          <p>暂无定时任务</p>
          <p className="muted small">通过各工具的命令行添加定时任务后，将在此处显示</p>
        </div>
      ) : (
        <ul className="cron-list">
          {jobs.map((job) => (
            <li key={job.id} className={job.enabled ? "cron-job" : "cron-job disabled"} data-testid="cron-job">
              <div className="cron-job-head">
                <span className="cron-job-name">{job.name || job.id}</span>
                <button
                  type="button"
                  className={job.enabled ? "button small danger-ghost" : "button small success"}
                  onClick={() => void toggle(job)}
                >
                  {job.enabled ? "禁用" : "启用"}
                </button>
                <button type="button" className="button small danger-ghost" onClick={() => void remove(job)}>
                  删除
                </button>
              </div>
              <div className="cron-job-line">📅 {job.cron_expr}</div>
              {job.last_run ? <div className="cron-job-line muted">上次运行: {localDateTime(job.last_run)}</div> : null}
              {job.next_run ? <div className="cron-job-line muted">下次运行: {localDateTime(job.next_run)}</div> : null}
              <div className="cron-job-message">{job.message}</div>
            </li>
          ))}
        </ul>
      )}
    </DraggablePanel>
  );
}
