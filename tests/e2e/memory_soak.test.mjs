// Large passing work leaves no memory behind: round after round of large documents read side by
// side (each on a task thread of its own, each read whole and taken apart), the program's resident
// memory at rest stays where it was after the first rounds instead of growing by what each
// thread once held.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { connect, startOrvane } from "./orvane_process.mjs";

// At least this long and this many rounds; the first rounds are the warm-up.
const soakSeconds = 60;
const fewestRounds = 6;
const warmUpRounds = 2;
const sideBySide = 6;
const mib = 1 << 20;

const residentBytes = (pid) => Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+) kB/)[1]) * 1024;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A Word document whose text is `paragraphs` short paragraphs: some 16 MB of XML inside.
function writeLargeDocument(path, paragraphs) {
  const script = `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
    body = "".join('<w:p><w:r><w:t>paragraph %d of the soak, with some words to read</w:t></w:r></w:p>' % i for i in range(int(sys.argv[2])))
    z.writestr("word/document.xml", '<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>' + body + '</w:body></w:document>')
`;
  execFileSync("python3", ["-c", script, path, String(paragraphs)]);
}

test("resident memory stays flat over rounds of large documents read side by side", { timeout: 300000 }, async () => {
  const orvane = await startOrvane();
  try {
    const { raw } = await connect(orvane);
    const documents = Array.from({ length: sideBySide }, (_, i) => join(orvane.home.root, `large${i}.docx`));
    for (const document of documents) writeLargeDocument(document, 200000);
    await raw("get_app_version");
    const idle = residentBytes(orvane.pid);
    const started = Date.now();
    const resting = [];   // [seconds since start, bytes]
    while (Date.now() - started < soakSeconds * 1000 || resting.length < fewestRounds) {
      const answers = await Promise.all(documents.map((path) => raw("parse_binary_file", { path })));
      for (const answer of answers) assert.equal(answer.ok, true, answer.error);
      await sleep(1000);
      resting.push([(Date.now() - started) / 1000, residentBytes(orvane.pid)]);
    }
    const shown = `idle ${(idle / mib).toFixed(0)} MiB; ` + resting.map(([at, bytes]) => `${at.toFixed(0)} s: ${(bytes / mib).toFixed(0)} MiB`).join(", ");
    const warm = resting.slice(0, warmUpRounds);
    const later = resting.slice(warmUpRounds);
    const afterWarmUp = Math.max(...warm.map(([, bytes]) => bytes));
    const highest = Math.max(...later.map(([, bytes]) => bytes));
    // Generous margins: how busy the machine is moves what is resident at a given moment.
    assert.ok(highest < afterWarmUp + 48 * mib, `grew after the warm-up: ${shown}`);
    // What a round used goes back: at rest the program holds little more than before the rounds
    // (each round reads some 100 MB and takes it apart; kept in per-thread arenas, over 100 MiB stayed).
    assert.ok(highest < idle + 64 * mib, `holds what the rounds left: ${shown}`);
  } finally {
    await orvane.stop();
  }
});
