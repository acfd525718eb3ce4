// A masked key input with its own show/hide toggle; it starts hidden whenever it mounts. The
// context menu is off so a key is not copied out by accident.
import { useState } from "react";
import { useT } from "../../i18n/locale";
import { Icon } from "../../components/Icon";

export function KeyInput(props: {
  value: string;
  onChange: (value: string) => void;
  onEnter?: () => void;
  placeholder: string;
  testId: string;
  autoFocus?: boolean;
}) {
  const t = useT();
  const [visible, setVisible] = useState(false);
  return (
    <div className="key-input">
      <input
        type={visible ? "text" : "password"}
        value={props.value}
        placeholder={props.placeholder}
        autoComplete="off"
        spellCheck={false}
        autoFocus={props.autoFocus}
        data-testid={props.testId}
        onChange={(event) => props.onChange(event.target.value)}
        onContextMenu={(event) => event.preventDefault()}
        onKeyDown={(event) => {
          if (event.key === "Enter" && props.onEnter) {
            event.preventDefault();
            props.onEnter();
          }
        }}
      />
      <button
        type="button"
        className="icon-button"
        title={visible ? t("apikey.hide") : t("apikey.show")}
        data-testid={`${props.testId}-toggle`}
        onClick={() => setVisible(!visible)}
      >
        <Icon name={visible ? "eyeOff" : "eye"} size={16} />
      </button>
    </div>
  );
}
