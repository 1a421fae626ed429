// The reference of the event-stream parser benchmark (bench/chat_bench.cpp):
// eventsource-parser's createParser fed through a streaming TextDecoder, as a
// browser client reads a chat answer.
//
//   node sse-bench.js <file> <piece bytes>
//
// Feeds the file's bytes in pieces of the given size and prints one line:
// the rate in MB/s by process CPU time of the best pass (after a warm-up),
// the number of payloads, and their total size in UTF-8 bytes.
"use strict";

const fs = require("fs");
const { createParser } = require("eventsource-parser");

const [file, pieceArg] = process.argv.slice(2);
const piece = Number(pieceArg);
if (!file || !(piece > 0)) {
  console.error("usage: node sse-bench.js <file> <piece bytes>");
  process.exit(2);
}
const bytes = fs.readFileSync(file);
const pieces = [];
for (let at = 0; at < bytes.length; at += piece) pieces.push(bytes.subarray(at, at + piece));

// One pass over the answer; `onData` sees each payload.
function pass(onData) {
  const decoder = new TextDecoder();
  const parser = createParser({ onEvent: (event) => onData(event.data) });
  for (const p of pieces) parser.feed(decoder.decode(p, { stream: true }));
  const rest = decoder.decode();
  if (rest) parser.feed(rest);
  parser.reset({ consume: true });
}

// Counted outside the timed passes: the payloads and their UTF-8 size.
let count = 0;
let payloadBytes = 0;
pass((data) => {
  count += 1;
  payloadBytes += Buffer.byteLength(data, "utf8");
});

for (let i = 0; i < 5; ++i) pass(() => {});  // warm up the JIT

// The best pass counts: on a busy machine it is the one least disturbed by
// other work, and the C++ side is measured the same way.
const MIN_CPU_US = 1.5e6;
let sink = 0;
let used = 0;
let best = Infinity;
do {
  const before = process.cpuUsage();
  pass((data) => {
    sink += data.length;
  });
  const spent = process.cpuUsage(before);
  const us = spent.user + spent.system;
  best = Math.min(best, us);
  used += us;
} while (used < MIN_CPU_US);

const rate = bytes.length / best;  // bytes per microsecond = MB/s
console.log(`${rate.toFixed(2)} ${count} ${payloadBytes}`);
if (sink === -1) console.log("");
