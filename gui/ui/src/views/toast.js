// Toasts: one message at a time at the bottom right, gone after 7000 ms.
// Successes are polite status messages, failures assertive alerts.

import {el} from "../dom.js";

export const TOAST_MS = 7000;

/** @type {HTMLElement | null} */
let region = null;
let timer = 0;

/** @param {HTMLElement} container */
export function mountToasts(container) {
  region = container;
}

/**
 * Shows a toast, replacing the one on screen.
 * @param {string} text
 * @param {"success" | "error"} [kind]
 */
export function toast(text, kind = "success") {
  if (!region) return;
  window.clearTimeout(timer);
  const shown = el("div", {
    class: `toast toast-${kind}`,
    role: kind === "error" ? "alert" : "status",
    "aria-live": kind === "error" ? "assertive" : "polite",
    text,
  });
  // A toast sits over whatever is at the window's corner (the Tournament
  // files card among others): the pointer coming to it moves it out of the
  // way, and clicks reach what lies beneath. It is still read out and stays
  // in the page until its time is up.
  shown.addEventListener("pointerenter", () => shown.classList.add("toast-away"), {once: true});
  region.replaceChildren(shown);
  timer = window.setTimeout(() => region?.replaceChildren(), TOAST_MS);
}

/** @param {string} text */
export function toastError(text) {
  toast(text, "error");
}
