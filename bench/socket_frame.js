// The reference for the frame parsing benchmark: the same frames through
// engine.io-parser and socket.io-parser, as a socket.io client reads them
// (an open packet's JSON parsed as the client's handshake does). Prints one
// line per frame: its name and nanoseconds per frame. The frames come as
// JSON on stdin, so both sides parse exactly the same text.
"use strict";

const path = require("path");
const peers = path.join(__dirname, "..", "tests", "peers", "node_modules");
const eio = require(path.join(peers, "engine.io-parser"));
const sio = require(path.join(peers, "socket.io-parser"));

const frames = JSON.parse(require("fs").readFileSync(0, "utf8"));
const decoder = new sio.Decoder();
let sink = 0;
decoder.on("decoded", (packet) => { sink += packet.type; });

function parse(text) {
  const packet = eio.decodePacket(text);
  if (packet.type === "message") decoder.add(packet.data);
  else if (packet.type === "open") sink += JSON.parse(packet.data).pingInterval;
  else sink += packet.type.length;
}

const MIN_NS = 300e6;
for (const [name, text] of frames) {
  for (let i = 0; i < 20000; ++i) parse(text);  // warm up the JIT
  let runs = [];
  for (let r = 0; r < 5; ++r) {
    let n = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0n;
    do {
      for (let i = 0; i < 1000; ++i) parse(text);
      n += 1000;
      elapsed = process.hrtime.bigint() - start;
    } while (Number(elapsed) < MIN_NS / 5);
    runs.push(Number(elapsed) / n);
  }
  runs.sort((a, b) => a - b);
  console.log(`${name} ${runs[2].toFixed(1)}`);
}
if (sink === -1) console.log("");
