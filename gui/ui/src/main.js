// @ts-check
// The interface's entry, bundled with every module it imports into the one
// app.js the program embeds. For now a small frame: the program's name and
// version, the launch error, one line on the open run kept current from the
// snapshot, and the close confirmation.
import {invoke, listen, ready} from './bridge.js';

const CLOSE_QUESTION =
  'A tournament is still running. Closing now stops this app process; the event log remains resumable.\n\nClose Thandrosil?';
// The first event of a burst asks for one snapshot this much later; events
// arriving meanwhile add nothing.
const EVENT_POLL_DELAY_MS = 50;

/**
 * @param {string} id
 * @returns {HTMLElement}
 */
function element(id) {
  const found = document.getElementById(id);
  if (!found) throw new Error(`the page has no #${id}`);
  return found;
}

const versionLine = element('shell-version');
const statusLine = element('shell-status');
const errorList = element('shell-errors');

/** @param {unknown} error */
function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}

/** @param {string} text */
function showError(text) {
  const item = document.createElement('li');
  item.textContent = text;
  errorList.append(item);
}

/**
 * The one line on the open run, and its state for the colour of the chip.
 * @param {any} snapshot
 * @returns {{state: string, text: string}}
 */
function describeRun(snapshot) {
  if (!snapshot || (!snapshot.started && !snapshot.running && !snapshot.finished)) {
    return {state: 'idle', text: 'No tournament is running.'};
  }
  const name = snapshot.event_name || 'Tournament';
  const games =
    snapshot.planned_games == null
      ? `${snapshot.completed} games`
      : `${snapshot.completed}/${snapshot.planned_games} games`;
  if (snapshot.running && snapshot.paused) return {state: 'paused', text: `${name} · ${games} · paused`};
  if (snapshot.running) {
    return {state: 'running', text: `${name} · ${games} · running, ${snapshot.active_games} in play`};
  }
  const cause = snapshot.stop_cause && snapshot.stop_cause !== 'completed' ? ` (${snapshot.stop_cause})` : '';
  return {state: 'finished', text: `${name} · ${games} · finished${cause}`};
}

// At most one snapshot in flight; a poll asked for meanwhile runs once after.
let polling = false;
let pollAgain = false;
let pollTimer = 0;

async function poll() {
  if (polling) {
    pollAgain = true;
    return;
  }
  polling = true;
  do {
    pollAgain = false;
    try {
      const {state, text} = describeRun(await invoke('snapshot', {selectedGame: null}));
      statusLine.dataset.state = state;
      statusLine.textContent = text;
    } catch {
      // A failed snapshot leaves the page as it is; the next event polls again.
    }
  } while (pollAgain);
  polling = false;
}

listen('thandrosil://event', () => {
  if (pollTimer) return;
  pollTimer = window.setTimeout(() => {
    pollTimer = 0;
    poll();
  }, EVENT_POLL_DELAY_MS);
});

listen('thandrosil://finished', () => {
  poll();
});

listen('thandrosil://close-requested', async (notice) => {
  if (notice && notice.running && !window.confirm(CLOSE_QUESTION)) return;
  try {
    await invoke('confirm_exit');
  } catch (error) {
    // The window stays open; the next close request asks again.
    showError(`Closing failed: ${errorText(error)}`);
  }
});

async function start() {
  ready();
  try {
    const info = await invoke('app_info');
    versionLine.textContent = `Version ${info.version}`;
  } catch {
    versionLine.textContent = 'Version unknown';
  }
  try {
    const options = await invoke('launch_options');
    if (options && options.error) showError(options.error);
  } catch {
    // No launch options: the page starts as without a command line.
  }
  await poll();
}

start();
