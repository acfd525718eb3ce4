import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, test, vi } from "vitest";
import { CommandError } from "./ipc/invoke";

const invoke = vi.fn();
vi.mock("./ipc/invoke", async (original) => ({
  ...(await original<typeof import("./ipc/invoke")>()),
  invoke: (...args: unknown[]) => invoke(...args),
}));
const { App } = await import("./App");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  document.body.innerHTML = "";
  invoke.mockReset();
});

async function render() {
  const host = document.body.appendChild(document.createElement("div"));
  await act(async () => createRoot(host).render(<App />));
  return host.querySelector('[data-testid="app-version"]')!;
}

test("shows the version the backend answers", async () => {
  invoke.mockResolvedValue("0.2.1");
  expect((await render()).textContent).toBe("0.2.1");
  expect(invoke).toHaveBeenCalledWith("get_app_version");
});

test("shows the backend's error text as it comes", async () => {
  invoke.mockRejectedValue(new CommandError("未实现: get_app_version"));
  expect((await render()).textContent).toBe("未实现: get_app_version");
});
