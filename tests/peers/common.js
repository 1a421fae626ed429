// Shared by the peers: arguments, output lines, a command reader on stdin and
// an HTTP or HTTPS server on 127.0.0.1.
"use strict";
const fs = require("fs");
const http = require("http");
const https = require("https");
const readline = require("readline");

// "--name value" pairs; a flag without a value reads as "true".
function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (!a.startsWith("--")) continue;
    const next = argv[i + 1];
    if (next === undefined || next.startsWith("--")) out[a.slice(2)] = "true";
    else { out[a.slice(2)] = next; i++; }
  }
  return out;
}

function report(event) {
  process.stdout.write(JSON.stringify(event) + "\n");
}

function makeServer(args) {
  if (args.key && args.cert) {
    const server = https.createServer({ key: fs.readFileSync(args.key), cert: fs.readFileSync(args.cert) });
    server.on("tlsClientError", (err) => report({ ev: "tlsClientError", message: String(err && err.message) }));
    return server;
  }
  return http.createServer();
}

// Prints the port alone on the first line once listening, after `warmUp`
// (given the port) when there is one: a test waits for that line, so work
// done first costs none of its exchanges time.
function listen(server, args, warmUp) {
  server.listen(Number(args.port || 0), "127.0.0.1", async () => {
    const port = server.address().port;
    if (warmUp) await warmUp(port);
    process.stdout.write(String(port) + "\n");
  });
}

// One command a line: "name rest-of-line". The test's end closes stdin, which ends the peer.
function onCommands(handler) {
  const rl = readline.createInterface({ input: process.stdin });
  rl.on("line", (line) => {
    const space = line.indexOf(" ");
    const name = space < 0 ? line : line.slice(0, space);
    const rest = space < 0 ? "" : line.slice(space + 1);
    try {
      handler(name, rest);
      report({ ev: "done", cmd: name });
    } catch (err) {
      report({ ev: "failed", cmd: name, message: String(err && err.message) });
    }
  });
  rl.on("close", () => process.exit(0));
}

module.exports = { parseArgs, report, makeServer, listen, onCommands };
