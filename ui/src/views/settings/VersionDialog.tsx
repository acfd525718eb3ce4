// The version dialog: the running and the latest version, the download of the update with its
// progress, and the release notes. Opened from the track's update entry it checks at once.
import { useCallback, useEffect, useState } from "react";
import { Modal } from "../../components/Modal";
import { command } from "../../ipc/commands";
import { errorText } from "../../hooks/errorText";
import { useEvent } from "../../hooks/useEvent";
import { useAppVersion } from "../../hooks/useAppVersion";
import { showToast, store, useAppState, type DownloadState } from "../../store";
import { isNewer, megabytes } from "./settingsRules";
import { release_notes } from "./releaseNotes";

type Latest = { version: string; download_url: string };

export function VersionDialog({ check, onClose }: { check: boolean; onClose: () => void }) {
  // Asked of the backend on open, so it shows even when the check fails (as it does offline).
  const running = useAppVersion();
  const newer = useAppState("newerVersion");
  const download = useAppState("download");
  const [checking, setChecking] = useState(false);
  const [latest, setLatest] = useState<Latest | null>(null);
  const [failure, setFailure] = useState("");
  const [manual, setManual] = useState("");

  useEvent<DownloadState>("tarnwell_download_progress", (payload) => store.set({ download: payload }));

  const runCheck = useCallback(async () => {
    setChecking(true);
    setLatest(null);
    setFailure("");
    try {
      const version = await command<string>("get_app_version");
      const found = await command<Latest>("check_latest_version");
      setLatest(found);
      store.set({ newerVersion: isNewer(found.version, version) });
    } catch (failure) {
      setFailure(errorText(failure));
      showToast(`版本检测失败:${errorText(failure)}`);
    } finally {
      setChecking(false);
    }
  }, []);

  useEffect(() => {
    if (check) void runCheck();
  }, [check, runCheck]);

  const startDownload = async () => {
    if (!latest) return;
    setManual("");
    store.set({ download: { progress: 0, downloaded: 0, total: 0, status: "starting" } });
    try {
      const answer = await command<string>("download_and_install", { url: latest.download_url });
      // The package needs the administrator to install: its path stays on screen.
      if (answer.includes("请手动")) {
        setManual(answer);
        showToast(answer);
        return;
      }
      setTimeout(() => store.set({ dialog: null, download: null }), 2000);
    } catch (failure) {
      showToast(`下载失败:${errorText(failure)}`);
      setTimeout(() => store.set({ dialog: null, download: null }), 5000);
    }
  };

  const close = () => {
    store.set({ download: null });
    onClose();
  };

  const latestVersion = latest?.version ?? "";
  // An unknown latest version is never shown as being up to date.
  const icon = newer ? "🆕" : latestVersion ? "✅" : "⚠️";
  const unknownText = /网络请求失败/.test(failure) ? "无法检查（未联网）" : "检测失败";
  const statusText =
    download?.status === "installing" ? "正在安装..." : download?.status === "restarting" ? "即将重启..." : "正在下载...";
  return (
    <Modal onDismiss={close} className="settings-dialog version-dialog" testId="dialog-version">
      <h3>🔄 版本更新</h3>
      <div className="version-state" data-testid="version-state">
        {checking ? (
          <>
            <span className="version-icon">⏳</span>
            <span>正在检测版本...</span>
          </>
        ) : (
          <>
            <span className="version-icon">{icon}</span>
            <div>
              <div>当前版本: {running}</div>
              {latestVersion ? <div>最新版本: {latestVersion}</div> : <div className="muted">{unknownText}</div>}
            </div>
          </>
        )}
      </div>
      {download && !manual ? (
        <div className="download-state" data-testid="download-state">
          <div>
            {statusText} {download.progress ?? 0}%
          </div>
          <div className="progress-track">
            <div
              className={download.error ? "progress-bar failed" : "progress-bar"}
              style={{ width: `${Math.max(0, Math.min(100, download.progress ?? 0))}%` }}
            />
          </div>
          {download.error ? <div className="danger-text">{download.error}</div> : null}
          {(download.total ?? 0) > 0 && !download.error ? (
            <div className="muted small">
              {megabytes(download.downloaded ?? 0)} MB / {megabytes(download.total ?? 0)} MB
            </div>
          ) : null}
        </div>
      ) : null}
      {manual ? (
        <div className="manual-install" data-testid="manual-install">
          {manual}
        </div>
      ) : null}
      <div className="dialog-actions">
        {!checking && newer && latestVersion && !download ? (
          <button className="button primary" onClick={() => void startDownload()}>
            下载更新
          </button>
        ) : null}
        {!checking && !newer && latestVersion && !download ? <span className="ok-text">✅ 已是最新版本</span> : null}
        <button className="button ghost" disabled={checking} onClick={() => void runCheck()}>
          检测更新
        </button>
        <button className="button ghost" onClick={close}>
          关闭
        </button>
      </div>
      <div className="release-notes">
        <h4>📋 更新日志</h4>
        {release_notes.map((entry) => (
          <div key={entry.version} className="release-entry">
            <strong>{entry.version}</strong>
            <ul>
              {entry.lines.map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ul>
          </div>
        ))}
      </div>
    </Modal>
  );
}
