"""A loopback stand-in model provider for scripts in Python (the window bench): every POST to
/v1/chat/completions is answered with ANSWER as server-sent events, one piece every 50 ms; anything
else gets a 404. start_provider() serves on 127.0.0.1 at a free port on a thread of its own;
server.server_address[1] is the port, server.shutdown() stops it."""
import http.server
import json
import threading
import time

ANSWER = ["你好", "，我是", "测试", "助手"]


class ChatProvider(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path != "/v1/chat/completions":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.end_headers()
        for piece in ANSWER:
            event = {"choices": [{"index": 0, "delta": {"content": piece}}]}
            self.wfile.write(f"data: {json.dumps(event)}\n\n".encode())
            self.wfile.flush()
            time.sleep(0.05)
        self.wfile.write(b"data: [DONE]\n\n")
        self.close_connection = True

    def do_GET(self):
        self.send_error(404)

    def log_message(self, *args):
        pass


def start_provider():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ChatProvider)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server

