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

// A stand-in model provider: each request to /v1/chat/completions is answered by
// `answer(body, request, response)` with its JSON body parsed; a path in `routes` gets that value as
// JSON; anything else a 404. {port, origin, close}.
export function startChatProvider(answer, routes = {}) {
  const server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      if (Object.hasOwn(routes, request.url)) {
        response.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(routes[request.url]));
        return;
      }
      if (request.url !== "/v1/chat/completions") {
        response.writeHead(404).end();
        return;
      }
      answer(JSON.parse(body), request, response);
    });
  });
  return listenOnLoopback(server);
}

// One streamed chat event carrying `content`, as a model provider sends it.
export const contentEvent = (content) => `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content } }] })}\n\n`;
