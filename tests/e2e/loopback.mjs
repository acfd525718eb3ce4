// Stand-in servers for the end-to-end tests: each listens on 127.0.0.1 port 0.
import { createServer } from "node:http";

// Starts `server` on 127.0.0.1 port 0: {port, origin, close}.
export function listenOnLoopback(server) {
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({ port, origin: `http://127.0.0.1:${port}`, close: () => new Promise((done) => server.close(done)) });
    }),
  );
}

// A port that was free a moment ago and has no listener now: connections to it are refused.
export async function freePort() {
  const { port, close } = await listenOnLoopback(createServer());
  await close();
  return port;
}

// One streamed chat event carrying `content`, as a model provider sends it.
export const contentEvent = (content) => `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content } }] })}\n\n`;
