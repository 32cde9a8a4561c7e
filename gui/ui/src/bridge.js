// @ts-check
// The page's one way to the program: commands, events and file dialogs, over
// whichever transport runs the page. In the desktop window that is WebKit's
// script message handlers ("invoke", "dialog", "ready") and the program's
// calls of window.__thandrosil.receive; in a browser it is the loopback
// bridge's WebSocket beside the page (same envelopes as frames). Nothing else
// in the interface knows which one it is.
//
// Every text to and from the program goes through json64.js, so integers
// beyond 2^53 (seeds, sequence numbers, the "no clock" sentinel) arrive as
// bigints and go back out with all their digits.

import {parseJson, stringifyJson} from "./json64.js";

/**
 * @typedef {{name: string, extensions: string[]}} FileFilter
 * @typedef {{title?: string, filters?: FileFilter[], directory?: string | null, folder?: boolean}} OpenOptions
 * @typedef {{title?: string, filters?: FileFilter[], defaultPath?: string | null}} SaveOptions
 * @typedef {(payload: any) => void} Listener
 * @typedef {{resolve: (value: any) => void, reject: (error: Error) => void}} Pending
 */

/**
 * Reads the text of an answer, an event or a frame. The one place the
 * program's JSON is parsed, so an exact reader of large integers can take its
 * place.
 * @param {string} text
 * @returns {any}
 */
export function parseAnswer(text) {
  return parseJson(text);
}

/** @type {Map<string, Set<Listener>>} */
const listeners = new Map();

/**
 * Hands one event envelope {"event", "payload"} to its listeners; a listener
 * that throws does not keep the event from the others.
 * @param {any} envelope
 */
function dispatchEvent(envelope) {
  if (!envelope || typeof envelope.event !== "string") return;
  const set = listeners.get(envelope.event);
  if (!set) return;
  for (const fn of [...set]) {
    try {
      fn(envelope.payload);
    } catch (error) {
      console.error(`listener of ${envelope.event} failed`, error);
    }
  }
}

/**
 * The message text of whatever a transport rejected with.
 * @param {unknown} reason
 * @returns {Error}
 */
function asError(reason) {
  if (reason instanceof Error) return reason;
  return new Error(typeof reason === "string" ? reason : String(reason));
}

/**
 * @typedef {object} Transport
 * @property {(call: {id: number, cmd: string, args: object}) => Promise<any>} invoke
 * @property {(request: object) => Promise<string | null>} dialog
 * @property {() => void} ready
 */

/**
 * The desktop window: each message handler answers its own message.
 * @param {any} handlers window.webkit.messageHandlers
 * @returns {Transport}
 */
function webkitTransport(handlers) {
  /** @type {any} */ (window).__thandrosil = {
    /** @param {string} text */
    receive(text) {
      dispatchEvent(parseAnswer(text));
    },
  };
  return {
    async invoke(call) {
      let text;
      try {
        text = await handlers.invoke.postMessage(stringifyJson(call));
      } catch (reason) {
        throw asError(reason);
      }
      return parseAnswer(text);
    },
    async dialog(request) {
      let text;
      try {
        text = await handlers.dialog.postMessage(stringifyJson(request));
      } catch (reason) {
        throw asError(reason);
      }
      return parseAnswer(text);
    },
    ready() {
      handlers.ready.postMessage("ready");
    },
  };
}

/**
 * The loopback bridge: one WebSocket beside the page; answers find their
 * call by its id.
 * @returns {Transport}
 */
function socketTransport() {
  const url = new URL("ws", location.href);
  url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
  const socket = new WebSocket(url);
  /** @type {Map<number, Pending>} */
  const pending = new Map();
  /** @type {string[]} */
  let unsent = [];
  let closed = false;
  let nextDialog = -1;

  /** @param {object} frame */
  function send(frame) {
    const text = stringifyJson(frame);
    if (closed) throw new Error("the connection to the program is closed");
    if (socket.readyState === WebSocket.OPEN) socket.send(text);
    else unsent.push(text);
  }

  /**
   * @param {number} id
   * @param {object} frame
   * @returns {Promise<any>}
   */
  function request(id, frame) {
    return new Promise((resolve, reject) => {
      pending.set(id, {resolve, reject});
      try {
        send(frame);
      } catch (error) {
        pending.delete(id);
        reject(asError(error));
      }
    });
  }

  socket.addEventListener("open", () => {
    for (const text of unsent) socket.send(text);
    unsent = [];
  });
  socket.addEventListener("message", (message) => {
    if (typeof message.data !== "string") return;
    const frame = parseAnswer(message.data);
    if (frame && typeof frame.event === "string") {
      dispatchEvent(frame);
      return;
    }
    const waiting = frame ? pending.get(frame.id) : undefined;
    if (!waiting) {
      if (frame && frame.ok === false) console.error(`the program refused a message: ${frame.error}`);
      return;
    }
    pending.delete(frame.id);
    if (frame.ok) waiting.resolve(frame.result);
    else waiting.reject(new Error(String(frame.error)));
  });
  socket.addEventListener("close", () => {
    closed = true;
    const error = new Error("the connection to the program is closed");
    for (const waiting of pending.values()) waiting.reject(error);
    pending.clear();
  });

  return {
    invoke(call) {
      return request(call.id, call);
    },
    dialog(dialog) {
      // Dialog ids count down, so they never meet a command's.
      const id = nextDialog--;
      return request(id, {id, dialog});
    },
    ready() {
      try {
        send({ready: true});
      } catch (error) {
        console.error(errorMessage(error));
      }
    },
  };
}

/** @param {unknown} error */
function errorMessage(error) {
  return asError(error).message;
}

/** @returns {Transport} */
function pickTransport() {
  const handlers = /** @type {any} */ (window).webkit?.messageHandlers;
  return handlers?.invoke ? webkitTransport(handlers) : socketTransport();
}

const transport = pickTransport();
let nextId = 1;

/**
 * Calls a command of the program.
 * @param {string} cmd
 * @param {object} [args]
 * @returns {Promise<any>} the parsed answer; rejects with an Error whose
 *   message is the program's error text
 */
export function invoke(cmd, args = {}) {
  return transport.invoke({id: nextId++, cmd, args});
}

/**
 * Listens to a program event.
 * @param {string} event
 * @param {Listener} fn called with the parsed payload
 * @returns {() => void} stops listening
 */
export function listen(event, fn) {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(fn);
  return () => {
    set?.delete(fn);
  };
}

/** Tells the program the page listens: the events it held flow in order. */
export function ready() {
  transport.ready();
}

export const dialogs = {
  /**
   * The native open dialog (a folder with `folder: true`).
   * @param {OpenOptions} [options]
   * @returns {Promise<string | null>} the chosen absolute path, or null
   */
  open(options = {}) {
    const {title, filters, directory, folder} = options;
    return transport.dialog({kind: "open", title, filters, directory, folder});
  },
  /**
   * The native save dialog.
   * @param {SaveOptions} [options]
   * @returns {Promise<string | null>} the chosen absolute path, or null
   */
  save(options = {}) {
    const {title, filters, defaultPath} = options;
    return transport.dialog({kind: "save", title, filters, defaultPath});
  },
};
