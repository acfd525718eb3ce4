// A local npm registry (verdaccio from the root devDependencies) for tests that install, upgrade or
// publish real npm packages without leaving the machine. It listens on 127.0.0.1 on a port the
// system picks, keeps its packages in a storage folder of the caller's, has no uplink (an unknown
// name is a 404, never a trip to the public registry) and lets anyone publish.
//
//   As a program:  node tests/peers/local_registry.mjs STORAGE_DIR
//                  prints "listening http://127.0.0.1:PORT/" on its first line, then serves until
//                  its standard input closes or it is signalled (so a dead parent ends it too).
//   As a module:   const registry = await startLocalRegistry(storageDir);
//                  registry.url ... await registry.close();
import { createRequire } from "node:module";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const require = createRequire(import.meta.url);

function writeConfig(storageDir) {
  mkdirSync(join(storageDir, "storage"), { recursive: true });
  const config = join(storageDir, "config.yaml");
  writeFileSync(
    config,
    [
      `storage: ${JSON.stringify(join(storageDir, "storage"))}`,
      "auth:",
      "  htpasswd:",
      `    file: ${JSON.stringify(join(storageDir, "htpasswd"))}`,
      "    max_users: -1",
      "uplinks: {}",
      "packages:",
      "  '**':",
      "    access: $all",
      "    publish: $all",
      "    unpublish: $all",
      "web:",
      "  enable: false",
      "log: { type: stdout, format: pretty, level: error }",
      "",
    ].join("\n"),
  );
  return config;
}

// Starts the registry; resolves once it accepts connections.
export async function startLocalRegistry(storageDir) {
  // verdaccio warns about root and the Node version on stderr through process warnings.
  process.removeAllListeners("warning");
  const { runServer } = require("verdaccio");
  const server = await runServer(writeConfig(storageDir));
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const storageDir = process.argv[2];
  if (!storageDir) {
    console.error("usage: local_registry.mjs STORAGE_DIR");
    process.exit(2);
  }
  const registry = await startLocalRegistry(storageDir);
  process.stdout.write(`listening ${registry.url}\n`);
  const stop = () => process.exit(0);
  process.stdin.on("end", stop);
  process.stdin.on("error", stop);
  process.stdin.resume();
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}
