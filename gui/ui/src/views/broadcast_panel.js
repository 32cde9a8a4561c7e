// @ts-check
// The "Broadcast" card of the Live page's inspector column: starts and stops
// the local spectator server and the Internet share on top of it, shows
// where spectators reach it, and moderates their chat. The server, the share
// and the chat live on the native side; the panel calls their commands and
// rebuilds its view from the two status records every 1500 ms, so it also
// shows a server or share that ended by itself.

import {
  broadcastMessages,
  broadcastStatuses,
  clearBroadcastChat,
  sendBroadcastMessage,
  startBroadcast,
  startInternetBroadcast,
  stopBroadcast,
  stopInternetBroadcast,
} from "../broadcast_commands.js";
import {
  DEFAULT_NAME,
  DEFAULT_PORT,
  NAME_KEY,
  PORT_KEY,
  PORT_REFUSED,
  PREPARING,
  REFRESH_MS,
  SHARE_NOTE,
  STICK_PX,
  checkPort,
  messageId,
  messageTime,
  newMessages,
  panelView,
  readServerStatus,
  readShareStatus,
  sharing,
} from "../broadcast_logic.js";
import {el, errorText, setHidden, setText} from "../dom.js";
import {readItem, writeItem} from "../prefs.js";
import {storage} from "../store.js";
import {toast, toastError} from "./toast.js";

/** @typedef {import("../broadcast_logic.js").Sharing} Sharing */

/**
 * @typedef {object} Panel
 * @property {HTMLDetailsElement | null} card  the disclosure the panel sits in
 * @property {HTMLInputElement} port
 * @property {HTMLInputElement} chatEnabled
 * @property {HTMLButtonElement} startLocal
 * @property {HTMLButtonElement} startInternet
 * @property {HTMLButtonElement} stopInternet
 * @property {HTMLButtonElement} stopAll
 * @property {HTMLElement} stateLine
 * @property {HTMLElement} addressRow
 * @property {HTMLInputElement} address
 * @property {HTMLElement} viewers
 * @property {HTMLElement} scope
 * @property {HTMLElement} note
 * @property {HTMLElement} chat
 * @property {HTMLElement} log
 * @property {HTMLInputElement} author
 * @property {HTMLInputElement} message
 */

/** @type {Panel | null} */
let panel = null;
let refreshing = false;
let starting = false;
/** @type {bigint} */
let lastShown = 0n;
// Until the application information answers, "Start Internet" waits disabled.
/** @type {Sharing} */
let capability = {available: false, tooltip: "", note: SHARE_NOTE};
let timer = 0;

/**
 * @param {string} text
 * @param {string} id
 * @param {string} [cls]
 * @param {string} [title]
 */
function button(text, id, cls = "btn", title) {
  return el("button", {type: "button", class: cls, id, text, ...(title ? {title} : {})});
}

function clearLog() {
  if (!panel) return;
  panel.log.replaceChildren();
  lastShown = 0n;
}

/**
 * Appends the messages the log has not shown; a log read to its bottom
 * follows them.
 * @param {unknown} listing
 */
function appendMessages(listing) {
  if (!panel) return;
  const fresh = newMessages(listing, lastShown);
  if (fresh.length === 0) return;
  const log = panel.log;
  const atBottom = log.scrollHeight - log.scrollTop - log.clientHeight <= STICK_PX;
  for (const m of fresh) {
    log.append(
        el("div", {class: "bcast-msg", "data-id": String(m.id)}, el("strong", {class: "bcast-author", text: m.author}),
           " ", el("span", {class: "bcast-time", text: messageTime(m.timestamp)}), " ",
           el("span", {class: "bcast-text", text: m.text})));
    lastShown = messageId(m.id);
  }
  if (atBottom) log.scrollTop = log.scrollHeight;
}

/**
 * Rebuilds the panel from the two status records (and the chat). Skipped
 * while one is in flight or an Internet start is in progress.
 */
export async function refreshBroadcast() {
  const p = panel;
  if (!p || refreshing || starting) return;
  refreshing = true;
  try {
    const [serverAnswer, shareAnswer] = await broadcastStatuses();
    // An Internet start begun meanwhile owns the state line until it ends.
    if (starting) return;
    const server = readServerStatus(serverAnswer);
    const view = panelView(server, readShareStatus(shareAnswer), {starting, available: capability.available});
    setHidden(p.startLocal, view.startLocalHidden);
    setHidden(p.startInternet, view.startInternetHidden);
    p.startInternet.disabled = view.startInternetDisabled;
    setHidden(p.stopInternet, view.stopInternetHidden);
    setHidden(p.stopAll, view.stopAllHidden);
    p.port.disabled = view.settingsDisabled;
    p.chatEnabled.disabled = view.settingsDisabled;
    setHidden(p.addressRow, view.addressHidden);
    setHidden(p.chat, view.chatHidden);
    setText(p.viewers, view.viewers);
    setText(p.stateLine, view.stateLine);
    if (p.address.value !== view.address) p.address.value = view.address;
    setText(p.scope, view.scope);
    if (!server.running) {
      clearLog();
      return;
    }
    if (server.chat_enabled) appendMessages(await broadcastMessages());
  } catch (error) {
    setText(p.stateLine, errorText(error));
  } finally {
    refreshing = false;
  }
}

/** The port field's value when it is a good port; else the port toast. */
function chosenPort() {
  const port = panel ? checkPort(panel.port.value) : null;
  if (port === null) toastError(PORT_REFUSED);
  return port;
}

/** @param {number} port */
function storePort(port) {
  writeItem(storage(), PORT_KEY, String(port));
}

async function startLocal() {
  const p = panel;
  const port = chosenPort();
  if (!p || port === null) return;
  storePort(port);
  let status;
  try {
    status = await startBroadcast(port, p.chatEnabled.checked);
  } catch (error) {
    toastError(errorText(error));
    refreshBroadcast();
    return;
  }
  if (p.card) p.card.open = true;
  refreshBroadcast();
  toast(`Broadcast started on port ${readServerStatus(status).port ?? port}.`);
}

/**
 * Puts a text on the clipboard; gives whether it got there.
 * @param {string} text
 */
async function copy(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

async function startInternet() {
  const p = panel;
  const port = chosenPort();
  if (!p || port === null) return;
  starting = true;
  p.startInternet.disabled = true;
  p.port.disabled = true;
  p.chatEnabled.disabled = true;
  setText(p.stateLine, PREPARING);
  storePort(port);
  try {
    const share = readShareStatus(await startInternetBroadcast(port, p.chatEnabled.checked));
    if (p.card) p.card.open = true;
    const copied = share.url !== null && (await copy(share.url));
    toast(
        copied ? "Internet broadcast is live. Public address copied." :
                 "Internet broadcast is live. Use Copy address to share it.");
  } catch (error) {
    toastError(errorText(error));
    setText(p.stateLine, "Internet share failed · local broadcast may still be available.");
  } finally {
    starting = false;
    p.startInternet.disabled = !capability.available;
  }
  await refreshBroadcast();
}

async function stopInternet() {
  try {
    await stopInternetBroadcast();
  } catch (error) {
    toastError(errorText(error));
    refreshBroadcast();
    return;
  }
  refreshBroadcast();
  toast("Internet share stopped; local broadcast is still running.");
}

async function stopAll() {
  try {
    await stopBroadcast();
  } catch (error) {
    toastError(errorText(error));
    refreshBroadcast();
    return;
  }
  refreshBroadcast();
  toast("Broadcast and Internet share stopped.");
}

async function copyAddress() {
  const address = panel?.address.value ?? "";
  if (address === "") return;
  if (await copy(address)) toast("Broadcast address copied.");
  else toastError("Could not copy the broadcast address.");
}

async function send() {
  const p = panel;
  if (!p) return;
  const author = p.author.value.trim();
  const text = p.message.value.trim();
  if (author === "" || text === "") {
    toastError("Enter a chat name and message.");
    return;
  }
  writeItem(storage(), NAME_KEY, author);
  try {
    await sendBroadcastMessage(author, text);
  } catch (error) {
    toastError(errorText(error));
    refreshBroadcast();
    return;
  }
  p.message.value = "";
  refreshBroadcast();
}

async function clearChat() {
  // The clear reaches every spectator's page, so it is asked for once more.
  if (!window.confirm("Clear the chat for every viewer? Each spectator's page empties its chat log too.")) return;
  try {
    await clearBroadcastChat();
  } catch (error) {
    toastError(errorText(error));
    refreshBroadcast();
    return;
  }
  clearLog();
  refreshBroadcast();
  toast("Broadcast chat cleared.");
}

/**
 * Says whether this build shares over the Internet: `info` is the
 * application information, null when it could not be learned.
 * @param {{internet_sharing?: unknown, platform?: unknown} | null} info
 */
export function setSharingCapability(info) {
  capability = sharing(info);
  applyCapability();
}

function applyCapability() {
  if (!panel) return;
  panel.startInternet.title = capability.tooltip;
  panel.startInternet.disabled = !capability.available || starting;
  setText(panel.note, capability.note);
}

/**
 * Builds the panel into its card (once), fills the port and the chat
 * name from the stored preferences and starts the refresh.
 * @param {HTMLElement} host
 */
export function mountBroadcastPanel(host) {
  const store = storage();
  const port = el("input", {
    type: "number",
    id: "bcast-port",
    class: "bcast-port",
    min: 1024,
    max: 65535,
    step: 1,
    value: readItem(store, PORT_KEY) ?? DEFAULT_PORT,
  });
  const chatEnabled = el("input", {type: "checkbox", id: "bcast-chat-enabled", checked: true});
  const startLocalBtn = button("Start local", "bcast-start-local");
  const startInternetBtn = button("Start Internet", "bcast-start-internet", "btn primary");
  const stopInternetBtn = button("Stop Internet", "bcast-stop-internet");
  const stopAllBtn = button("Stop all", "bcast-stop-all", "btn danger");
  const stateLine = el(
      "p", {class: "bcast-state", id: "bcast-state", role: "status", text: "Off · nothing is exposed to the network."});
  const address = el(
      "input",
      {type: "text", id: "bcast-address", class: "bcast-address", readonly: true, "aria-label": "Broadcast address"});
  const viewers = el("span", {class: "bcast-viewers", id: "bcast-viewers", text: "0 viewers"});
  const scope = el("span", {class: "bcast-scope", id: "bcast-scope"});
  const addressRow = el(
      "div", {class: "bcast-address-row", hidden: true}, address, button("Copy address", "bcast-copy"), viewers, scope);
  const note = el("p", {class: "bcast-note muted", id: "bcast-note", text: capability.note});
  const log = el(
      "div", {class: "bcast-log", id: "bcast-log", role: "log", "aria-live": "polite", "aria-label": "Spectator chat"});
  const author = el("input", {
    type: "text",
    id: "bcast-author",
    maxlength: 32,
    "aria-label": "Chat name",
    value: readItem(store, NAME_KEY) ?? DEFAULT_NAME,
  });
  const message = el("input", {
    type: "text",
    id: "bcast-message",
    maxlength: 500,
    "aria-label": "Chat message",
    placeholder: "Message to viewers",
  });
  const chat =
      el("div", {class: "bcast-chat", hidden: true}, log,
         el("div", {class: "bcast-compose"}, author, message, button("Send", "bcast-send", "btn primary"),
            button("Clear", "bcast-clear", "btn", "Clear the chat for every viewer")));
  const body = el("div", { class: "bcast-body" },
    el("div", { class: "bcast-controls" },
      el("label", { class: "bcast-field", for: "bcast-port" }, el("span", { text: "Port" }), port),
      el("label", { class: "bcast-check" }, chatEnabled, " Allow spectator chat")),
    el("div", { class: "bcast-buttons" }, startLocalBtn, startInternetBtn, stopInternetBtn, stopAllBtn),
    stateLine, addressRow, note, chat);
    setHidden(stopInternetBtn, true);
    setHidden(stopAllBtn, true);
    // The Live page's card is a disclosure with its title and resize grip:
    // the panel goes in after the title.
    const card = host instanceof HTMLDetailsElement ? host : null;
    const title = host.querySelector(":scope > summary");
    if (title) title.after(body);
    else host.append(body);

    panel = {
      card,
      port,
      chatEnabled,
      startLocal: startLocalBtn,
      startInternet: startInternetBtn,
      stopInternet: stopInternetBtn,
      stopAll: stopAllBtn,
      stateLine,
      addressRow,
      address,
      viewers,
      scope,
      note,
      chat,
      log,
      author,
      message,
    };
    applyCapability();

    body.addEventListener("click", (event) => {
      const target = /** @type {HTMLElement} */ (event.target).closest("button");
      if (!target || /** @type {HTMLButtonElement} */ (target).disabled) return;
      if (target.id === "bcast-start-local") startLocal();
      else if (target.id === "bcast-start-internet") startInternet();
      else if (target.id === "bcast-stop-internet") stopInternet();
      else if (target.id === "bcast-stop-all") stopAll();
      else if (target.id === "bcast-copy") copyAddress();
      else if (target.id === "bcast-send") send();
      else if (target.id === "bcast-clear") clearChat();
    });
    message.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && !event.isComposing) {
        event.preventDefault();
        send();
      }
    });

    refreshBroadcast();
    if (!timer) timer = window.setInterval(refreshBroadcast, REFRESH_MS);
}
