// An npm registry that fails the way a network does, for tests of what an installation leaves:
// it serves one package, whose tarball it breaks off after the first entry (package.json).
//
//   node tests/peers/broken_registry.mjs MODE PACKAGE
//     MODE cut    the connection is cut after the first entry: npm fails at once
//     MODE stall  the rest never comes: npm has written package.json and waits (for a test that
//                 kills it there)
//     MODE script the tarball is whole, and the package's install script fails as a browser
//                 download that is blocked does (it prints a line, then an error, and exits 1)
//   prints "listening http://127.0.0.1:PORT/" on its first line, then serves until its standard
//   input closes or it is signalled. Each request is written to standard error as "METHOD URL".
import crypto from "node:crypto";
import http from "node:http";
import zlib from "node:zlib";

const [mode, name] = process.argv.slice(2);
if (!["cut", "stall", "script"].includes(mode) || !name) {
  console.error("usage: broken_registry.mjs cut|stall|script PACKAGE");
  process.exit(2);
}

// One ustar entry: a 512-byte header, the body padded to 512 bytes.
function tarEntry(path, body) {
  const header = Buffer.alloc(512);
  header.write(path, 0);
  header.write("0000644\0", 100);
  header.write("0000000\0", 108);
  header.write("0000000\0", 116);
  header.write(body.length.toString(8).padStart(11, "0") + "\0", 124);
  header.write("00000000000\0", 136);
  header.write("        ", 148);
  header.write("0", 156);
  header.write("ustar\0", 257);
  header.write("00", 263);
  let sum = 0;
  for (const byte of header) sum += byte;
  header.write(sum.toString(8).padStart(6, "0") + "\0 ", 148);
  const padded = Buffer.alloc(Math.ceil(body.length / 512) * 512);
  body.copy(padded);
  return Buffer.concat([header, padded]);
}

const manifest = { name, version: "1.0.0", bin: { server: "cli.js" } };
if (mode === "script") manifest.scripts = { install: "node install.js" };
const installScript = 'console.log("Downloading the browser...");\n' +
  'console.error("Error: Failed to download the browser: connect ECONNREFUSED 127.0.0.1:9");\nprocess.exit(1);\n';
const first = tarEntry("package/package.json", Buffer.from(JSON.stringify(manifest)));
const rest = Buffer.concat([
  tarEntry("package/cli.js", mode === "script" ? Buffer.from("console.log('server');\n") : crypto.randomBytes(256 * 1024)),
  ...(mode === "script" ? [tarEntry("package/install.js", Buffer.from(installScript))] : []),
  Buffer.alloc(1024)]);

// The gzip stream flushed after the first entry, so what is sent of it unpacks on its own.
const gzip = zlib.createGzip();
const pieces = [];
gzip.on("data", (piece) => pieces.push(piece));
gzip.write(first);
await new Promise((resolve) => gzip.flush(zlib.constants.Z_FULL_FLUSH, resolve));
const head = Buffer.concat(pieces);
await new Promise((resolve) => gzip.end(rest, resolve));
await new Promise((resolve) => (gzip.readableEnded ? resolve() : gzip.on("end", resolve)));
const whole = Buffer.concat(pieces);

const server = http.createServer((request, response) => {
  console.error(request.method, request.url);
  const base = `http://127.0.0.1:${server.address().port}`;
  if (request.url.endsWith(".tgz")) {
    response.writeHead(200, { "content-type": "application/octet-stream", "content-length": whole.length });
    if (mode === "script") return response.end(whole);
    response.write(head);
    if (mode === "cut") setTimeout(() => response.socket.destroy(), 50);
    return;
  }
  if (decodeURIComponent(request.url.slice(1)) !== name) {
    response.writeHead(404, { "content-type": "application/json" });
    response.end(JSON.stringify({ error: "not found" }));
    return;
  }
  const integrity = "sha512-" + crypto.createHash("sha512").update(whole).digest("base64");
  const shasum = crypto.createHash("sha1").update(whole).digest("hex");
  const version = { ...manifest, dist: { tarball: `${base}/${name}/-/package-1.0.0.tgz`, integrity, shasum } };
  response.writeHead(200, { "content-type": "application/json" });
  response.end(JSON.stringify({ name, "dist-tags": { latest: "1.0.0" }, versions: { "1.0.0": version } }));
});
server.listen(0, "127.0.0.1", () => process.stdout.write(`listening http://127.0.0.1:${server.address().port}/\n`));
const stop = () => process.exit(0);
process.stdin.on("end", stop);
process.stdin.on("error", stop);
process.stdin.resume();
process.on("SIGTERM", stop);
