// The data dialog: the whole configuration exported to a JSON file the user chooses (or downloaded
// in a browser tab), or imported from one and merged, after which the page reloads its lists.
import { useRef } from "react";
import { Modal } from "../../components/Modal";
import { command } from "../../ipc/commands";
import { saveDialog, writeTextFile } from "../../ipc/facilities";
import { inDesktopWindow } from "../../ipc/transport";
import { downloadInBrowser } from "../../ipc/browserFiles";
import { errorText } from "../../hooks/errorText";
import { showToast } from "../../store";
import { reloadAll } from "../providers/providerActions";
import "./data.css";

export const exportFileName = (now: Date) => `tarnwell-${now.toISOString().slice(0, 10)}.json`;

// "✅ 导出成功", or a warning naming what the backend could not export (keys it cannot read).
export function exportedToast(text: string): string {
  let warnings: unknown;
  try {
    warnings = (JSON.parse(text) as { warnings?: unknown }).warnings;
  } catch {
    warnings = undefined;
  }
  const named = Array.isArray(warnings) ? warnings.filter((item): item is string => typeof item === "string") : [];
  return named.length ? `⚠️ 已导出：${named.join("；")}` : "✅ 导出成功";
}

export async function exportData() {
  try {
    const text = await command<string>("export_all_configs");
    let target: string | null;
    try {
      target = await saveDialog({ defaultPath: exportFileName(new Date()), filters: [{ name: "JSON", extensions: ["json"] }] });
    } catch (failure) {
      // A browser tab has no save dialog of the program's: the browser downloads the file instead.
      if (inDesktopWindow()) throw failure;
      downloadInBrowser(exportFileName(new Date()), new Blob([text], { type: "application/json" }));
      showToast(exportedToast(text));
      return;
    }
    if (!target) return;
    await writeTextFile(target, text);
    showToast(exportedToast(text));
  } catch (failure) {
    showToast(`❌ 导出失败: ${errorText(failure)}`);
  }
}

// What the export writes, as the backend writes it: every key that opens here in plain text.
export const export_note =
  "导出的文件以明文保存所有供应商的 API Key 及 MCP 服务器的 env 和 headers，请妥善保管；本机无法解开的 Key 不会导出，导出后会列出。";

export const not_json_text = "文件不是有效的 JSON，可能已损坏或被截断";

export async function importData(file: File) {
  try {
    showToast(`⏳ 正在读取 ${file.name}…`);
    const data: unknown = JSON.parse(await file.text());
    showToast(`⏳ 正在导入 ${file.name}…`);
    const answer = await command<{ message?: string } | null>("import_all_configs", { data, merge: true });
    showToast(answer?.message || "✅ 导入成功");
    await reloadAll();
  } catch (failure) {
    // The browser's own parse error is English and names no more than a position; the backend's
    // refusals already begin with the words of the prefix.
    const reason = failure instanceof SyntaxError ? not_json_text : errorText(failure).replace(/^导入失败[:：]\s*/, "");
    showToast(`❌ 导入失败: ${reason}`);
  }
}

export function DataDialog({ onClose }: { onClose: () => void }) {
  const chooser = useRef<HTMLInputElement>(null);
  return (
    <Modal onDismiss={onClose} className="data-dialog" testId="dialog-data">
      <h3>📥 数据管理</h3>
      <p className="data-note" data-testid="data-export-note">
        ⚠️ {export_note}
      </p>
      <div className="data-actions">
        <button
          className="button"
          data-testid="data-export"
          onClick={() => {
            onClose();
            void exportData();
          }}
        >
          1. 导出数据
        </button>
        <button className="button" data-testid="data-import" onClick={() => chooser.current?.click()}>
          2. 导入数据
        </button>
        <input
          ref={chooser}
          type="file"
          accept=".json"
          hidden
          data-testid="data-import-file"
          onChange={(event) => {
            const file = event.target.files?.[0];
            if (!file) return;
            onClose();
            void importData(file);
          }}
        />
      </div>
      <div className="dialog-actions">
        <button className="button ghost" data-testid="data-close" onClick={onClose}>
          关闭
        </button>
      </div>
    </Modal>
  );
}
