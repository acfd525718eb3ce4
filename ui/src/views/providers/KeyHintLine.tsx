// The format hint under every key input; its kind sets the colour.
import { keyHint } from "./keyRules";

export function KeyHintLine(props: { providerId: string; providerName: string; typed: string }) {
  const hint = keyHint(props.providerId, props.providerName, props.typed);
  return (
    <div className={`key-hint ${hint.kind}`} data-testid="key-hint" data-kind={hint.kind}>
      {hint.text}
    </div>
  );
}
