// A chat server for the chat client's end-to-end tests, written on the npm
// package `ai` itself: its UI message stream, its event-stream framing with
// comment lines, and its validator of the messages a client sends.
//
// Arguments: --port N (0: any), --key FILE --cert FILE (TLS).
// POST /api/chat picks a scripted turn by the "id" of the request body:
//   tools     one turn with a text block and a tool call; the tool's output
//             waits until a keep-alive comment has gone out
//   continue  a start without messageId (the package fills in the id of the
//             history's last assistant message), then a text block "Done."
//   fail      a tool call whose output is an error, then the turn throws
//   denied    401 with {"error":"Session expired"}
//   stall     a start, then nothing until the client leaves
//   endless   a text delta every 20 ms until the client leaves
// Stdout: the port, then one JSON object a line:
//   {"ev":"request", id (the body's), method, target, headers (raw, in order),
//    body (parsed, or null), valid (safeValidateUIMessages on "messages"),
//    invalid (its error)}
//   {"ev":"answer", id, comments (lines), writes, end: "finished" | "cut off"}
"use strict";
const { createUIMessageStream, pipeUIMessageStreamToResponse, safeValidateUIMessages } = require("ai");
const http = require("http");
const { parseArgs, report: reportLine, makeServer, listen, onCommands } = require("./common");

const args = parseArgs(process.argv.slice(2));
const server = makeServer(args);

const closed = (res) => new Promise((resolve) => (res.destroyed ? resolve() : res.once("close", resolve)));

// Each turn: the package's keep-alive interval, and what the writer writes.
const turns = {
  tools: {
    keepAliveMs: 20,
    async execute(writer, res, progress) {
      writer.write({ type: "start", messageId: "m1" });
      writer.write({ type: "start-step" });
      writer.write({ type: "text-start", id: "t1" });
      writer.write({ type: "text-delta", id: "t1", delta: "Hello, " });
      writer.write({ type: "text-delta", id: "t1", delta: "wörld ✓" });
      writer.write({ type: "text-end", id: "t1" });
      writer.write({ type: "tool-input-start", toolCallId: "c1", toolName: "listTasks" });
      writer.write({ type: "tool-input-delta", toolCallId: "c1", inputTextDelta: '{"limit":' });
      writer.write({ type: "tool-input-delta", toolCallId: "c1", inputTextDelta: "5}" });
      writer.write({ type: "tool-input-available", toolCallId: "c1", toolName: "listTasks", input: { limit: 5 } });
      await progress.keepAlive;  // the tool runs until the package has sent a keep-alive comment
      writer.write({ type: "tool-output-available", toolCallId: "c1", output: { tasks: [{ id: "a", name: "Write" }] } });
      writer.write({ type: "finish-step" });
      writer.write({ type: "finish", finishReason: "stop" });
    },
  },
  continue: {
    keepAliveMs: 60000,
    async execute(writer) {
      writer.write({ type: "start" });
      writer.write({ type: "text-start", id: "t2" });
      writer.write({ type: "text-delta", id: "t2", delta: "Done." });
      writer.write({ type: "text-end", id: "t2" });
      writer.write({ type: "finish" });
    },
  },
  fail: {
    keepAliveMs: 60000,
    async execute(writer) {
      writer.write({ type: "start", messageId: "m2" });
      writer.write({ type: "tool-input-available", toolCallId: "c2", toolName: "deleteEvent", input: { eventId: "e1" } });
      writer.write({ type: "tool-output-error", toolCallId: "c2", errorText: "Entry not found" });
      throw new Error("model overloaded");
    },
  },
  stall: {
    keepAliveMs: 60000,
    async execute(writer, res) {
      writer.write({ type: "start", messageId: "m3" });
      await closed(res);
    },
  },
  // Not for the tests: the turn the server answers itself before it is ready.
  "warm-up": {
    keepAliveMs: 60000,
    async execute(writer) {
      writer.write({ type: "start", messageId: "w1" });
      writer.write({ type: "text-start", id: "w" });
      writer.write({ type: "text-delta", id: "w", delta: "ready" });
      writer.write({ type: "text-end", id: "w" });
      writer.write({ type: "finish" });
    },
  },
  endless: {
    keepAliveMs: 60000,
    async execute(writer, res) {
      writer.write({ type: "start", messageId: "m4" });
      writer.write({ type: "text-start", id: "t4" });
      const timer = setInterval(() => writer.write({ type: "text-delta", id: "t4", delta: "more " }), 20);
      await closed(res);
      clearInterval(timer);
    },
  },
};

function rawHeaders(req) {
  const out = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) out.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
  return out;
}

async function answer(req, res, text) {
  let body = null;
  try {
    body = JSON.parse(text);
  } catch (err) {
    body = null;
  }
  const messages = body && typeof body === "object" ? body.messages : undefined;
  const verdict = await safeValidateUIMessages({ messages });
  const id = body && typeof body.id === "string" ? body.id : "";
  const report = id === WARM_UP ? () => {} : reportLine;
  report({ ev: "request", id, method: req.method, target: req.url, headers: rawHeaders(req), body,
           valid: verdict.success, invalid: verdict.success ? null : String(verdict.error && verdict.error.message) });

  const ended = { id, comments: 0, writes: 0 };
  let keptAlive;
  const progress = { keepAlive: new Promise((resolve) => (keptAlive = resolve)) };
  res.once("close", () => report({ ev: "answer", ...ended, end: res.writableFinished ? "finished" : "cut off" }));

  if (req.method !== "POST" || req.url !== "/api/chat" || !Object.hasOwn(turns, id) && id !== "denied") {
    res.writeHead(404, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ error: "No such turn" }));
    return;
  }
  if (id === "denied") {
    res.writeHead(401, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ error: "Session expired" }));
    return;
  }
  const turn = turns[id];
  const stream = createUIMessageStream({
    originalMessages: Array.isArray(messages) ? messages : undefined,
    execute: ({ writer }) => turn.execute(writer, res, progress),
    onError: (error) => "Assistant failed: " + (error && error.message),
  });
  pipeUIMessageStreamToResponse({
    response: res,
    stream,
    keepAliveMs: turn.keepAliveMs,
    // A copy of the framed text as it goes out, to count the comment lines.
    consumeSseStream: async ({ stream: copy }) => {
      const reader = copy.getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        ended.writes++;
        for (const line of value.split("\n")) {
          if (!line.startsWith(":")) continue;
          ended.comments++;
          if (line === ": keep-alive") keptAlive();
        }
      }
    },
  });
}

// A fresh process's first turn compiles the package's code paths and takes
// ten times as long as the next one (a quarter of a second, more on a busy
// machine); one turn of its own before the port line keeps that out of the
// tests' turns. Plain http only: a TLS server would have to trust itself.
const WARM_UP = "warm-up";
function warmUp(port) {
  if (args.key && args.cert) return Promise.resolve();
  return new Promise((resolve) => {
    const req = http.request({ host: "127.0.0.1", port, method: "POST", path: "/api/chat",
                               headers: { "Content-Type": "application/json" } }, (res) => {
      res.resume();
      res.once("end", resolve);
      res.once("error", resolve);
    });
    req.once("error", resolve);
    req.end(JSON.stringify({ id: WARM_UP, trigger: "submit-message",
                             messages: [{ id: "w0", role: "user", parts: [{ type: "text", text: "Hi" }] }] }));
  });
}

server.on("request", (req, res) => {
  const chunks = [];
  req.on("data", (chunk) => chunks.push(chunk));
  req.on("end", () => {
    answer(req, res, Buffer.concat(chunks).toString("utf8")).catch((err) => {
      reportLine({ ev: "failed", message: String(err && err.message) });
      res.destroy();
    });
  });
});

onCommands((name) => {
  if (name === "quit") process.exit(0);
  throw new Error("unknown command " + name);
});

listen(server, args, warmUp);
