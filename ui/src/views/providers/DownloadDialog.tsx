// "📥 下载安装": how to install a tool that is missing, each tool in its own words, with a button for
// each other tool.
import { useState } from "react";
import { useT } from "../../i18n/locale";
import { Modal } from "../../components/Modal";
import { ToolIcon } from "../../components/ToolIcon";
import { copyText, openVendorPage } from "./providerActions";
import { download_entries, downloadEntry } from "./downloads";
import { displayName } from "../../tools";
import { useOpenPage } from "../../hooks/useOpenPage";

export function DownloadDialog(props: { toolId: string; onClose: () => void }) {
  const t = useT();
  const openPage = useOpenPage();
  const [toolId, setToolId] = useState(props.toolId);
  const tool = downloadEntry(toolId);
  return (
    <Modal onDismiss={props.onClose} className="download-dialog" testId="download-dialog">
      <h3 className="dialog-title">📥 下载安装 - {tool?.name ?? displayName(toolId)}</h3>
      {tool ? (
        <>
          <div className="download-tool">
            <ToolIcon toolId={tool.id} size={40} />
            <div>
              <div className="download-name">{tool.name}</div>
              <div className="muted small">{tool.description}</div>
            </div>
          </div>
          <section className="download-section" data-testid="download-way">
            {tool.kind === "npm" && tool.command ? (
              <>
                <h4>📌 推荐安装方式(npm)</h4>
                <div className="download-command">
                  <code data-testid="download-command">{tool.command}</code>
                  <button className="button small ghost" onClick={() => void copyText(tool.command ?? "")}>
                    {t("common.copy")}
                  </button>
                </div>
              </>
            ) : tool.kind === "page" ? (
              <>
                <h4>📌 安装方式</h4>
                <p className="muted small">{tool.name} 不通过 npm 安装，请从官方下载页下载安装包。</p>
              </>
            ) : tool.kind === "installer" ? (
              <>
                <h4>📌 安装方式</h4>
                <p className="muted small">在「一键管理」中点击 {tool.name} 的「📥 安装」，由 Orvane 运行官方安装程序。</p>
              </>
            ) : (
              <>
                <h4>📌 安装方式</h4>
                <p className="muted small">{tool.name} 是 Orvane 的内置工具，无需安装。</p>
              </>
            )}
          </section>
          {tool.page || tool.pageSetting ? (
            <section className="download-section">
              <h4>🔗 官方资源</h4>
              <button
                className="vendor-link"
                data-testid="download-page"
                onClick={() => void (tool.pageSetting ? openPage(tool.pageSetting) : openVendorPage(tool.page ?? ""))}
              >
                📄 {tool.name} 官方文档/下载页 →
              </button>
            </section>
          ) : null}
        </>
      ) : (
        <p className="muted" data-testid="download-unknown">
          暂无 {displayName(toolId)} 的下载信息。
        </p>
      )}
      <section className="download-section">
        <h4>📦 其他工具</h4>
        <div className="download-others">
          {download_entries
            .filter((item) => item.id !== toolId)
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
