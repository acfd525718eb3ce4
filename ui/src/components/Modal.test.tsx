import { act, useState } from "react";
import { afterEach, expect, test, vi } from "vitest";
import { Modal } from "./Modal";
import { byTestId, click, mount, unmountAll } from "../testing/fakeBackend";

afterEach(unmountAll);

const escape = (target: EventTarget) =>
  act(async () => void target.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));

// A list whose pressed entry goes away, as the download dialog's "other tools" do.
function Switcher() {
  const [shown, setShown] = useState("a");
  return (
    <>
      {["a", "b"].filter((name) => name !== shown).map((name) => (
        <button key={name} data-testid={`switch-${name}`} onClick={() => setShown(name)}>
          {name}
        </button>
      ))}
    </>
  );
}

test("Escape closes the topmost dialog after a press took the focused control away", async () => {
  const below = vi.fn();
  const above = vi.fn();
  await mount(
    <>
      <Modal onDismiss={below} testId="below">
        <p>below</p>
      </Modal>
      <Modal onDismiss={above} testId="above">
        <Switcher />
      </Modal>
    </>,
  );
  const pressed = byTestId("switch-b")!;
  pressed.focus();
  await click(pressed);
  expect(pressed.isConnected).toBe(false);
  expect(document.activeElement).toBe(document.body);
  await escape(document.body);
  expect(above).toHaveBeenCalledTimes(1);
  expect(below).not.toHaveBeenCalled();
});

test("Escape inside a dialog closes it once, and a field that took Escape first keeps it open", async () => {
  const dismiss = vi.fn();
  await mount(
    <Modal onDismiss={dismiss} testId="only">
      <input data-testid="field" onKeyDown={(event) => event.key === "Escape" && event.preventDefault()} />
      <button data-testid="plain">ok</button>
    </Modal>,
  );
  byTestId("plain")!.focus();
  await escape(byTestId("plain")!);
  expect(dismiss).toHaveBeenCalledTimes(1);
  byTestId("field")!.focus();
  await escape(byTestId("field")!);
  expect(dismiss).toHaveBeenCalledTimes(1);
});
