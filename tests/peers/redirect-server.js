// A plain HTTP server for the session's redirect tests: node's own http
// module, so what arrives is what the client sent.
//
// Arguments: --port N.
// GET/any /redirect/STATUS?to=PATH answers STATUS with "Location: PATH" and a
// short body of its own; every other path answers 200 with a JSON echo of
// the request and "X-Final: yes".
// Stdout: the port, then one JSON object a line for each request as it came:
// method, URL, the names of its body fields (Content-*, Transfer-Encoding),
// its raw header lines and its body.
"use strict";
const http = require("http");
const { parseArgs, report, listen, onCommands } = require("./common");

const args = parseArgs(process.argv.slice(2));
const server = http.createServer((req, res) => {
  const chunks = [];
  req.on("data", (chunk) => chunks.push(chunk));
  req.on("end", () => {
    const body = Buffer.concat(chunks).toString("utf8");
    const rawHeaders = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) rawHeaders.push(req.rawHeaders[i] + ": " + req.rawHeaders[i + 1]);
    const bodyHeaders = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) {
      const name = req.rawHeaders[i].toLowerCase();
      if (name.startsWith("content-") || name === "transfer-encoding") bodyHeaders.push(name);
    }
    report({ ev: "request", method: req.method, url: req.url, bodyHeaders, body, rawHeaders });

    const url = new URL(req.url, "http://peer");
    const match = /^\/redirect\/(\d{3})$/.exec(url.pathname);
    if (match) {
      const text = "see " + url.searchParams.get("to");
      res.writeHead(Number(match[1]), { Location: url.searchParams.get("to"), "Content-Type": "text/plain",
                                        "Content-Length": Buffer.byteLength(text) });
      res.end(text);
      return;
    }
    const echo = JSON.stringify({ method: req.method, url: req.url, body });
    res.writeHead(200, { "Content-Type": "application/json", "X-Final": "yes", "Content-Length": Buffer.byteLength(echo) });
    res.end(echo);
  });
});

onCommands((name) => {
  if (name === "quit") process.exit(0);
  throw new Error("unknown command " + name);
});

listen(server, args);
