// @ts-check
// The commands of the Live page's Broadcast card: the local spectator
// server, the Internet share on top of it, and the spectators' chat. Each
// gives the program's answer as it came; the card reads the status records
// (broadcast_logic.js) and shows failures.

import {invoke} from "./bridge.js";

/** The server's and the share's status records, asked for together. */
export function broadcastStatuses() {
  return Promise.all([invoke("broadcast_status"), invoke("internet_broadcast_status")]);
}

/** The chat's messages. */
export function broadcastMessages() {
  return invoke("broadcast_messages");
}

/**
 * Starts the local server; answers with its status record.
 * @param {number} port
 * @param {boolean} chatEnabled
 */
export function startBroadcast(port, chatEnabled) {
  return invoke("start_broadcast", {port, chatEnabled});
}

/**
 * Starts the Internet share (and the local server under it when it is not
 * running); answers with the share's status record.
 * @param {number} port
 * @param {boolean} chatEnabled
 */
export function startInternetBroadcast(port, chatEnabled) {
  return invoke("start_internet_broadcast", {port, chatEnabled});
}

/** Stops the Internet share; the local server goes on. */
export function stopInternetBroadcast() {
  return invoke("stop_internet_broadcast");
}

/** Stops the local server and the share with it. */
export function stopBroadcast() {
  return invoke("stop_broadcast");
}

/**
 * Posts a message to the chat as the operator.
 * @param {string} author
 * @param {string} text
 */
export function sendBroadcastMessage(author, text) {
  return invoke("send_broadcast_message", {author, text});
}

/** Empties the chat. */
export function clearBroadcastChat() {
  return invoke("clear_broadcast_chat");
}
