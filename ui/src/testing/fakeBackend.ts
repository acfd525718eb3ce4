// A stand-in backend for page tests: answers each command from a table and records the calls.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import type { ReactNode } from "react";
import { CommandError } from "../ipc/invoke";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export class FakeBackend {
  calls: { name: string; args: Record<string, unknown> }[] = [];
  answers: Record<string, Answer> = {};
  listeners = new Map<string, Set<(event: { event: string; payload: unknown }) => void>>();

  invoke = async (name: string, args: Record<string, unknown> = {}) => {
    this.calls.push({ name, args });
    if (!(name in this.answers)) throw new CommandError(`Command ${name} not found`);
    const answer = this.answers[name];
    const value = typeof answer === "function" ? await (answer as (args: Record<string, unknown>) => unknown)(args) : answer;
    if (value instanceof Error) throw new CommandError(value.message);
    return value;
  };

  listen = async (name: string, handler: (event: { event: string; payload: unknown }) => void) => {
    const set = this.listeners.get(name) ?? new Set();
    set.add(handler);
    this.listeners.set(name, set);
    return () => set.delete(handler);
  };

  emit(name: string, payload: unknown) {
    this.listeners.get(name)?.forEach((handler) => handler({ event: name, payload }));
  }

  names = () => this.calls.map((call) => call.name);
  argsOf = (name: string) => this.calls.filter((call) => call.name === name).map((call) => call.args);
}

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const mounted: Root[] = [];

export async function mount(node: ReactNode): Promise<{ host: HTMLElement; root: Root }> {
  const host = document.body.appendChild(document.createElement("div"));
  const root = createRoot(host);
  mounted.push(root);
  await act(async () => root.render(node));
  return { host, root };
}

// Unmounts what the test mounted, so no page of an earlier test follows the store.
export async function unmountAll() {
  await act(async () => mounted.splice(0).forEach((root) => root.unmount()));
  document.body.innerHTML = "";
}

export const byTestId = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
export const allByTestId = (id: string) => [...document.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];

export async function click(element: Element | null) {
  if (!element) throw new Error("nothing to click");
  await act(async () => {
    element.dispatchEvent(new MouseEvent("click", { bubbles: true, button: 0 }));
  });
}

export async function settle(ms = 0) {
  const { vi } = await import("vitest");
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

// Ticks a checkbox the way a user does, so React sees the change.
export async function tick(element: HTMLElement | null) {
  await click(element);
}
