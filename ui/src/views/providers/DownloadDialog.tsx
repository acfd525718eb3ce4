// "📥 下载安装": how to install a tool that is missing, with a button for each other tool.
import { useState } from "react";
import { useT } from "../../i18n/locale";
import { Modal } from "../../components/Modal";
import { ToolIcon } from "../../components/ToolIcon";
import { copyText, openVendorPage } from "./providerActions";
import { download_entries, downloadEntry } from "./downloads";

export function DownloadDialog(props: { toolId: string; onClose: () => void }) {
  const t = useT();
  const [toolId, setToolId] = useState(props.toolId);
  const tool = downloadEntry(toolId);
  return (
    <Modal onDismiss={props.onClose} className="download-dialog" testId="download-dialog">
      <h3 className="dialog-title">📥 下载安装 - {tool.name}</h3>
      <div className="download-tool">
        <ToolIcon toolId={tool.id} size={40} />
        <div>
          <div className="download-name">{tool.name}</div>
          <div className="muted small">{tool.description}</div>
        </div>
      </div>
      <section className="download-section">
        <h4>📌 推荐安装方式(npm)</h4>
        <div className="download-command">
          <code data-testid="download-command">{tool.command}</code>
          <button className="button small ghost" onClick={() => void copyText(tool.command)}>
            {t("common.copy")}
          </button>
        </div>
      </section>
      <section className="download-section">
        <h4>🔗 官方资源</h4>
        <button className="vendor-link" data-testid="download-page" onClick={() => void openVendorPage(tool.page)}>
          📄 {tool.name} 官方文档/下载页 →
        </button>
      </section>
      <section className="download-section">
        <h4>📦 其他工具</h4>
        <div className="download-others">
          {download_entries
            .filter((item) => item.id !== tool.id)
            .map((item) => (
              <button key={item.id} className="button small ghost" data-testid={`download-other-${item.id}`} onClick={() => setToolId(item.id)}>
                {item.name}
              </button>
            ))}
        </div>
      </section>
      <div className="dialog-actions">
        <button className="button ghost" onClick={props.onClose}>
          {t("common.close")}
        </button>
      </div>
    </Modal>
  );
}
