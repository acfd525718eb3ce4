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

const press = (key: string, shiftKey = false) =>
  act(async () => {
    (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true }));
  });

// A page with a button behind the dialog, and the dialog that button opens: a field that focuses
// itself, a disabled button Tab passes over, and two buttons.
function Page() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button data-testid="behind">behind</button>
      <button data-testid="opener" onClick={() => setOpen(true)}>
        open
      </button>
      {open ? (
        <Modal onDismiss={() => setOpen(false)} testId="dialog">
          <input data-testid="first" autoFocus />
          <button disabled>off</button>
          <button data-testid="middle">middle</button>
          <button data-testid="last" onClick={() => setOpen(false)}>
            last
          </button>
        </Modal>
      ) : null}
    </>
  );
}

test("Tab and Shift+Tab go round the dialog's controls and never reach the page behind", async () => {
  await mount(<Page />);
  byTestId("opener")!.focus();
  await click(byTestId("opener"));
  expect(document.activeElement).toBe(byTestId("first"));
  const walk: (string | null)[] = [];
  for (let i = 0; i < 4; i++) {
    await press("Tab");
    walk.push(document.activeElement?.getAttribute("data-testid") ?? null);
  }
  expect(walk).toEqual(["middle", "last", "first", "middle"]);
  byTestId("first")!.focus();
  await press("Tab", true);
  expect(document.activeElement).toBe(byTestId("last"));
  // Focus that got behind the dialog (a click on the page, a removed control) comes back on Tab.
  byTestId("behind")!.focus();
  await press("Tab");
  expect(document.activeElement).toBe(byTestId("first"));
});

test("Escape closes the dialog from wherever the focus is, and the focus goes back to the opener", async () => {
  await mount(<Page />);
  for (const from of ["first", "behind"]) {
    byTestId("opener")!.focus();
    await click(byTestId("opener"));
    byTestId(from)!.focus();
    await press("Escape");
    expect(byTestId("dialog")).toBeNull();
    expect(document.activeElement).toBe(byTestId("opener"));
  }
  // Closed by its own button, too.
  byTestId("opener")!.focus();
  await click(byTestId("opener"));
  await click(byTestId("last"));
  expect(document.activeElement).toBe(byTestId("opener"));
});
