// kxsim's web panel: the device's state, its control commands (read from kxsim's own
// command list), and the link as a sequence diagram that follows live.
"use strict";

const MAX_EXCHANGES = 300;
const MAX_ROWS = 4000;

const $ = (id) => document.getElementById(id);

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

async function api(path, options) {
  const response = await fetch(path, options);
  let body = null;
  try {
    body = await response.json();
  } catch (e) {
    body = { error: "HTTP " + response.status };
  }
  return { status: response.status, body };
}

// --- state -------------------------------------------------------------------------

let stateTimer = null;
function refreshStateSoon() {
  if (stateTimer) return;
  stateTimer = setTimeout(() => {
    stateTimer = null;
    refreshState();
  }, 100);
}

async function refreshState() {
  try {
    const { status, body } = await api("/api/state");
    if (status === 200) {
      renderState(body);
      setPill($("connection"), "kxsim answers", "ok");
    } else {
      setPill($("connection"), body.error || "kxsim did not answer", "bad");
    }
  } catch (e) {
    setPill($("connection"), "kxsim is not reachable", "bad");
  }
}

function setPill(node, text, kind) {
  node.textContent = text;
  node.className = "pill" + (kind ? " " + kind : "");
}

function renderState(s) {
  $("paid-in").textContent = s.paidInText;
  $("status-text").textContent = s.status + " " + s.statusText + (s.error !== null ? " (error " + s.error + ")" : "");
  $("mode-text").textContent = s.mode + " " + s.modeText;
  $("payin-text").textContent = s.payin ? "enabled" : "disabled";
  $("session-text").textContent = s.sessionOpen ? "open" : "closed";
  $("transaction-text").textContent = s.transaction ? "running (busy)" : "none";
  $("link-text").textContent = (s.link.connected ? "host connected" : "no host") + ", " + s.link.state +
    (s.link.queued ? ", " + s.link.queued + " queued" : "");
  const faults = $("faults");
  faults.replaceChildren();
  if (s.faults.length === 0) faults.append(el("span", "none", "none"));
  for (const fault of s.faults) faults.append(el("span", "chip", fault));
  $("content-total").textContent = "total " + s.contentTotalText;
  const body = $("content").querySelector("tbody");
  body.replaceChildren();
  for (const d of s.content) {
    const row = el("tr");
    row.dataset.value = d.value;
    row.append(el("td", "", d.label), el("td", "count", String(d.count)), el("td", "", String(d.low)),
      el("td", "", d.high ? String(d.high) : "–"), el("td", "level-" + d.level, d.level));
    const cell = el("td");
    const button = el("button", "insert", "insert " + d.label);
    button.title = "insert " + d.value + ": the customer pays in one " + d.label;
    button.addEventListener("click", () => run("insert " + d.value));
    cell.append(button);
    row.append(cell);
    body.append(row);
  }
}

// --- commands ----------------------------------------------------------------------

async function run(line) {
  const result = $("result");
  result.className = "result";
  result.textContent = "» " + line;
  try {
    const { status, body } = await api("/api/command", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ command: line }),
    });
    if (status === 200) {
      result.className = "result ok";
      result.textContent = "» " + line + "\n" + (body.output || "done");
    } else {
      result.className = "result bad";
      result.textContent = "» " + line + "\n" + (body.error || "HTTP " + status);
    }
    if (body.state) renderState(body.state);
  } catch (e) {
    result.className = "result bad";
    result.textContent = "» " + line + "\nkxsim is not reachable";
  }
}

// "on|off", "low|empty|high": a choice, one button each.
function choicesOf(args) {
  return /^[a-z]+(\|[a-z]+)+$/.test(args) ? args.split("|") : null;
}

function commandRow(command) {
  const row = el("div", "cmd");
  row.dataset.command = command.name;
  row.title = command.description;
  const name = el("button", "name", command.name);
  const choices = choicesOf(command.arguments);
  if (choices) {
    row.append(el("span", "name", command.name));
    const box = el("div", "choices");
    for (const choice of choices) {
      const button = el("button", "", command.name + " " + choice);
      button.addEventListener("click", () => run(command.name + " " + choice));
      box.append(button);
    }
    row.append(box);
    return row;
  }
  if (!command.arguments) {
    name.addEventListener("click", () => run(command.name));
    row.append(name, el("span", "desc sub", command.description.split(";")[0]));
    return row;
  }
  const input = el("input");
  input.placeholder = command.arguments;
  input.setAttribute("aria-label", command.name + " " + command.arguments);
  const go = () => run((command.name + " " + input.value).trim());
  name.addEventListener("click", go);
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter") go();
  });
  const runButton = el("button", "", "run");
  runButton.addEventListener("click", go);
  row.append(name, input, runButton);
  return row;
}

async function loadCommands() {
  const { status, body } = await api("/api/commands");
  if (status !== 200) return;
  const groups = $("command-groups");
  groups.replaceChildren();
  const sections = new Map();
  for (const command of body.commands) {
    if (!command.offered) continue;
    if (!sections.has(command.section)) {
      const group = el("div", "group");
      group.append(el("h3", "", command.section));
      sections.set(command.section, group);
      groups.append(group);
    }
    sections.get(command.section).append(commandRow(command));
  }
}

// --- the link as a sequence diagram --------------------------------------------------

let lastSeq = 0;
let lastExchange = 0;

function addEvent(ev) {
  if (ev.seq <= lastSeq) return;
  lastSeq = ev.seq;
  const sequence = $("sequence");
  const follow = $("follow").checked &&
    sequence.scrollTop + sequence.clientHeight >= sequence.scrollHeight - 40;
  const isArrow = ev.from === "host" || ev.from === "device";
  const row = el("div", "row kind-" + ev.kind + (isArrow ? " from-" + ev.from : " note") + (ev.fault ? " fault" : ""));
  row.dataset.seq = ev.seq;
  row.dataset.kind = ev.kind;
  row.dataset.from = ev.from;
  row.dataset.exchange = ev.exchange;
  if (ev.exchange !== lastExchange && ev.kind === "ENQ") row.classList.add("exchange-start");
  lastExchange = ev.exchange;
  const lane = el("div", "lane");
  const tagText = ev.kind === "frame" ? ev.text : isArrow && ev.kind !== "bytes" ? ev.kind : ev.text;
  const tag = el("span", "tag", tagText);
  tag.title = ev.text;
  if (isArrow) lane.append(el("div", "arrow"));
  lane.append(tag);
  const words = el("div", "w", ev.words || (ev.kind === "bytes" ? "outside the protocol" : ""));
  row.append(el("div", "t", ev.time), lane, words);
  sequence.append(row);
  // Keep the last exchanges only.
  while (sequence.firstChild &&
    (sequence.childElementCount > MAX_ROWS ||
     Number(sequence.firstChild.dataset.exchange) + MAX_EXCHANGES <= ev.exchange)) {
    sequence.firstChild.remove();
  }
  if (follow) sequence.scrollTop = sequence.scrollHeight;
  if (ev.kind === "frame" || ev.kind === "model" || ev.kind === "control" || ev.kind === "system") {
    refreshStateSoon();
  }
}

function startLive() {
  const source = new EventSource("/api/events");
  source.addEventListener("open", () => setPill($("live"), "live view: following", "ok"));
  source.addEventListener("error", () => setPill($("live"), "live view: reconnecting", "bad"));
  source.addEventListener("link", (message) => {
    try {
      addEvent(JSON.parse(message.data));
    } catch (e) {
      // A broken event is skipped; the next one carries on.
    }
  });
}

function start() {
  $("follow").addEventListener("change", () => {
    if ($("follow").checked) $("sequence").scrollTop = $("sequence").scrollHeight;
  });
  $("show-notes").addEventListener("change", () => {
    $("sequence").classList.toggle("hide-notes", !$("show-notes").checked);
  });
  $("free-form").addEventListener("submit", (e) => {
    e.preventDefault();
    const line = $("free-line").value.trim();
    if (line) run(line);
  });
  loadCommands();
  refreshState();
  startLive();
  setInterval(refreshState, 2000);
}

document.addEventListener("DOMContentLoaded", start);
