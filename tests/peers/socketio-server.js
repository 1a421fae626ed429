// A Socket.IO 4 server for the live socket client's tests.
//
// Arguments: --port N (0: any), --ping-interval MS, --ping-timeout MS,
// --token T (the token that "authenticate" accepts), --reject MESSAGE (a
// middleware refuses every connection), --key FILE --cert FILE (TLS).
// Stdin commands: "emit NAME JSON-ARRAY" (to every socket), "binary NAME"
// (an event with a binary attachment), "disconnect" (namespace disconnect),
// "close" (closes the transports), "reject MESSAGE", "accept", "quit".
// Stdout: the port, then one JSON object a line for everything that happens.
"use strict";
const { Server } = require("socket.io");
const { parseArgs, report, makeServer, listen, onCommands } = require("./common");

const args = parseArgs(process.argv.slice(2));
const server = makeServer(args);
const options = { transports: ["websocket"] };
if (args["ping-interval"]) options.pingInterval = Number(args["ping-interval"]);
if (args["ping-timeout"]) options.pingTimeout = Number(args["ping-timeout"]);
const io = new Server(server, options);
let rejection = args.reject || null;

io.engine.on("connection", (raw) => {
  report({ ev: "engine", query: raw.request && raw.request.url });
  raw.on("packet", (packet) => {
    if (packet.type === "pong") report({ ev: "pong" });
  });
});

io.use((socket, next) => {
  if (rejection) {
    report({ ev: "rejected" });
    next(new Error(rejection));
  } else {
    next();
  }
});

io.on("connection", (socket) => {
  report({ ev: "connection", id: socket.id });
  socket.on("authenticate", (payload) => {
    const token = payload && typeof payload === "object" ? payload.token : undefined;
    report({ ev: "authenticate", token });
    if (args.token !== undefined && token === args.token) socket.emit("auth:success", { user: "u1" });
    else socket.emit("auth:error", { message: "bad token" });
  });
  socket.onAny((name, ...rest) => {
    if (name !== "authenticate") report({ ev: "event", name, args: rest });
  });
  socket.on("disconnect", (reason) => report({ ev: "disconnect", reason }));
});

onCommands((name, rest) => {
  switch (name) {
    case "emit": {
      const space = rest.indexOf(" ");
      const event = space < 0 ? rest : rest.slice(0, space);
      const list = space < 0 ? [] : JSON.parse(rest.slice(space + 1));
      io.emit(event, ...list);
      break;
    }
    case "binary": io.emit(rest, Buffer.from([1, 2, 3])); break;
    case "disconnect": io.disconnectSockets(false); break;
    case "close": io.disconnectSockets(true); break;
    case "reject": rejection = rest || "rejected"; break;
    case "accept": rejection = null; break;
    case "quit": process.exit(0); break;
    default: throw new Error("unknown command " + name);
  }
});

listen(server, args);
