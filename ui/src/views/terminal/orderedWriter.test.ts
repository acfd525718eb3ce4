import { expect, test } from "vitest";
import { orderedWriter } from "./orderedWriter";

// A write the test answers by hand, in any order it likes.
function slowWrites() {
  const sent: string[] = [];
  const answers: Array<(failure?: Error) => void> = [];
  const write = (data: string) =>
    new Promise<void>((resolve, reject) => {
      sent.push(data);
      answers.push((failure) => (failure ? reject(failure) : resolve()));
    });
  return { sent, answers, write };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

test("keys typed while a write is in flight follow it, together and in order", async () => {
  const { sent, answers, write } = slowWrites();
  const send = orderedWriter(write);
  const first = send("e");
  await flush();
  for (const key of "cho hi\r") void send(key);
  await flush();
  expect(sent).toEqual(["e"]);
  answers[0]();
  await first;
  await flush();
  expect(sent).toEqual(["e", "cho hi\r"]);
  answers[1]();
  await flush();
  void send("x");
  await flush();
  expect(sent).toEqual(["e", "cho hi\r", "x"]);
});

test("a failed write is its sender's failure and does not stop the next", async () => {
  const { sent, answers, write } = slowWrites();
  const send = orderedWriter(write);
  const failed = send("a");
  expect(send("b")).toBe(failed);
  await flush();
  answers[0](new Error("终端不存在"));
  await expect(failed).rejects.toThrow("终端不存在");
  const next = send("c");
  await flush();
  expect(sent).toEqual(["ab", "c"]);
  answers[1]();
  await expect(next).resolves.toBeUndefined();
});
