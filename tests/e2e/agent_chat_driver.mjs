// Drives the CLI chat of a program started here, for real_tools.test.mjs, which runs this inside the
// tools' network namespace (the program, the tools it starts and the stand-in provider all reach
// one another on its loopback only). AGENT_CHAT_HOME is the test's home ({root, env}) and
// AGENT_CHAT_PLAN a list of {toolId, cwd, messages}: each tool's chat is started in `cwd`, sent the
// messages one after the other (each awaiting its "agent_chat_done"), and stopped. Prints one JSON
// line: for each plan entry {toolId, replies, failure}.
import WebSocket from "ws";
import { connect, startOrvane } from "./orvane_process.mjs";

const home = JSON.parse(process.env.AGENT_CHAT_HOME);
const plan = JSON.parse(process.env.AGENT_CHAT_PLAN);
const orvane = await startOrvane({ home: { ...home, remove() {} } });
const outcome = [];
try {
  const { call } = await connect(orvane);
  const events = [];
  const socket = new WebSocket(`ws://127.0.0.1:${orvane.port}/ipc/events?window=main`, {
    headers: { "X-Orvane-Token": orvane.token, Origin: `http://127.0.0.1:${orvane.port}` },
  });
  await new Promise((resolve, reject) => {
    socket.on("open", resolve);
    socket.on("error", reject);
  });
  socket.on("message", (data) => events.push(...[JSON.parse(String(data))].flat()));
  for (let attempt = 0; attempt < 50 && !events.some((e) => e.event === "agent-chat-ready"); attempt++) {
    await call("plugin:event|emit", { event: "agent-chat-ready", payload: {} });
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const doneOf = (session) => events.filter((e) => e.event === "agent_chat_done" && e.payload.session_id === session);
  for (const { toolId, cwd, messages } of plan) {
    const entry = { toolId, replies: [], failure: null };
    outcome.push(entry);
    try {
      const session = await call("agent_chat_start", { toolId, cwd });
      for (const message of messages) {
        const before = doneOf(session).length;
        await call("agent_chat_send", { sessionId: session, message });
        const deadline = Date.now() + 240000;
        while (doneOf(session).length === before && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
        entry.replies.push(doneOf(session).at(-1)?.payload.full_text ?? null);
      }
      await call("agent_chat_stop", { sessionId: session });
    } catch (error) {
      entry.failure = String(error.message ?? error);
    }
  }
  socket.close();
} finally {
  await orvane.stop();
}
console.log(JSON.stringify(outcome));
process.exit(0);
