import { act } from "react";
import { afterEach, expect, test, vi } from "vitest";
import { HtmlPreviewFrame, preview_frame_url } from "./HtmlPreviewFrame";
import { byTestId, mount, unmountAll } from "../testing/fakeBackend";

afterEach(unmountAll);

const frameOf = () => byTestId("frame") as HTMLIFrameElement;
const load = (frame: HTMLIFrameElement) => act(async () => void frame.dispatchEvent(new Event("load")));

test("the HTML goes to a sandboxed frame of the preview route once it loads, once; a new text gets a new frame", async () => {
  const { root } = await mount(<HtmlPreviewFrame html="<p>one</p>" className="f" title="HTML" testId="frame" />);
  const first = frameOf();
  expect(first.getAttribute("sandbox")).toBe("allow-scripts");
  expect(first.getAttribute("src")).toBe(preview_frame_url);
  const post = vi.spyOn(first.contentWindow!, "postMessage");
  await load(first);
  await load(first); // the written document's own load
  expect(post.mock.calls).toEqual([[{ type: "orvane-preview", html: "<p>one</p>" }, "*"]]);

  await act(async () => root.render(<HtmlPreviewFrame html="<p>two</p>" className="f" title="HTML" testId="frame" />));
  expect(frameOf()).not.toBe(first);
  const next = vi.spyOn(frameOf().contentWindow!, "postMessage");
  await load(frameOf());
  expect(next.mock.calls).toEqual([[{ type: "orvane-preview", html: "<p>two</p>" }, "*"]]);
});
