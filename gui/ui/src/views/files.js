// @ts-check
// The "Tournament files" card: the run folder with "Copy path" and "Reveal
// folder", and the run's output files. The Live column shows it compact (the
// folder's last path component, the full path as tooltip, the list folded
// into a disclosure); the Results page shows it in full.
//
// Each host is built once and then updated in place; the file list is only
// rebuilt when its content changed, so an open disclosure stays open.

import {copyText} from "../clipboard.js";
import {el, errorText, setHidden, setText} from "../dom.js";
import {drawnParts} from "../drawn.js";
import {countText} from "../format.js";
import {revealPath} from "../run_commands.js";
import {toast, toastError} from "./toast.js";

/** @typedef {import("../json64.js").JsonObject} JsonObject */

/**
 * @typedef {object} FilesView
 * @property {HTMLElement} folder
 * @property {HTMLElement} list
 * @property {HTMLDetailsElement | null} fold
 * @property {HTMLElement | null} foldTitle
 * @property {string} dir
 */

/** @type {WeakMap<HTMLElement, FilesView>} */
const views = new WeakMap();
const drawn = drawnParts();

/**
 * The last component of a path ("/a/b/run" gives "run").
 * @param {string} path
 */
export function lastComponent(path) {
  const parts = path.split(/[\\/]+/).filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

/**
 * The output files of a snapshot as kind and path texts; the kind with its
 * underscores shown as blanks.
 * @param {unknown} artifacts
 * @returns {{kind: string, path: string}[]}
 */
export function artifactRows(artifacts) {
  if (!Array.isArray(artifacts)) return [];
  const rows = [];
  for (const a of artifacts) {
    if (typeof a !== "object" || a === null || Array.isArray(a)) continue;
    const {kind, path} = /** @type {{kind?: unknown, path?: unknown}} */ (a);
    rows.push({kind: String(kind ?? "").replaceAll("_", " "), path: String(path ?? "")});
  }
  return rows;
}

/**
 * @param {HTMLElement} host
 * @param {boolean} compact
 * @returns {FilesView}
 */
function build(host, compact) {
  const folder = el("div", {class: "files-folder"});
  const list = el("ul", {class: "files-list"});
  /** @type {FilesView} */
  const view = {folder, list, fold: null, foldTitle: null, dir: ""};
  const copy = el("button", {
    type: "button",
    class: "btn small",
    text: "Copy path",
    "on:click": async () => {
      try {
        await copyText(view.dir);
        toast("Tournament path copied.");
      } catch (error) {
        toastError(errorText(error));
      }
    },
  });
  const reveal = el("button", {
    type: "button",
    class: "btn small",
    text: "Reveal folder",
    "on:click": async () => {
      try {
        await revealPath(view.dir);
      } catch (error) {
        toastError(errorText(error));
      }
    },
  });
  let files;
  if (compact) {
    view.foldTitle = el("summary", {class: "disc-title"});
    view.fold = el("details", {class: "disc files-fold"}, view.foldTitle, list);
    files = view.fold;
  } else files = list;
  host.replaceChildren(
      el("h3", {class: "panel-title", text: "Tournament files"}),
      folder,
      el("div", {class: "files-actions"}, copy, reveal),
      files,
  );
  host.classList.add("files", compact ? "files-compact" : "files-full");
  views.set(host, view);
  return view;
}

/**
 * Draws the "Tournament files" block into `host` from a snapshot; hidden
 * without a run folder.
 * @param {HTMLElement} host
 * @param {JsonObject | null} snapshot
 * @param {{compact?: boolean}} [how]
 */
export function renderFiles(host, snapshot, how = {}) {
  const compact = how.compact === true;
  const dir = typeof snapshot?.run_dir === "string" ? snapshot.run_dir : "";
  setHidden(host, dir === "");
  if (dir === "") return;
  const view = views.get(host) ?? build(host, compact);
  view.dir = dir;
  setText(view.folder, compact ? lastComponent(dir) : dir);
  if (view.folder.title !== dir) view.folder.title = dir;
  const rows = artifactRows(snapshot?.artifact_paths);
  if (drawn.changed(view.list, rows)) {
    view.list.replaceChildren(...rows.map(
        (r) =>
            el("li", {class: "files-item"}, el("span", {class: "files-kind", text: r.kind}),
               el("span", {class: "files-path", text: r.path, title: r.path}))));
  }
  if (view.foldTitle) setText(view.foldTitle, countText(rows.length, "file"));
}
