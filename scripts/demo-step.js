// One demo step: reads the widget host's JSON lines on standard input,
// appends them to the log (argv[3]) as {"step": LABEL, "output": ...} and
// prints one short line for a person. Times are in the zone TZ names.
'use strict';
const fs = require('fs');

const [label, log] = process.argv.slice(2);
const lines = fs.readFileSync(0, 'utf8').split('\n').filter((line) => line.trim() !== '');
const outputs = lines.map((line) => JSON.parse(line));
for (const output of outputs) fs.appendFileSync(log, JSON.stringify({ step: Number(label), output }) + '\n');

const pad = (n) => String(n).padStart(2, '0');
const clock = (ms) => {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
};
const duration = (ms) => {
  const minutes = Math.floor(Math.max(0, ms) / 60000);
  const hours = Math.floor(minutes / 60);
  return hours > 0 ? `${hours}h ${minutes % 60}m` : `${minutes}m`;
};

function timeline(output) {
  const entry = (output.entries || [])[0];
  const snapshot = entry && entry.data && entry.data.snapshot;
  const parts = [];
  if (!snapshot || !snapshot.signedIn) {
    parts.push('signed out');
  } else if (snapshot.running) {
    parts.push(`${snapshot.running.taskName} running since ${clock(snapshot.running.startTime)}`);
  } else {
    parts.push('no timer running');
  }
  if (output.todayTotal !== undefined) parts.push(`today ${duration(output.todayTotal)}`);
  parts.push(`next reload ${clock(output.reloadAfter)}`);
  return `timeline ${output.family}: ${parts.join(', ')}`;
}

function describe(output) {
  if (output.signedIn) return `signed in to ${output.server} as ${output.email}: ${output.tasks} tasks`;
  if (output.entries) return timeline(output);
  if (output.intent) {
    const answer = output.dialog || (output.value !== undefined ? JSON.stringify(output.value) : 'done');
    return `${output.intent}: ${answer}`;
  }
  return JSON.stringify(output);
}

for (const output of outputs) console.log(`${label}. ${describe(output)}`);
