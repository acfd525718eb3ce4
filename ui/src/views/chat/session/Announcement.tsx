// The maker's announcement: a banner in the session header until dismissed (by its updated_at),
// and the dialog with its content, rendered as HTML without scripts or other active content.
import { useEffect, useState } from "react";
import { command } from "../../../ipc/commands";
import { openExternal } from "../../../hooks/useShell";
import { readKey, storage_keys, writeKey } from "../../../storage";
import { Modal } from "../../../components/Modal";

export type AnnouncementRecord = {
  enabled: boolean;
  title: string;
  content: string;
  level: string;
  category: string;
  start_date: string;
  end_date: string;
  updated_at: string;
  external_link: string;
  link: string;
};

const day_ms = 86_400_000;

export function daysLeft(endDate: string, now: number): number {
  if (!endDate) return Infinity;
  return Math.floor((Date.parse(endDate) - now) / day_ms);
}

export function isCurrent(a: AnnouncementRecord, now: number): boolean {
  if (a.start_date && now < Date.parse(a.start_date)) return false;
  if (a.end_date && now > Date.parse(a.end_date) + day_ms - 1) return false;
  return true;
}

// The content without scripts, frames, embedded objects, event-handler attributes or script links,
// as nodes to insert as they are. Handing the cleaned tree back as an HTML string would let the page
// parse it again with scripting on, where markup such as `<noscript>` reads differently than it did
// here and can bring back what was removed.
export function safeContent(html: string): DocumentFragment {
  const doc = new DOMParser().parseFromString(html, "text/html");
  doc
    .querySelectorAll("script, noscript, iframe, object, embed, style, link, meta, base, form, frame, frameset, applet")
    .forEach((node) => node.remove());
  doc.querySelectorAll("*").forEach((element) => {
    for (const attribute of Array.from(element.attributes)) {
      const name = attribute.name.toLowerCase();
      const value = attribute.value.trim().toLowerCase();
      if (name.startsWith("on") || (["href", "src", "xlink:href", "action", "formaction"].includes(name) && /^(javascript|vbscript|data):/.test(value)))
        element.removeAttribute(attribute.name);
    }
  });
  // Inserting them adopts them into the page's document; the list is copied first since it is live.
  const fragment = document.createDocumentFragment();
  fragment.append(...Array.from(doc.body.childNodes));
  return fragment;
}

const badges: Record<string, string> = { success: "提醒", warning: "警告", error: "紧急" };

export function AnnouncementBanner() {
  const [announcement, setAnnouncement] = useState<AnnouncementRecord | null>(null);
  const [dismissed, setDismissed] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    command<AnnouncementRecord | null>("get_announcement").then(
      (found) => {
        if (found && typeof found === "object") setAnnouncement(found);
        setDismissed(readKey(storage_keys.announcementDismissed));
      },
      () => undefined,
    );
  }, []);
  if (!announcement) return null;
  const now = Date.now();
  const days = daysLeft(announcement.end_date, now);
  const level = announcement.level || "info";
  const shown =
    announcement.enabled &&
    (announcement.title || announcement.content) &&
    announcement.updated_at !== dismissed &&
    isCurrent(announcement, now);
  const period = !announcement.end_date
    ? "🎉 永久有效"
    : days < 0
      ? "⛔ 已过期"
      : days === 0
        ? "⏰ 今日到期"
        : days <= 7
          ? `⏰ 剩余 ${days} 天`
          : `📅 有效期至 ${announcement.end_date}`;
  const target = announcement.external_link || announcement.link;
  return (
    <>
      {shown ? (
        <div className={`announcement-banner level-${level}`} data-testid="announcement-banner" onClick={() => setOpen(true)}>
          <span>小主：</span>
          <span className="announcement-title">{announcement.title || announcement.content}</span>
          {announcement.end_date && days >= 0 && days <= 7 ? <span className="announcement-days">⏰ 剩{days}天</span> : null}
          <button
            className="icon-button"
            title="关闭"
            onClick={(event) => {
              event.stopPropagation();
              writeKey(storage_keys.announcementDismissed, announcement.updated_at ?? "");
              setDismissed(announcement.updated_at ?? "");
            }}
          >
            ×
          </button>
        </div>
      ) : null}
      {open ? (
        <Modal onDismiss={() => setOpen(false)} className={`announcement-dialog level-${level}`} testId="announcement-dialog">
          <div className="ledger-head">
            <h3>
              小主：{announcement.title || "公告"}
              {announcement.category ? <span className="muted small"> {announcement.category}</span> : null}
              <span className="announcement-badge">{badges[level] ?? "信息"}</span>
            </h3>
            <button className="icon-button" title="关闭" onClick={() => setOpen(false)}>
              ×
            </button>
          </div>
          <div className="announcement-content" ref={(node) => node?.replaceChildren(safeContent(announcement.content))} />
          <div className="muted small">{period}</div>
          {announcement.end_date && days >= 0 && days <= 7 ? (
            <div className="progress-track">
              <div className="progress-bar" style={{ width: `${Math.min(100, Math.max(0, Math.round((days / 30) * 100)))}%` }} />
            </div>
          ) : null}
          <div className="announcement-footer">
            {target ? (
              <button className="link-button" onClick={() => void openExternal(target)}>
                查看原文 →
              </button>
            ) : null}
            <span className="muted small">{announcement.updated_at}</span>
          </div>
        </Modal>
      ) : null}
    </>
  );
}
