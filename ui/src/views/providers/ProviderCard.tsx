// One provider of the active tool's panel: its mark, address and key state, and the switch; one the
// user added can change its address.
import type { CSSProperties } from "react";
import type { Provider } from "../../ipc/commands";
import { user_category } from "./apiForms";
import { brandColor, ProviderLogo } from "./ProviderLogo";

export function ProviderCard(props: {
  provider: Provider;
  active: boolean;
  anySwitching: boolean;
  switching: boolean;
  onSwitch: () => void;
  onKey: () => void;
  onDelete: () => void;
  onEdit: () => void;
}) {
  const { provider } = props;
  const hasKey = Boolean(provider.api_key);
  const color = brandColor(provider.id);
  const classes = ["provider-card", props.active ? "active" : "", hasKey ? "" : "dimmed", color ? "known" : ""];
  return (
    <div
      className={classes.filter(Boolean).join(" ")}
      style={color ? ({ "--brand": color } as CSSProperties) : undefined}
      data-testid={`provider-card-${provider.id}`}
    >
      <div className="provider-card-head">
        <ProviderLogo provider={provider} />
        <div className="provider-card-text">
          <div className="provider-card-name">{provider.name}</div>
          <div className="provider-card-url mono">{provider.base_url}</div>
        </div>
      </div>
      <div className={hasKey ? "provider-key ok" : "provider-key missing"}>{hasKey ? "✓ 已配置" : "✗ 未配置"}</div>
      <div className="provider-card-actions">
        {props.active ? (
          <span className="provider-badge" data-testid="provider-active-badge">
            使用中
          </span>
        ) : (
          <button className="button small soft" data-testid="provider-switch" disabled={props.anySwitching} onClick={props.onSwitch}>
            {props.switching ? "切换中..." : "切换"}
          </button>
        )}
        <button className="icon-button" title="配置 API Key" data-testid="provider-key" onClick={props.onKey}>
          🔑
        </button>
        {provider.category === user_category ? (
          <button className="icon-button" title="修改地址" data-testid="provider-edit" onClick={props.onEdit}>
            ✏️
          </button>
        ) : null}
        {provider.category !== "domestic" ? (
          <button className="icon-button" title="删除" data-testid="provider-delete" onClick={props.onDelete}>
            🗑
          </button>
        ) : null}
      </div>
    </div>
  );
}
