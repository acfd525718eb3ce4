// A loopback stand-in model provider for the real coding tools, run as its own process inside the
// tools' network namespace: `node tool_provider.mjs PORT LOG`. It answers the four wire formats
// the tools speak with one short streamed reply ("hi"): Anthropic messages, OpenAI responses,
// OpenAI chat completions and Gemini generateContent. Every request is appended to LOG as one JSON
// line {method, path, headers, body} (the body's first 256 KiB, as text); "listening" on standard
// output says it is ready. With STAND_IN_REFUSE set it refuses every request as a provider refuses
// a wrong key: 401 with an OpenAI-style error body.
import { appendFileSync } from "node:fs";
import { createServer } from "node:http";

const [port, log] = [Number(process.argv[2]), process.argv[3]];
const answer = "hi";

const sse = (events) => events.map(([name, data]) => (name ? `event: ${name}\n` : "") + `data: ${JSON.stringify(data)}\n\n`).join("");

function anthropic(body) {
  const message = { id: "msg_1", type: "message", role: "assistant", model: body.model ?? "m", content: [],
                    stop_reason: null, stop_sequence: null, usage: { input_tokens: 1, output_tokens: 0 } };
  if (!body.stream)
    return { type: "application/json",
             text: JSON.stringify({ ...message, content: [{ type: "text", text: answer }], stop_reason: "end_turn",
                                    usage: { input_tokens: 1, output_tokens: 1 } }) };
  return { type: "text/event-stream", text: sse([
    ["message_start", { type: "message_start", message }],
    ["content_block_start", { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } }],
    ["content_block_delta", { type: "content_block_delta", index: 0, delta: { type: "text_delta", text: answer } }],
    ["content_block_stop", { type: "content_block_stop", index: 0 }],
    ["message_delta", { type: "message_delta", delta: { stop_reason: "end_turn", stop_sequence: null }, usage: { output_tokens: 1 } }],
    ["message_stop", { type: "message_stop" }],
  ]) };
}

function responses(body) {
  const item = { id: "msg_1", type: "message", role: "assistant", status: "completed",
                 content: [{ type: "output_text", text: answer, annotations: [] }] };
  const response = (status, output) => ({ id: "resp_1", object: "response", created_at: 0, status, model: body.model ?? "m", output,
                                          usage: { input_tokens: 1, output_tokens: 1, total_tokens: 2 } });
  return { type: "text/event-stream", text: sse([
    ["response.created", { type: "response.created", response: response("in_progress", []) }],
    ["response.output_item.added", { type: "response.output_item.added", output_index: 0, item: { ...item, status: "in_progress", content: [] } }],
    ["response.output_text.delta", { type: "response.output_text.delta", item_id: "msg_1", output_index: 0, content_index: 0, delta: answer }],
    ["response.output_item.done", { type: "response.output_item.done", output_index: 0, item }],
    ["response.completed", { type: "response.completed", response: response("completed", [item]) }],
  ]) };
}

function chat(body) {
  const chunk = (delta, finish) => ({ id: "c1", object: "chat.completion.chunk", created: 0, model: body.model ?? "m",
                                      choices: [{ index: 0, delta, finish_reason: finish }] });
  if (!body.stream)
    return { type: "application/json",
             text: JSON.stringify({ id: "c1", object: "chat.completion", created: 0, model: body.model ?? "m",
                                    choices: [{ index: 0, message: { role: "assistant", content: answer }, finish_reason: "stop" }],
                                    usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 } }) };
  return { type: "text/event-stream",
           text: sse([[null, chunk({ role: "assistant", content: answer }, null)], [null, chunk({}, "stop")]]) + "data: [DONE]\n\n" };
}

function gemini(streamed) {
  const reply = { candidates: [{ content: { role: "model", parts: [{ text: answer }] }, finishReason: "STOP", index: 0 }],
                  usageMetadata: { promptTokenCount: 1, candidatesTokenCount: 1, totalTokenCount: 2 } };
  return streamed ? { type: "text/event-stream", text: sse([[null, reply]]) } : { type: "application/json", text: JSON.stringify(reply) };
}

function reply(path, body) {
  const bare = path.split("?")[0];
  if (bare.endsWith("/messages")) return anthropic(body);
  if (bare.endsWith("/responses")) return responses(body);
  if (bare.endsWith("/chat/completions")) return chat(body);
  if (bare.endsWith(":streamGenerateContent")) return gemini(true);
  if (bare.endsWith(":generateContent")) return gemini(false);
  if (bare.endsWith(":countTokens")) return { type: "application/json", text: JSON.stringify({ totalTokens: 1 }) };
  return null;
}

const server = createServer((request, response) => {
  let text = "";
  request.on("data", (chunk) => (text += chunk));
  request.on("end", () => {
    appendFileSync(log, JSON.stringify({ method: request.method, path: request.url, headers: request.headers,
                                         body: text.slice(0, 256 * 1024) }) + "\n");
    let body = {};
    try {
      body = text ? JSON.parse(text) : {};
    } catch {}
    if (process.env.STAND_IN_REFUSE)
      return response.writeHead(401, { "Content-Type": "application/json" })
        .end('{"error":{"message":"Incorrect API key provided: sk-e2e","type":"invalid_request_error","code":"invalid_api_key"}}');
    const found = request.method === "POST" ? reply(request.url, body) : null;
    if (!found) return response.writeHead(404, { "Content-Type": "application/json" }).end('{"error":{"message":"not here"}}');
    response.writeHead(200, { "Content-Type": found.type }).end(found.text);
  });
});
server.listen(port, "127.0.0.1", () => console.log("listening"));
