// The left track: folding groups of entries, the login avatar and the version.
import { useEffect, useState } from "react";
import { store, useAppState } from "../../store";
import { useT } from "../../i18n/locale";
import { useAppVersion } from "../../hooks/useAppVersion";
import { Icon } from "../../components/Icon";
import { runTrackItem, track_groups } from "./navigation";

// Matches the width below which the open track lies over the content (layout.css).
const narrow_query = "(max-width: 960px)";
const narrow_window = () => window.matchMedia?.(narrow_query).matches ?? false;

export function IconTrack() {
  const t = useT();
  const view = useAppState("view");
  const user = useAppState("user");
  const newerVersion = useAppState("newerVersion");
  const version = useAppVersion();
  const [expanded, setExpanded] = useState(false);
  const [folded, setFolded] = useState<Record<string, boolean>>({});
  // A window made narrow with the track open would have the track cover its content: it folds away.
  useEffect(() => {
    const query = window.matchMedia?.(narrow_query);
    if (!query) return;
    const fold = (event: MediaQueryListEvent) => event.matches && setExpanded(false);
    query.addEventListener("change", fold);
    return () => query.removeEventListener("change", fold);
  }, []);

  return (
    <aside
      className={expanded ? "icon-track expanded" : "icon-track"}
      data-testid="icon-track"
      onClick={() => !expanded && setExpanded(true)}
    >
      <button
        className="track-toggle"
        title={expanded ? t("sidebar.collapse") : t("sidebar.expand")}
        data-testid="track-toggle"
        onClick={(event) => {
          event.stopPropagation();
          setExpanded(!expanded);
        }}
      >
        <Icon name={expanded ? "chevronsLeft" : "chevronsRight"} size={16} />
      </button>
      <div className="track-groups">
        {track_groups.map((group) => (
          <section key={group.id} className="track-group">
            <button
              className="track-group-header"
              data-testid={`track-group-${group.id}`}
              onClick={() => expanded && setFolded({ ...folded, [group.id]: !folded[group.id] })}
            >
              <span className="track-label">{t(group.labelKey)}</span>
              <span className="track-fold">{folded[group.id] ? "▸" : "▾"}</span>
            </button>
            {folded[group.id]
              ? null
              : group.items.map((item) => (
                  <button
                    key={item.id}
                    className={item.id === view ? "track-item active" : "track-item"}
                    title={t(item.labelKey)}
                    data-testid={`track-item-${item.id}`}
                    onClick={(event) => {
                      runTrackItem(item.id);
                      // In a narrow window the open track covers the content: it folds away once used.
                      if (!narrow_window()) return;
                      event.stopPropagation();
                      setExpanded(false);
                    }}
                  >
                    <span className="track-icon">
                      <Icon name={item.icon} />
                    </span>
                    <span className="track-label">{t(item.labelKey)}</span>
                    {item.id === "check-update" && newerVersion ? <span className="red-dot" /> : null}
                  </button>
                ))}
          </section>
        ))}
      </div>
      <div className="track-bottom">
        <button
          className="track-avatar"
          data-testid="track-avatar"
          title={user ? `${t("sidebar.loggedIn")}${user.name}` : t("sidebar.login")}
          onClick={() => store.set({ dialog: { name: user ? "account" : "login" } })}
        >
          {user ? (user.name.slice(0, 1).toUpperCase() || "?") : "?"}
        </button>
        <button
          className="track-version"
          title={t("sidebar.changelog")}
          onClick={() => store.set({ dialog: { name: "version" } })}
        >
          v<span data-testid="app-version">{version}</span>
          {newerVersion ? <span className="red-dot" /> : null}
        </button>
      </div>
    </aside>
  );
}
