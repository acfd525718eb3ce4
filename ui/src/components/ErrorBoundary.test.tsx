import { afterEach, expect, test, vi } from "vitest";
import { ErrorBoundary } from "./ErrorBoundary";
import { byTestId, mount, unmountAll } from "../testing/fakeBackend";

afterEach(unmountAll);

function Broken({ message }: { message: string }): never {
  throw new Error(message);
}

test.each([
  { message: "chat exploded", shown: "chat exploded" },
  { message: "", shown: "未知错误" },
])("a failing child shows $shown instead of a blank page", async ({ message, shown }) => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  await mount(
    <div data-testid="area">
      <ErrorBoundary>
        <Broken message={message} />
      </ErrorBoundary>
    </div>,
  );
  const area = byTestId("area")!;
  expect(area.querySelector("h3")?.textContent).toBe("组件渲染出错");
  expect(area.querySelector("p")?.textContent).toBe(shown);
  expect(area.querySelector("summary")?.textContent).toBe("错误堆栈");
  expect(area.querySelector("button")?.textContent).toBe("重新加载");
});
