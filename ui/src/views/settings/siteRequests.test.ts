import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { FakeBackend } from "../../testing/fakeBackend";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
}));
const { login, register } = await import("./siteRequests");

let posted: string[] = [];

beforeEach(() => {
  posted = [];
  vi.spyOn(console, "error").mockImplementation(() => {});
  backend.answers = { get_site_base_url: "http://127.0.0.1:9" };
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

test("login and registration go to the backend's site address; the site's own refusal is shown", async () => {
  vi.stubGlobal("fetch", async (address: string) => {
    posted.push(address);
    return new Response(JSON.stringify({ success: false, error: "密码错误" }), { status: 403 });
  });
  await expect(login("alice", "wrong")).rejects.toThrow("密码错误");
  await expect(register("alice", "a@example.com", "pw")).rejects.toThrow("密码错误");
  expect(posted).toEqual(["http://127.0.0.1:9/orvane-login.php", "http://127.0.0.1:9/orvane-register.php"]);
});

test("a site that cannot be reached reads in Chinese, not in the browser's words", async () => {
  vi.stubGlobal("fetch", async () => {
    throw new TypeError("Failed to fetch");
  });
  await expect(login("alice", "pw")).rejects.toThrow("网络错误，请检查连接");
  await expect(register("alice", "a@example.com", "pw")).rejects.toThrow("网络错误，请检查连接");
});
