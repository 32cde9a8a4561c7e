// @ts-check
// The spectator page's script (gui/ui/broadcast.html): the viewer feed over a
// WebSocket to /ws, reconnecting after a drop, and the page drawn from its
// frames: the header, the focus game with its board, moves, engine summary,
// chart and principal variations, the standings, the recent games and the
// chat. Bundled on its own and inlined into the page at build time, so the
// page stays one self-contained file.
//
// Everything that comes from the server (engine names, moves, chat authors
// and texts, results) is outside text: it only ever reaches the page as text
// nodes and attribute values, never as markup. The texts and maths are those
// of spectator_logic.js; this module only turns them into elements.

import {
  CAPTIONS,
  DUEL_ROWS,
  KEYS,
  MARGIN,
  boardCells,
  chartAxisOf,
  chartPoints,
  chatStartsOver,
  clockText,
  duelValue,
  focusGame,
  gameChoice,
  isNumber,
  list,
  moveEntries,
  nearestPoint,
  pointLabel,
  pointsText,
  progress,
  pvLine,
  record,
  runStatus,
  storedGame,
  storedPanel,
  text,
  twoDigits,
} from "./spectator_logic.js";
import {isolate} from "../format.js";
import {standingsNote} from "../standings_logic.js";

/** @typedef {import("./spectator_logic.js").Panel} Panel */
/** @typedef {import("./spectator_logic.js").Side} Side */
/** @typedef {import("./spectator_logic.js").Loose} Loose */

// ---------------------------------------------------------------------
// Storage

/** @param {string} key */
function load(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}
/** @param {string} key @param {string} value */
function store(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (e) { /* storage refused: the choice lasts this visit */
  }
}

// ---------------------------------------------------------------------
// Page state

/** @type {Loose | null} */
let currentSnapshot = null;
/** @type {Loose | null} */
let currentGame = null;
let lastMessageId = 0;
/** @type {WebSocket | null} */
let socket = null;
/** @type {ReturnType<typeof setTimeout> | null} */
let reconnectTimer = null;
let selectedGame = storedGame(load(KEYS.game));
/** @type {Panel} */
let selectedPanel = storedPanel(load(KEYS.panel));
let flipped = load(KEYS.flipped) === "true";
/** @type {Record<Side, number | null>} */
let pvIndex = {white: null, black: null};
/** @type {Record<Side, string>} */
let pvSignature = {white: "", black: ""};
/** @type {number | null} */
let chartHover = null;

// ---------------------------------------------------------------------
// Small helpers

// The page's own elements, by id; the page always holds them.
/**
 * @param {string} id
 * @returns {any}
 */
function $(id) {
  return document.getElementById(id);
}
/**
 * @param {string} tag
 * @param {string} [className]
 * @param {unknown} [content]
 * @returns {any}
 */
function el(tag, className, content) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (content !== undefined && content !== null) node.textContent = String(content);
  return node;
}
/** @param {Node} node @param {unknown} value */
function setText(node, value) {
  const t = text(value);
  if (node.textContent !== t) node.textContent = t;
}

// ---------------------------------------------------------------------
// Connection

/** @param {string} state @param {boolean} live */
function setStatus(state, live) {
  setText($("status-text"), state);
  $("status-dot").classList.toggle("live", !!live);
}

function connect() {
  if (reconnectTimer !== null) {
    clearTimeout(reconnectTimer);
    reconnectTimer = null;
  }
  const scheme = window.location.protocol === "https:" ? "wss:" : "ws:";
  /** @type {WebSocket} */
  let ws;
  try {
    ws = new WebSocket(`${scheme}//${window.location.host}/ws`);
  } catch (e) {
    scheduleReconnect();
    return;
  }
  socket = ws;
  ws.onopen = () => {
    if (socket === ws) setStatus("connected", false);
  };
  ws.onmessage = (event) => {
    if (socket === ws) receive(event.data);
  };
  ws.onerror = () => {
    try {
      ws.close();
    } catch (e) { /* already closing */
    }
  };
  ws.onclose = () => {
    if (socket !== ws) return;
    socket = null;
    setStatus("reconnecting…", false);
    scheduleReconnect();
  };
}

function scheduleReconnect() {
  if (reconnectTimer !== null) clearTimeout(reconnectTimer);
  reconnectTimer = setTimeout(connect, 1500);
}

/** @param {string} data */
function receive(data) {
  let parsed;
  try {
    parsed = JSON.parse(data);
  } catch (e) {
    return;
  }
  const frame = record(parsed);
  if (!frame) return;
  switch (frame.type) {
    case "hello":
      renderSnapshot(frame.snapshot);
      applyChatState(frame.chat);
      break;
    case "snapshot":
      renderSnapshot(frame.data);
      break;
    case "chat":
      addMessage(frame.data);
      break;
    case "chat_clear":
      clearChat();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------
// Snapshot

/** @param {unknown} given */
function renderSnapshot(given) {
  const snapshot = record(given) || {};
  currentSnapshot = snapshot;

  const done = progress(snapshot);
  setText($("count"), done.count);
  $("progress-fill").style.width = `${done.percent}%`;
  $("progress").setAttribute("aria-valuenow", String(Math.round(done.percent)));

  const status = runStatus(snapshot);
  setStatus(status.text, status.live);

  const live = list(snapshot.live);
  selectedGame = focusGame(live, selectedGame);
  renderGameList(live);
  store(KEYS.game, selectedGame === null ? "" : String(selectedGame));

  currentGame = findGame(selectedGame);
  renderFocus();
  renderStandings(list(snapshot.standings));
  setText($("standings-note"), standingsNote(snapshot));
  renderRecent(list(snapshot.recent));
}

/** @param {number | null} number */
function findGame(number) {
  if (!currentSnapshot || number === null) return null;
  for (const g of list(currentSnapshot.live)) {
    if (record(g) && g.game === number) return g;
  }
  return null;
}

/** @param {unknown[]} live */
function renderGameList(live) {
  const select = $("game-select");
  for (let i = 0; i < live.length; i++) {
    const g = record(live[i]) || {};
    let option = select.options[i];
    if (!option) {
      option = document.createElement("option");
      select.appendChild(option);
    }
    const value = text(g.game);
    if (option.value !== value) option.value = value;
    setText(option, gameChoice(g));
  }
  while (select.options.length > live.length) select.removeChild(select.options[select.options.length - 1]);
  select.value = selectedGame === null ? "" : String(selectedGame);
  select.disabled = live.length === 0;
}

// ---------------------------------------------------------------------
// Focus

function renderFocus() {
  const game = currentGame;
  $("empty-notice").hidden = !!game;
  $("focus").hidden = !game;
  if (!game) {
    setText($("facts"), "");
    return;
  }
  setText($("facts"), `Round ${text(game.round)} · game #${text(game.game)}`);
  setText($("game-title"), `${isolate(text(game.white))} vs ${isolate(text(game.black))}`);
  setText($("ply-badge"), `Ply ${text(isNumber(game.ply) ? game.ply : 0)}`);

  const board = $("board");
  drawBoard(board, game.fen, game.last_move, flipped, true);
  board.setAttribute("aria-label", `Chess position viewed from ${flipped ? "Black" : "White"}`);

  renderStrip($("strip-top"), flipped ? "white" : "black", game);
  renderStrip($("strip-bottom"), flipped ? "black" : "white", game);

  // The position is live only while the game is; after its end it is the final one.
  setText($("position-text"), game.finished ? "Final position" : "Live position");
  const turnText = $("turn-text");
  if (game.finished) {
    setText(turnText, game.result ? game.result : "Finished");
    turnText.classList.remove("moving");
  } else {
    setText(turnText, `${game.turn === "black" ? "Black" : "White"} to move`);
    turnText.classList.add("moving");
  }

  renderMoves(game);
  renderDuel(game);
  renderAnalysis();
}

/** @param {any} strip @param {Side} side @param {Loose} game */
function renderStrip(strip, side, game) {
  strip.children[0].className = `swatch ${side}`;
  setText(strip.children[1], text(game[side]));
  strip.children[1].title = text(game[side]);
  setText(strip.children[2], clockText(game[`${side}_clock_ms`]));
  strip.classList.toggle("active", !game.finished && game.turn === side);
}

// ---------------------------------------------------------------------
// Board

/**
 * Draws a position into a board of 64 squares, touching only the squares
 * whose content changed.
 * @param {any} board @param {unknown} fen @param {unknown} move @param {boolean} flip @param {boolean} coordinates
 */
function drawBoard(board, fen, move, flip, coordinates) {
  if (board.children.length !== 64) {
    board.textContent = "";
    for (let n = 0; n < 64; n++) board.appendChild(el("div", "sq"));
  }
  const cells = boardCells(fen, move, flip, coordinates);
  for (let i = 0; i < 64; i++) {
    const cell = cells[i];
    const square = board.children[i];
    if (square.className !== cell.className) square.className = cell.className;
    const key = `${cell.glyph}|${cell.pieceClass}|${cell.file}|${cell.rank}`;
    if (square.getAttribute("data-key") === key) continue;
    square.setAttribute("data-key", key);
    square.textContent = "";
    if (cell.glyph) square.appendChild(el("span", cell.pieceClass, cell.glyph));
    if (cell.file) square.appendChild(el("span", "coord file", cell.file));
    if (cell.rank) square.appendChild(el("span", "coord rank", cell.rank));
  }
}

// ---------------------------------------------------------------------
// Moves

/** @param {Loose} game */
function renderMoves(game) {
  const box = $("moves");
  const entries = moveEntries(game);
  if (entries.length === 0) {
    if (box.getAttribute("data-count") !== "0") {
      box.setAttribute("data-count", "0");
      box.textContent = "";
      box.appendChild(el("span", "muted", "Moves will appear here."));
    }
    return;
  }
  if (box.getAttribute("data-count") === "0") box.textContent = "";
  box.setAttribute("data-count", String(entries.length));
  const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
  for (let i = 0; i < entries.length; i++) {
    let item = box.children[i];
    if (!item) {
      item = el("span", "move");
      item.appendChild(el("span", "move-number"));
      item.appendChild(el("span", "move-san"));
      box.appendChild(item);
    }
    setText(item.children[0], entries[i].prefix);
    item.children[0].hidden = !entries[i].prefix;
    setText(item.children[1], entries[i].move);
  }
  while (box.children.length > entries.length) box.removeChild(box.lastChild);
  if (atEnd) box.scrollTop = box.scrollHeight;
}

// ---------------------------------------------------------------------
// Engine summary

/** @param {Loose} game */
function renderDuel(game) {
  const table = $("duel");
  if (!table.rows.length) {
    const head = table.createTHead().insertRow();
    head.appendChild(el("th"));
    head.appendChild(el("th"));
    head.appendChild(el("th"));
    const body = table.createTBody();
    for (const name of DUEL_ROWS) {
      const tr = body.insertRow();
      if (name === "Eval") tr.className = "large";
      tr.appendChild(el("td"));
      tr.appendChild(el("td", "row-name", name));
      tr.appendChild(el("td"));
    }
  }
  const headRow = table.tHead.rows[0];
  setText(headRow.cells[0], text(game.white));
  setText(headRow.cells[2], text(game.black));
  headRow.cells[0].title = text(game.white);
  headRow.cells[2].title = text(game.black);
  const rows = table.tBodies[0].rows;
  for (let i = 0; i < DUEL_ROWS.length; i++) {
    setText(rows[i].cells[0], duelValue(DUEL_ROWS[i], game, "white"));
    setText(rows[i].cells[2], duelValue(DUEL_ROWS[i], game, "black"));
  }
}

// ---------------------------------------------------------------------
// Analysis: the chart and the principal variations

function renderTabs() {
  const buttons = $("tabs").querySelectorAll("button");
  for (let i = 0; i < buttons.length; i++) {
    const on = buttons[i].getAttribute("data-panel") === selectedPanel;
    buttons[i].setAttribute("aria-selected", on ? "true" : "false");
  }
}

function renderAnalysis() {
  renderTabs();
  const pv = selectedPanel === "pv";
  $("chart-area").hidden = pv;
  $("pv-area").hidden = !pv;
  if (!currentGame) return;
  if (pv) renderPv(currentGame);
  else drawChart();
}

function drawChart() {
  const area = $("chart-area");
  const canvas = $("chart");
  const tooltip = $("tooltip");
  const width = Math.max(280, area.clientWidth);
  const height = Math.max(220, area.clientHeight);
  const ratio = window.devicePixelRatio || 1;
  if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
  }
  canvas.style.width = `${width}px`;
  canvas.style.height = `${height}px`;
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);
  ctx.font = `12px ${getComputedStyle(document.body).fontFamily}`;

  const game = currentGame;
  const series = game ? list(game.series) : [];
  const points = chartPoints(series, selectedPanel);
  if (!game || !points.length) {
    tooltip.hidden = true;
    canvas.setAttribute("data-axis", "");
    canvas.setAttribute("data-zero", "");
    ctx.fillStyle = "#98a5b5";
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    ctx.fillText(`${CAPTIONS[selectedPanel]} data will appear as moves arrive.`, width / 2, height / 2);
    return;
  }

  const plotW = width - MARGIN.left - MARGIN.right;
  const plotH = height - MARGIN.top - MARGIN.bottom;
  // The vertical axis is the Focus view's (charts_logic.js): grid lines on
  // round values, counts from zero, the evaluation's zero line.
  const axis = chartAxisOf(points, selectedPanel, plotH);
  const count = series.length;
  /** @param {number} i */
  const x = (i) => (count < 2 ? MARGIN.left + plotW / 2 : MARGIN.left + (i / (count - 1)) * plotW);
  /** @param {number} v */
  const y = (v) => MARGIN.top + axis.y(v);

  ctx.textAlign = "right";
  ctx.textBaseline = "middle";
  const labels = [];
  for (const line of axis.grid) {
    const gy = MARGIN.top + line.y;
    ctx.strokeStyle = "rgba(152, 165, 181, 0.18)";
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(MARGIN.left, gy);
    ctx.lineTo(width - MARGIN.right, gy);
    ctx.stroke();
    ctx.fillStyle = "#98a5b5";
    ctx.fillText(line.text, MARGIN.left - 8, gy);
    labels.push(line.text);
  }
  if (axis.zero !== null) {
    ctx.strokeStyle = "rgba(242, 245, 248, 0.45)";
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(MARGIN.left, MARGIN.top + axis.zero);
    ctx.lineTo(width - MARGIN.right, MARGIN.top + axis.zero);
    ctx.stroke();
  }
  // What the canvas shows, for assistive technology and for tests.
  canvas.setAttribute("data-axis", labels.join(" "));
  canvas.setAttribute("data-zero", axis.zero === null ? "" : "true");
  ctx.textAlign = "center";
  ctx.textBaseline = "alphabetic";
  ctx.fillText("ply", MARGIN.left + plotW / 2, height - 8);

  for (const [side, colour] of [["white", "#e9edf2"], ["black", "#75a7ff"]]) {
    const own = points.filter((p) => p.side === side);
    if (!own.length) continue;
    ctx.strokeStyle = colour;
    ctx.fillStyle = colour;
    ctx.lineWidth = 1.7;
    ctx.beginPath();
    own.forEach((p, k) => {
      if (k === 0) ctx.moveTo(x(p.index), y(p.value));
      else ctx.lineTo(x(p.index), y(p.value));
    });
    ctx.stroke();
    for (const p of own) {
      ctx.beginPath();
      ctx.arc(x(p.index), y(p.value), 2.6, 0, Math.PI * 2);
      ctx.fill();
    }
  }

  if (chartHover === null) {
    tooltip.hidden = true;
    return;
  }
  const nearest = nearestPoint(points, chartHover, count);
  const px = x(nearest.index);
  const py = y(nearest.value);
  ctx.strokeStyle = "rgba(242, 245, 248, 0.35)";
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(px, MARGIN.top);
  ctx.lineTo(px, MARGIN.top + plotH);
  ctx.stroke();
  ctx.fillStyle = nearest.side === "white" ? "#e9edf2" : "#75a7ff";
  ctx.beginPath();
  ctx.arc(px, py, 5, 0, Math.PI * 2);
  ctx.fill();
  const san = text(list(game.sans)[nearest.index]);
  setText(tooltip, `Ply ${nearest.index + 1} · ${san} · ${pointLabel(series, nearest, selectedPanel)}`);
  tooltip.hidden = false;
  tooltip.style.left = `${Math.min(Math.max(px, 80), width - 80)}px`;
  tooltip.style.top = `${Math.max(py - 8, 34)}px`;
}

/** @param {Loose} game */
function renderPv(game) {
  const area = $("pv-area");
  if (area.children.length !== 2) {
    area.textContent = "";
    for (const side of ["white", "black"]) {
      const block = el("div", "pv-side");
      block.setAttribute("data-side", side);
      block.appendChild(el("div", "pv-engine"));
      block.appendChild(el("div", "pv-line"));
      block.appendChild(el("div", "pv-body"));
      area.appendChild(block);
    }
  }
  renderPvSide(area.children[0], "white", game);
  renderPvSide(area.children[1], "black", game);
}

/** @param {any} block @param {Side} side @param {Loose} game */
function renderPvSide(block, side, game) {
  setText(block.children[0], text(game[side]));
  setText(block.children[1], pvLine(game[`${side}_eval`], side));

  const body = block.children[2];
  const pv = record(game[`${side}_pv`]);
  const tokens = pv ? list(pv.tokens) : [];
  if (!pv || !tokens.length) {
    if (body.getAttribute("data-state") !== "none") {
      body.setAttribute("data-state", "none");
      body.textContent = "";
      body.appendChild(el("div", "muted", "No principal variation yet."));
    }
    return;
  }
  const signature = JSON.stringify(tokens.map(text));
  if (signature !== pvSignature[side]) {
    pvSignature[side] = signature;
    pvIndex[side] = tokens.length - 1;
  }
  const index = Math.min(Math.max(pvIndex[side] ?? tokens.length - 1, 0), tokens.length - 1);
  pvIndex[side] = index;

  if (body.getAttribute("data-state") !== "line") {
    body.setAttribute("data-state", "line");
    body.textContent = "";
    const steps = el("div", "pv-steps");
    const back = el("button", "", "◀");
    back.type = "button";
    back.setAttribute("data-step", "-1");
    back.setAttribute("aria-label", "Previous move");
    const forward = el("button", "", "▶");
    forward.type = "button";
    forward.setAttribute("data-step", "1");
    forward.setAttribute("aria-label", "Next move");
    steps.appendChild(back);
    steps.appendChild(el("span"));
    steps.appendChild(forward);
    body.appendChild(steps);
    const small = el("div", "board small pv-board");
    small.setAttribute("role", "img");
    small.setAttribute("aria-label", "Position in the principal variation");
    body.appendChild(small);
    body.appendChild(el("div", "pv-tokens"));
  }
  const stepRow = body.children[0];
  stepRow.children[0].disabled = index <= 0;
  stepRow.children[2].disabled = index >= tokens.length - 1;
  setText(stepRow.children[1], `${index + 1}/${tokens.length}`);
  drawBoard(body.children[1], list(pv.fens)[index], list(pv.ucis)[index], false, false);
  const row = body.children[2];
  for (let i = 0; i < tokens.length; i++) {
    let button = row.children[i];
    if (!button) {
      button = el("button");
      button.type = "button";
      row.appendChild(button);
    }
    button.setAttribute("data-token", String(i));
    setText(button, text(tokens[i]));
    button.classList.toggle("current", i === index);
  }
  while (row.children.length > tokens.length) row.removeChild(row.lastChild);
}

// ---------------------------------------------------------------------
// Standings and recent games

/** @param {unknown[]} rows */
function renderStandings(rows) {
  const body = $("standings");
  for (let i = 0; i < rows.length; i++) {
    const r = record(rows[i]) || {};
    const tr = body.rows[i] || body.insertRow();
    while (tr.cells.length < 6) tr.insertCell();
    const values = [text(r.name), pointsText(r.points), text(r.games), text(r.wins), text(r.losses), text(r.draws)];
    for (let c = 0; c < 6; c++) setText(tr.cells[c], values[c]);
  }
  while (body.rows.length > rows.length) body.deleteRow(body.rows.length - 1);
}

/** @param {unknown[]} recent */
function renderRecent(recent) {
  const listNode = $("recent");
  const shown = recent.slice(-12).reverse();
  for (let i = 0; i < shown.length; i++) {
    const g = record(shown[i]) || {};
    let item = listNode.children[i];
    if (!item) {
      item = el("li");
      item.appendChild(el("span", "muted"));
      item.appendChild(document.createTextNode(" "));
      item.appendChild(el("span"));
      item.appendChild(document.createTextNode(" "));
      item.appendChild(el("span", "result"));
      item.appendChild(document.createTextNode(" "));
      item.appendChild(el("span"));
      listNode.appendChild(item);
    }
    setText(item.children[0], `#${text(g.game)}`);
    setText(item.children[1], text(g.white));
    setText(item.children[2], text(g.result));
    setText(item.children[3], text(g.black));
  }
  while (listNode.children.length > shown.length) listNode.removeChild(listNode.lastChild);
  $("recent-empty").hidden = shown.length > 0;
}

// ---------------------------------------------------------------------
// Chat

function clearChat() {
  $("chat-log").textContent = "";
  lastMessageId = 0;
}

/** @param {unknown} given */
function addMessage(given) {
  const message = record(given);
  if (!message || !isNumber(message.id) || message.id <= lastMessageId) return;
  lastMessageId = message.id;
  const row = el("div", "chat-row");
  row.appendChild(el("strong", "chat-author", text(message.author)));
  const when = new Date((isNumber(message.timestamp) ? message.timestamp : 0) * 1000);
  row.appendChild(el("span", "chat-time", `${twoDigits(when.getHours())}:${twoDigits(when.getMinutes())}`));
  row.appendChild(el("span", "chat-text", ` ${text(message.text)}`));
  const log = $("chat-log");
  log.appendChild(row);
  log.scrollTop = log.scrollHeight;
}

/** @param {unknown} given */
function applyChatState(given) {
  const chat = record(given);
  const enabled = !!chat && chat.enabled !== false;
  $("chat-form").hidden = !enabled;
  setText(
      $("chat-note"),
      enabled ? "Be respectful. Messages are kept only while this broadcast runs." :
                "Chat is disabled for this broadcast.");
  const messages = chat ? list(chat.messages) : [];
  if (chatStartsOver(messages, lastMessageId)) clearChat();
  messages.forEach(addMessage);
}

/** @param {Event} event */
function sendMessage(event) {
  event.preventDefault();
  const nameField = $("chat-name");
  const textField = $("chat-text");
  const name = nameField.value.trim();
  const message = textField.value.trim();
  if (!name || !message) return;
  store(KEYS.name, name);
  const send = $("chat-send");
  send.disabled = true;
  const note = $("chat-note");
  fetch("/api/chat", {
    method: "POST",
    headers: {"content-type": "application/json"},
    body: JSON.stringify({author: name, text: message}),
  })
      .then((response) => {
        if (response.ok) {
          textField.value = "";
          return null;
        }
        return response.text().then((body) => {
          setText(note, body);
        });
      })
      .catch((error) => {
        setText(note, error && error.message ? error.message : String(error));
      })
      .then(() => {
        send.disabled = false;
      });
}

// ---------------------------------------------------------------------
// Controls

$("game-select").addEventListener("change", (/** @type {any} */ event) => {
  const n = Number(event.target.value);
  selectedGame = event.target.value !== "" && Number.isFinite(n) ? n : null;
  store(KEYS.game, selectedGame === null ? "" : String(selectedGame));
  currentGame = findGame(selectedGame);
  pvIndex = {white: null, black: null};
  pvSignature = {white: "", black: ""};
  chartHover = null;
  renderFocus();
});

$("flip").addEventListener("click", () => {
  flipped = !flipped;
  store(KEYS.flipped, flipped ? "true" : "false");
  renderFocus();
});

$("tabs").addEventListener("click", (/** @type {any} */ event) => {
  const button = event.target.closest("button[data-panel]");
  if (!button) return;
  selectedPanel = storedPanel(button.getAttribute("data-panel"));
  store(KEYS.panel, selectedPanel);
  chartHover = null;
  renderAnalysis();
});

$("pv-area").addEventListener("click", (/** @type {any} */ event) => {
  const button = event.target.closest("button");
  const block = event.target.closest(".pv-side");
  if (!button || !block || button.disabled) return;
  /** @type {Side} */
  const side = block.getAttribute("data-side") === "black" ? "black" : "white";
  if (button.hasAttribute("data-token")) {
    pvIndex[side] = Number(button.getAttribute("data-token"));
  } else if (button.hasAttribute("data-step")) {
    pvIndex[side] = (pvIndex[side] || 0) + Number(button.getAttribute("data-step"));
  }
  if (currentGame) renderPv(currentGame);
});

const canvas = $("chart");
canvas.addEventListener("mousemove", (/** @type {MouseEvent} */ event) => {
  const rect = canvas.getBoundingClientRect();
  const ratio = (event.clientX - rect.left - MARGIN.left) / Math.max(1, rect.width - MARGIN.left - MARGIN.right);
  chartHover = Math.min(1, Math.max(0, ratio));
  drawChart();
});
canvas.addEventListener("mouseleave", () => {
  chartHover = null;
  drawChart();
});
if (typeof ResizeObserver === "function") {
  new ResizeObserver(() => {
    if (currentGame && selectedPanel !== "pv") drawChart();
  }).observe($("chart-area"));
}

$("chat-form").addEventListener("submit", sendMessage);

// ---------------------------------------------------------------------
// Start

$("chat-name").value = load(KEYS.name) || "";
setText($("count"), "0 complete");
renderTabs();
connect();
