// The model picker of one provider: a closed box with the chosen model, an option list that a
// press anywhere outside closes, and "刷新", which fetches the provider's list.
import { useRef, useState } from "react";
import { useT } from "../../i18n/locale";
import { usePressOutside } from "../../hooks/usePressOutside";
import { looksLikeApiKey, modelOptions, optionText, selectedText, type ModelEntry } from "./models";

export function ModelPicker(props: {
  providerId: string;
  fetched: ModelEntry[] | undefined;
  model: string;
  refreshing: boolean;
  onChoose: (modelId: string) => void;
  onRefresh: () => void;
}) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const options = modelOptions(props.fetched, props.providerId, props.model);
  const model = props.model.trim();
  const chosen = options.find((entry) => entry.id === model) ?? (model && !looksLikeApiKey(model) ? { id: model } : null);

  usePressOutside(box, open, () => setOpen(false));

  return (
    <div
      className="model-picker"
      ref={box}
      onKeyDown={(event) => {
        // Escape closes the open list first; the dialog closes on the next one.
        if (event.key === "Escape" && open) {
          event.preventDefault();
          setOpen(false);
        }
      }}
    >
      <div className="model-picker-row">
        <button type="button" className="model-picker-box" data-testid="model-picker-box" onClick={() => setOpen(!open)}>
          <span>{chosen ? selectedText(chosen) : "-- 选择模型 --"}</span>
          <span className="model-picker-caret">▾</span>
        </button>
        <button
          type="button"
          className="button small ghost"
          data-testid="model-refresh"
          disabled={props.refreshing}
          onClick={props.onRefresh}
        >
          {props.refreshing ? "加载中" : t("common.refresh")}
        </button>
      </div>
      {open ? (
        <ul className="model-picker-list" role="listbox" data-testid="model-options">
          {options.length === 0 ? (
            <li className="muted small model-picker-empty">暂无模型，请先点「刷新」</li>
          ) : (
            options.map((entry) => (
              <li
                key={entry.id}
                role="option"
                aria-selected={entry.id === model}
                className={entry.id === model ? "selected" : undefined}
                data-testid="model-option"
                data-model={entry.id}
                tabIndex={0}
                onClick={() => {
                  props.onChoose(entry.id);
                  setOpen(false);
                }}
                onKeyDown={(event) => {
                  if (event.key !== "Enter" && event.key !== " ") return;
                  event.preventDefault();
                  props.onChoose(entry.id);
                  setOpen(false);
                }}
              >
                {optionText(entry)}
              </li>
            ))
          )}
        </ul>
      ) : null}
    </div>
  );
}
