import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { byTestId, click, FakeBackend, mount, settle, unmountAll } from "../../testing/fakeBackend";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
const { InstallLinkDialog } = await import("./InstallLinkDialog");
const { LocaleProvider } = await import("../../i18n/locale");
const { store } = await import("../../store");

const question = () => byTestId("install-link-question")?.textContent;
const toast = () => store.get().toast.text;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  localStorage.clear();
  store.reset();
  backend.calls = [];
  backend.answers = {
    get_install_link_requests: [],
    accept_install_link: ({ slug }: Record<string, unknown>) => `已安装: ${String(slug)}`,
    cancel_install_link: null,
  };
});

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const open = async () => {
  await mount(
    <LocaleProvider>
      <InstallLinkDialog />
    </LocaleProvider>,
  );
  await settle();
};

describe("the install link confirmation", () => {
  test("asks about a request left before the page loaded and installs only when the user agrees", async () => {
    backend.answers.get_install_link_requests = ["pdf-tools"];
    await open();
    expect(question()).toBe("安装技能「pdf-tools」？此链接来自网页，安装会从技能市场下载并运行其安装程序。");
    expect(byTestId("install-link-accept")?.textContent).toBe("安装");
    expect(byTestId("install-link-cancel")?.textContent).toBe("取消");
    expect(backend.names()).not.toContain("accept_install_link");

    await click(byTestId("install-link-accept"));
    await settle();
    expect(backend.argsOf("accept_install_link")).toEqual([{ slug: "pdf-tools" }]);
    expect(byTestId("install-link-dialog")).toBeNull();
    // The outcome is the backend's own toast event; the dialog adds no second one.
    expect(toast()).toBe("正在安装「pdf-tools」...");
  });

  test("takes requests from the event one at a time, folds repeats, and cancels or accepts each", async () => {
    backend.answers.get_install_link_requests = ["alpha"];
    backend.answers.accept_install_link = () => new Error("没有待确认的安装请求: beta");
    await open();
    await act(async () => {
      backend.emit("skill-install-request", { slug: "alpha" });
      backend.emit("skill-install-request", { slug: "beta" });
      backend.emit("skill-install-request", { slug: 3 });
    });
    expect(question()).toContain("「alpha」");

    await click(byTestId("install-link-cancel"));
    expect(backend.argsOf("cancel_install_link")).toEqual([{ slug: "alpha" }]);
    expect(question()).toContain("「beta」");

    await click(byTestId("install-link-accept"));
    await settle();
    expect(toast()).toBe("正在安装「beta」...");
    expect(byTestId("install-link-dialog")).toBeNull();
    expect(backend.names()).not.toContain("install_skill");
  });

  test("Escape cancels the request", async () => {
    backend.answers.get_install_link_requests = ["gamma"];
    await open();
    await act(async () => {
      byTestId("install-link-dialog")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(backend.argsOf("cancel_install_link")).toEqual([{ slug: "gamma" }]);
    expect(byTestId("install-link-dialog")).toBeNull();
  });
});
