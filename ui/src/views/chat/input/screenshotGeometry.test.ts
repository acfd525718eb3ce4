import { describe, expect, test } from "vitest";
import { closedPath, moved, resized, toImagePixels, toolbarPlace, windowRect, withPoint, type Handle, type Rect } from "./screenshotGeometry";

const image = { width: 400, height: 300 };
const box: Rect = { x: 100, y: 100, width: 100, height: 50 };

describe("screenshot selection", () => {
  test.each<[string, Handle, { x: number; y: number }, Rect]>([
    ["a corner follows the pointer", "se", { x: 250, y: 180 }, { x: 100, y: 100, width: 150, height: 80 }],
    ["an edge moves only its own side", "n", { x: 0, y: 60 }, { x: 100, y: 60, width: 100, height: 90 }],
    ["crossing the opposite side stops 10 px short", "w", { x: 390, y: 0 }, { x: 190, y: 100, width: 10, height: 50 }],
    ["crossing from below stops 10 px short", "s", { x: 0, y: 0 }, { x: 100, y: 100, width: 100, height: 10 }],
    ["a corner stays inside the image", "ne", { x: 999, y: -50 }, { x: 100, y: 0, width: 300, height: 150 }],
  ])("resize: %s", (_, handle, pointer, expected) => {
    expect(resized(box, handle, pointer, image)).toEqual(expected);
  });

  test("a moved selection keeps its size and stays inside the image", () => {
    expect(moved(box, 30, -20, image)).toEqual({ ...box, x: 130, y: 80 });
    expect(moved(box, 1000, 1000, image)).toEqual({ ...box, x: 300, y: 250 });
    expect(moved(box, -1000, -1000, image)).toEqual({ ...box, x: 0, y: 0 });
  });

  test("a free path keeps points more than 3 px apart and closes once it has three", () => {
    let path = [{ x: 0, y: 0 }];
    for (const p of [{ x: 2, y: 2 }, { x: 10, y: 0 }, { x: 11, y: 1 }, { x: 10, y: 10 }]) path = withPoint(path, p);
    expect(path).toEqual([{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 10, y: 10 }]);
    expect(closedPath(path)).toEqual([...path, { x: 0, y: 0 }]);
    expect(closedPath(path.slice(0, 2))).toHaveLength(2);
  });

  test("a window's screen rectangle is scaled to the shown image and cut to it", () => {
    const win = { hwnd: "0x1", title: "t", left: 200, top: 100, right: 1000, bottom: 900 };
    expect(windowRect(win, { width: 400, height: 300 }, { width: 800, height: 600 })).toEqual({ x: 100, y: 50, width: 300, height: 250 });
    expect(windowRect({ ...win, left: 900, right: 1000 }, { width: 400, height: 300 }, { width: 800, height: 600 })).toBeNull();
  });

  test("the cut in image pixels scales each axis and is at least 1 × 1", () => {
    expect(toImagePixels({ x: 10, y: 10, width: 0.2, height: 50 }, { width: 400, height: 300 }, { width: 800, height: 900 })).toEqual({ x: 20, y: 30, width: 1, height: 150 });
  });
});

describe("screenshot toolbar", () => {
  const bar = { width: 200, height: 30 };
  const view = { width: 1000, height: 600 };
  test.each<[string, Rect | null, { x: number; y: number }]>([
    ["below the selection, right-aligned", { x: 300, y: 100, width: 300, height: 100 }, { x: 400, y: 210 }],
    ["above it when there is no room below", { x: 300, y: 450, width: 300, height: 140 }, { x: 400, y: 410 }],
    ["kept inside the window on the left", { x: 0, y: 100, width: 50, height: 50 }, { x: 0, y: 160 }],
    ["inside the window when the selection fills it", { x: 0, y: 0, width: 1000, height: 600 }, { x: 800, y: 0 }],
    ["centred at the bottom without a selection", null, { x: 400, y: 550 }],
  ])("%s", (_, selection, expected) => {
    expect(toolbarPlace(selection, bar, view)).toEqual(expected);
  });
});
