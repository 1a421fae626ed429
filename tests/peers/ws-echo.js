// A plain web-socket server for the web-socket task's tests.
//
// Arguments: --port N, --key FILE --cert FILE (TLS).
// Replies to each message: "bin:REST" comes back as a binary message holding
// REST, "big:N" as a text of N letters, "close:CODE" closes with that code,
// anything else is echoed as it came (text as text, binary as binary).
// Stdout: the port, then one JSON object a line for each connection, message and close.
"use strict";
const { WebSocketServer } = require("ws");
const { parseArgs, report, makeServer, listen, onCommands } = require("./common");

const args = parseArgs(process.argv.slice(2));
const server = makeServer(args);
const wss = new WebSocketServer({ server });

wss.on("connection", (socket, request) => {
  report({ ev: "connection", url: request.url, host: request.headers.host });
  socket.on("message", (data, isBinary) => {
    const text = data.toString("utf8");
    report({ ev: "message", binary: isBinary, text });
    if (isBinary) return socket.send(data, { binary: true });
    if (text.startsWith("bin:")) return socket.send(Buffer.from(text.slice(4), "utf8"), { binary: true });
    if (text.startsWith("big:")) return socket.send("x".repeat(Number(text.slice(4))));
    if (text.startsWith("close:")) return socket.close(Number(text.slice(6)));
    socket.send(text);
  });
  socket.on("close", (code) => report({ ev: "close", code }));
});

onCommands((name) => {
  if (name === "quit") process.exit(0);
  throw new Error("unknown command " + name);
});

listen(server, args);
