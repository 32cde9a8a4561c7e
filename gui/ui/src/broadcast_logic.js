// @ts-check
// What the broadcast panel shows, from the two status records the native
// side answers (the local server's and the Internet share's): which buttons
// show, the state line, the address and its scope, the viewer count; the
// port check, the Internet-sharing availability texts, and which chat
// messages are new to the log.
//
// Pure module, no DOM.

export const PORT_KEY = "thandrosil-broadcast-port";
export const NAME_KEY = "thandrosil-broadcast-name";
export const DEFAULT_PORT = "8787";
export const DEFAULT_NAME = "Operator";
export const REFRESH_MS = 1500;
// A log scrolled to within this many pixels of its bottom follows new messages.
export const STICK_PX = 28;

export const PORT_REFUSED = "Choose a broadcast port from 1024 to 65535.";
export const PREPARING = "Preparing secure public link… first use downloads the verified connector.";

/**
 * The port typed into the field, when it is a whole number from 1024 to
 * 65535; null otherwise.
 * @param {string} text
 * @returns {number | null}
 */
export function checkPort(text) {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const port = Number(trimmed);
  return port >= 1024 && port <= 65535 ? port : null;
}

/**
 * The status of the local server, as far as the panel reads it.
 * @typedef {object} ServerStatus
 * @property {boolean} running
 * @property {unknown} port
 * @property {string | null} local_url
 * @property {string | null} network_url
 * @property {boolean} chat_enabled
 * @property {unknown} viewers
 */

/**
 * @typedef {object} ShareStatus
 * @property {boolean} running
 * @property {string | null} url
 */

/** @param {unknown} v */
function text(v) {
  return typeof v === "string" && v !== "" ? v : null;
}

/**
 * Reads a status answer; anything missing counts as off.
 * @param {any} answer
 * @returns {ServerStatus}
 */
export function readServerStatus(answer) {
  const a = answer && typeof answer === "object" ? answer : {};
  return {
    running: a.running === true,
    port: a.port,
    local_url: text(a.local_url),
    network_url: text(a.network_url),
    chat_enabled: a.chat_enabled === true,
    viewers: a.viewers,
  };
}

/**
 * @param {any} answer
 * @returns {ShareStatus}
 */
export function readShareStatus(answer) {
  const a = answer && typeof answer === "object" ? answer : {};
  return {running: a.running === true, url: text(a.url)};
}

/**
 * "{n} viewer" or "{n} viewers".
 * @param {unknown} n
 */
export function viewerText(n) {
  const count = typeof n === "number" || typeof n === "bigint" ? n : 0;
  return `${count} ${count === 1 || count === 1n ? "viewer" : "viewers"}`;
}

/**
 * Whether this build can share over the Internet, and what the panel says
 * about it: `info` is the application information, or null when it could not
 * be learned.
 * @typedef {object} Sharing
 * @property {boolean} available
 * @property {string} tooltip  of "Start Internet" ("" when available)
 * @property {string} note     the note under the address
 */

export const SHARE_NOTE =
    "Start Internet creates a temporary public HTTPS link through Cloudflare Quick Tunnel—no account, router setup, or " +
    "inbound firewall rule. First use downloads the pinned, SHA-256-verified Cloudflare connector. By starting it, you " +
    "accept Cloudflare's software license, terms, and privacy policy. The address changes when restarted and has no " +
    "uptime guarantee. Only spectator data and chat are exposed.";

/**
 * @param {{internet_sharing?: unknown, platform?: unknown} | null} info
 * @returns {Sharing}
 */
export function sharing(info) {
  if (info === null) {
    return {available: false, tooltip: "", note: "Internet-sharing capability could not be determined."};
  }
  if (info.internet_sharing === true) return {available: true, tooltip: "", note: SHARE_NOTE};
  const platform = typeof info.platform === "string" ? info.platform : "unknown";
  return {
    available: false,
    tooltip: `Internet sharing is not bundled for ${platform}`,
    note: `Internet sharing is unavailable in this ${
              platform} build. Local broadcast still works; publish it with your ` +
        "own trusted tunnel or reverse proxy.",
  };
}

/**
 * @typedef {object} PanelView
 * @property {boolean} startLocalHidden
 * @property {boolean} startInternetHidden
 * @property {boolean} startInternetDisabled
 * @property {boolean} stopInternetHidden
 * @property {boolean} stopAllHidden
 * @property {boolean} settingsDisabled  the port field and the chat tick box
 * @property {boolean} addressHidden
 * @property {boolean} chatHidden
 * @property {string} stateLine
 * @property {string} address
 * @property {string} scope
 * @property {string} viewers
 */

/**
 * The panel for these two statuses.
 * @param {ServerStatus} server
 * @param {ShareStatus} share
 * @param {{starting: boolean, available: boolean}} page  an Internet start in progress; the build can share
 * @returns {PanelView}
 */
export function panelView(server, share, page) {
  const view = {
    startLocalHidden: server.running,
    startInternetHidden: share.running,
    startInternetDisabled: page.starting || !page.available,
    stopInternetHidden: !share.running,
    stopAllHidden: !server.running,
    settingsDisabled: server.running || page.starting,
    addressHidden: !server.running,
    chatHidden: !(server.running && server.chat_enabled),
    stateLine: "Off · nothing is exposed to the network.",
    address: "",
    scope: "",
    viewers: viewerText(server.viewers),
  };
  if (!server.running) return view;
  const port = String(server.port ?? "");
  if (share.running && share.url) {
    view.address = share.url;
    view.scope = "Public HTTPS";
  } else if (server.network_url) {
    view.address = server.network_url;
    view.scope = "Local network";
  } else {
    view.address = server.local_url ?? "";
    view.scope = "This computer";
  }
  if (share.running) view.stateLine = "Live on the Internet · temporary Cloudflare address";
  else if (server.network_url) view.stateLine = `Live on this network · port ${port}`;
  else view.stateLine = `Live on this computer · port ${port}`;
  return view;
}

/**
 * @typedef {object} ChatMessage
 * @property {number | bigint} id
 * @property {string} author
 * @property {string} text
 * @property {unknown} timestamp  Unix seconds
 */

/**
 * A message identifier as an exact integer (0 when it is none).
 * @param {unknown} id
 */
export function messageId(id) {
  if (typeof id === "bigint") return id;
  if (typeof id === "number" && Number.isInteger(id)) return BigInt(id);
  return 0n;
}

/**
 * The messages of a listing that the log has not shown yet: those whose
 * identifier is above the last one shown, in identifier order.
 * @param {unknown} listing
 * @param {bigint} lastShown
 * @returns {ChatMessage[]}
 */
export function newMessages(listing, lastShown) {
  if (!Array.isArray(listing)) return [];
  return listing.filter((m) => m && typeof m === "object" && messageId(m.id) > lastShown)
      .map((m) => ({id: m.id, author: String(m.author ?? ""), text: String(m.text ?? ""), timestamp: m.timestamp}))
      .sort((a, b) => (messageId(a.id) < messageId(b.id) ? -1 : 1));
}

/**
 * A message's local time, hours and minutes ("14:03"); "" when unknown.
 * @param {unknown} seconds
 */
export function messageTime(seconds) {
  const n = typeof seconds === "bigint" ? Number(seconds) : seconds;
  if (typeof n !== "number" || !Number.isFinite(n)) return "";
  const d = new Date(n * 1000);
  if (Number.isNaN(d.getTime())) return "";
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}
