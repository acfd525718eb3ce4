// Takes the conversation to its newest message and keeps it there while the reader stays:
// messages lay out after they are first placed (fonts, code blocks, images), and an answer grows as
// it streams, so every later change of the conversation's height takes it back to the end. A reader
// who scrolls up keeps that place through every change of the same conversation; the list goes back
// to its end only when another conversation opens, when the user sends, or when the reader scrolls
// back to the end.
import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";

// How near the end still counts as at the end, in CSS pixels.
const end_slack_px = 32;

// How long after the reader's wheel, touch, key or press a scroll counts as theirs: a wheel's or a
// key's smooth scroll runs a few hundred milliseconds.
const reader_input_ms = 1000;
const scroll_keys = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);

const distanceToEnd = (list: HTMLElement) => list.scrollHeight - list.scrollTop - list.clientHeight;

// `list` is the scrolling element. `changes` are the values whose change may add or grow content;
// `opened` changes when another conversation is shown; `sent` changes when the user sends (the
// newest message of the user's).
export function useStickToEnd(
  list: RefObject<HTMLElement | null>,
  changes: unknown[],
  opened: unknown,
  sent: unknown,
) {
  const sticking = useRef(true);
  const shown = useRef<unknown>(undefined);
  const lastSent = useRef<unknown>(undefined);
  const lastTop = useRef(0);
  // The end as it was last laid out: content that grows between a scroll and its event (a fast
  // answer's next piece) does not make the reader who went to the end seem short of it.
  const laidOutEnd = useRef(Infinity);
  // The reader's last wheel, touch, key or press on the list, and whether a press (on its scroll
  // bar, say) is held. While the reader is at it the list is not moved for them: a scroll set from
  // here would cut short the reader's own (a key's smooth scroll, a drag of the scroll bar), and its
  // scroll event would then read as the reader staying at the end.
  const readerAt = useRef(-Infinity);
  const pressing = useRef(false);
  const readerBusy = () => pressing.current || performance.now() - readerAt.current < reader_input_ms;
  const catchUp = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // Only the reader's move towards the top lets go: a wheel, a touch, a key or a press on the list
  // (its scroll bar) just before it. A smooth scroll on its way down, the clamp when the content
  // shrinks and the browser's scroll anchoring while an answer re-renders are no reader's doing.
  useEffect(() => {
    const element = list.current;
    if (!element) return;
    // When the reader's input is over and they stayed at the end, what came meanwhile is followed.
    const reading = () => {
      readerAt.current = performance.now();
      clearTimeout(catchUp.current);
      catchUp.current = setTimeout(function follow() {
        if (pressing.current) return;
        if (readerBusy()) catchUp.current = setTimeout(follow, reader_input_ms);
        else if (sticking.current && distanceToEnd(element) > 1) element.scrollTop = element.scrollHeight;
      }, reader_input_ms);
    };
    const onKey = (event: KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable)) return;
      if (scroll_keys.has(event.key)) reading();
    };
    const onPress = () => {
      pressing.current = true;
      reading();
    };
    const onRelease = () => {
      if (!pressing.current) return;
      pressing.current = false;
      reading();
    };
    const onScroll = () => {
      const top = element.scrollTop;
      if (distanceToEnd(element) <= end_slack_px || top >= laidOutEnd.current - end_slack_px) sticking.current = true;
      else if (top < lastTop.current - 1 && readerBusy()) sticking.current = false;
      lastTop.current = top;
      laidOutEnd.current = element.scrollHeight - element.clientHeight;
    };
    element.addEventListener("scroll", onScroll, { passive: true });
    element.addEventListener("wheel", reading, { passive: true });
    element.addEventListener("touchmove", reading, { passive: true });
    element.addEventListener("pointerdown", onPress);
    window.addEventListener("pointerup", onRelease);
    window.addEventListener("pointercancel", onRelease);
    window.addEventListener("keydown", onKey);
    return () => {
      clearTimeout(catchUp.current);
      element.removeEventListener("scroll", onScroll);
      element.removeEventListener("wheel", reading);
      element.removeEventListener("touchmove", reading);
      element.removeEventListener("pointerdown", onPress);
      window.removeEventListener("pointerup", onRelease);
      window.removeEventListener("pointercancel", onRelease);
      window.removeEventListener("keydown", onKey);
    };
  }, [list]);

  // A message that changes its height later (or one added by the list itself) while sticking.
  useEffect(() => {
    const element = list.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const toEnd = () => {
      if (sticking.current && !readerBusy() && distanceToEnd(element) > 1) element.scrollTop = element.scrollHeight;
      laidOutEnd.current = element.scrollHeight - element.clientHeight;
    };
    const sizes = new ResizeObserver(toEnd);
    const watch = (node: Node) => node instanceof Element && sizes.observe(node);
    element.childNodes.forEach(watch);
    sizes.observe(element);
    const children = new MutationObserver((records) => {
      for (const record of records) {
        record.addedNodes.forEach(watch);
        record.removedNodes.forEach((node) => node instanceof Element && sizes.unobserve(node));
      }
      toEnd();
    });
    children.observe(element, { childList: true });
    return () => {
      sizes.disconnect();
      children.disconnect();
    };
  }, [list]);

  useLayoutEffect(() => {
    const element = list.current;
    const first = shown.current !== opened;
    const sending = lastSent.current !== sent;
    shown.current = opened;
    lastSent.current = sent;
    if (first || sending) sticking.current = true;
    // Another conversation or the user's send goes to the end whatever the reader was doing.
    if (!sticking.current || (!first && !sending && readerBusy())) return;
    // At once, not smoothly: an animation of the list's own still running when the reader scrolls
    // would carry on towards the end it was set for.
    if (element) element.scrollTop = element.scrollHeight;
  }, [opened, sent, ...changes]);
}
