// The model picker of one provider: a closed box with the chosen model, an option list that a
// press anywhere outside closes and the arrow keys walk, and "刷新", which fetches the provider's list.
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

  const list = useRef<HTMLUListElement | null>(null);
  const focusOnOpen = useRef(false);  // the list was opened from the keyboard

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
        <button
          type="button"
          className="model-picker-box"
          data-testid="model-picker-box"
          aria-haspopup="listbox"
          aria-expanded={open}
          onClick={() => setOpen(!open)}
          onKeyDown={(event) => {
            if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
            event.preventDefault();
            if (open) focusOption(list.current, event.key === "ArrowDown" ? "first" : "last");
            else {
              focusOnOpen.current = true;
              setOpen(true);
            }
          }}
        >
          <span>{chosen ? selectedText(chosen) : "-- 选择模型 --"}</span>
          <span className="model-picker-caret">▾</span>
        </button>
        {/* aria-disabled, not disabled: a disabled button drops the focus to the page body. */}
        <button
          type="button"
          className="button small ghost"
          data-testid="model-refresh"
          aria-disabled={props.refreshing}
          onClick={() => {
            if (!props.refreshing) props.onRefresh();
          }}
        >
          {props.refreshing ? "加载中" : t("common.refresh")}
        </button>
      </div>
      {open ? (
        <ul
          className="model-picker-list"
          role="listbox"
          data-testid="model-options"
          ref={(node) => {
            list.current = node;
            if (node && focusOnOpen.current) {
              focusOnOpen.current = false;
              focusOption(node, "selected");
            }
          }}
          onKeyDown={(event) => {
            const moves: Record<string, "next" | "previous" | "first" | "last"> = {
              ArrowDown: "next",
              ArrowUp: "previous",
              Home: "first",
              End: "last",
            };
            const move = moves[event.key];
            if (!move) return;
            event.preventDefault();
            focusOption(list.current, move);
          }}
        >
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

// Moves the focus among the list's options, as a listbox answers the arrow keys.
function focusOption(list: HTMLUListElement | null, where: "next" | "previous" | "first" | "last" | "selected") {
  const options = Array.from(list?.querySelectorAll<HTMLElement>('[role="option"]') ?? []);
  if (!options.length) return;
  const at = options.indexOf(document.activeElement as HTMLElement);
  const selected = options.findIndex((option) => option.getAttribute("aria-selected") === "true");
  const index =
    where === "first" ? 0
    : where === "last" ? options.length - 1
    : where === "selected" ? Math.max(selected, 0)
    : at < 0 ? (where === "next" ? 0 : options.length - 1)
    : where === "next" ? Math.min(at + 1, options.length - 1)
    : Math.max(at - 1, 0);
  options[index].focus();
}
