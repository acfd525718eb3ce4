import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { allByTestId, byTestId, click, FakeBackend, mount, unmountAll } from "../../testing/fakeBackend";

const backend = new FakeBackend();
vi.mock("../../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../../ipc/invoke")>()),
  invoke: (name: string, args?: Record<string, unknown>) => backend.invoke(name, args),
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => backend.listen(name, handler),
}));
const { McpDialog } = await import("./McpDialog");

const server = (id: string) => ({
  id,
  name: `服务器 ${id}`,
  transport: "stdio",
  command: "npx",
  args: "[]",
  url: null,
  env: null,
  headers: null,
  enabled: true,
  pid: null,
  running: false,
  created_at: "",
  updated_at: "",
});

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  backend.answers = {
    get_mcp_servers: Array.from({ length: 11 }, (_, i) => server(`s${i}`)),
    get_mcp_tools: { count: 0 },
    get_discovered_mcp_tools: { servers: {} },
    get_setting: null,
  };
});

afterEach(async () => {
  await unmountAll();
  vi.restoreAllMocks();
});

// The form opens below a long list of servers: its first field must take the focus, which brings
// it into view; otherwise the buttons seem to do nothing.
test("adding or editing a server moves the focus into the form each time it opens", async () => {
  await mount(<McpDialog onClose={() => {}} />);
  await click(byTestId("mcp-add"));
  expect(document.activeElement).toBe(byTestId("mcp-form-name"));

  await click(allByTestId("mcp-edit")[3]);
  const name = byTestId("mcp-form-name") as HTMLInputElement;
  expect(document.activeElement).toBe(name);
  expect(name.value).toBe("服务器 s3");
});
