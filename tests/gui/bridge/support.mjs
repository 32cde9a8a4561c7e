// The bridge tests' stage: a bridge started on a home folder of its own, its
// ready line read, and pages that speak its WebSocket protocol. Everything
// waits for what it expects under a deadline only a hang reaches; nothing
// sleeps for a time.
import {spawn} from "node:child_process";
import {mkdirSync, mkdtempSync, rmSync, writeFileSync, chmodSync} from "node:fs";
import {tmpdir} from "node:os";
import path from "node:path";
import http from "node:http";
import net from "node:net";

export const BIN = process.env.THANDROSIL_BIN_DIR ?? path.resolve(import.meta.dirname, "../../../build/bin");
export const PELLMORA = path.join(BIN, "pellmora");
export const PLAY = path.join(BIN, "play");
export const PATIENCE = 60_000;
// How long a check that something does not happen watches, once everything
// expected has arrived.
export const QUIET = 300;

// Resolves with `promise`, or rejects naming `what` once `ms` have passed.
export function within(promise, what, ms = PATIENCE) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms`)), ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

// Asks `probe` (a command, say) again until its answer is truthy; that answer.
export async function poll(probe, what, ms = PATIENCE) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`no ${what} within ${ms} ms`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// A temporary folder with a home inside it whose Documents folder is named
// the XDG way; removed by `remove`.
export class Stage {
  constructor() {
    this.root = mkdtempSync(path.join(tmpdir(), "bridge-test-"));
    this.home = path.join(this.root, "home");
    mkdirSync(path.join(this.home, ".config"), {recursive: true});
    writeFileSync(path.join(this.home, ".config", "user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    // A file manager that only writes down what it was asked to show.
    this.tools = path.join(this.root, "tools");
    mkdirSync(this.tools);
    this.opened = path.join(this.root, "opened.txt");
    writeFileSync(path.join(this.tools, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$#:$1" >> '${this.opened}'\n`);
    chmodSync(path.join(this.tools, "xdg-open"), 0o755);
  }
  file(...parts) {
    return path.join(this.root, ...parts);
  }
  get tournaments() {
    return path.join(this.home, "Documents", "Thandrosil", "Tournaments");
  }
  get dataFolder() {
    return path.join(this.home, ".local", "share", "org.thandrosil.desktop");
  }
  // The environment of a program run on this stage.
  env(extra = {}) {
    const env = {
      ...process.env,
      HOME: this.home,
      PATH: `${this.tools}:${process.env.PATH}`,
      // No session bus: a notification fails at once instead of waiting for one.
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${this.file("no-bus")}`,
      ...extra
    };
    delete env.XDG_DATA_HOME;
    delete env.XDG_CONFIG_HOME;
    delete env.XDG_DOCUMENTS_DIR;
    return env;
  }
  remove() {
    rmSync(this.root, {recursive: true, force: true});
  }
}

// A running bridge: its address, what it wrote, and its end.
export class Bridge {
  // `program`: another copy of the bridge (one without pellmora beside it, say).
  static async start(stage, args = [], env = {}, program = path.join(BIN, "thandrosil-bridge")) {
    const child = spawn(program, args, {env: stage.env(env), stdio: ["ignore", "pipe", "pipe"]});
    const bridge = new Bridge(child);
    bridge.url = await within(bridge.#readyLine(), "ready line of the bridge");
    const parsed = new URL(bridge.url);
    bridge.port = Number(parsed.port);
    bridge.token = parsed.pathname.split("/")[1];
    return bridge;
  }

  constructor(child) {
    this.child = child;
    this.stdout = "";
    this.stderr = "";
    child.stdout.setEncoding("utf8");
    child.stderr.setEncoding("utf8");
    child.stdout.on("data", (text) => {
      this.stdout += text;
      this.#changed();
    });
    child.stderr.on("data", (text) => {
      this.stderr += text;
      this.#changed();
    });
    this.ended = new Promise((resolve) => child.on("exit", (code, signal) => {
      this.#changed();
      resolve({code, signal});
    }));
    this.watchers = new Set();
  }

  #changed() {
    for (const watch of this.watchers) watch();
  }

  // Resolves once `check()` holds, looked at after every output and at the end.
  until(check, what) {
    return within(
        new Promise((resolve, reject) => {
          const watch = () => {
            const value = check();
            if (value) {
              this.watchers.delete(watch);
              resolve(value);
              return;
            }
            if (this.child.exitCode !== null || this.child.signalCode !== null) {
              this.watchers.delete(watch);
              reject(new Error(`the bridge ended before ${what}; stderr: ${this.stderr}`));
            }
          };
          this.watchers.add(watch);
          watch();
        }),
        what);
  }

  async #readyLine() {
    const line =
        await this.until(() => /^bridge: (http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]+\/)\n/m.exec(this.stdout), "ready line");
    return line[1];
  }

  get wsUrl() {
    return `ws://127.0.0.1:${this.port}/${this.token}/ws`;
  }

  // A page on the bridge's WebSocket, opened.
  async page() {
    return Page.open(this.wsUrl);
  }

  // One HTTP request with these headers besides a Host of 127.0.0.1:PORT
  // (a header given as null is left out); the answer.
  request({method = "GET", target, headers = {}, body} = {}) {
    const sent = {host: `127.0.0.1:${this.port}`, ...headers};
    for (const name of Object.keys(sent))
      if (sent[name] === null) delete sent[name];
    return within(
        new Promise((resolve, reject) => {
          // A connection of its own: no kept-alive one the server may close meanwhile.
          const request = http.request(
              {host: "127.0.0.1", port: this.port, method, path: target, headers: sent, setHost: false, agent: false},
              (response) => {
                const chunks = [];
                response.on("data", (chunk) => chunks.push(chunk));
                response.on(
                    "end",
                    () =>
                        resolve({status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks)}));
              });
          request.on("upgrade", (response, socket) => {
            socket.destroy();
            resolve({status: response.statusCode, headers: response.headers, body: Buffer.alloc(0)});
          });
          request.on("error", reject);
          if (body !== undefined) request.end(body);
          else request.end();
        }),
        `answer to ${method} ${target}`);
  }

  // The status of the answer to a request written byte for byte.
  async raw(text) {
    return Number(/^HTTP\/1\.1 (\d+)/.exec(await this.exchange(text))?.[1] ?? 0);
  }

  // Everything the bridge wrote back, up to its close, to a request written
  // byte for byte; a reset rejects.
  exchange(text) {
    return within(
        new Promise((resolve, reject) => {
          const socket = net.connect(this.port, "127.0.0.1", () => socket.end(text));
          let received = "";
          socket.setEncoding("latin1");
          socket.on("data", (chunk) => {
            received += chunk;
          });
          socket.on("end", () => resolve(received));
          socket.on("error", reject);
        }),
        "answer to a raw request");
  }

  // Queues the file-dialog double's next answer (a path, or null).
  async answerDialog(answer) {
    const answered =
        await this.request({method: "POST", target: `/${this.token}/test/dialog`, body: JSON.stringify(answer)});
    if (answered.status !== 200) throw new Error(`dialog answer refused: ${answered.status} ${answered.body}`);
  }

  // Stops the bridge (a kill, as a closed program ends) and waits for its end.
  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill("SIGKILL");
    await this.ended;
  }
}

// One page: its calls, with their ids, and the frames it receives.
export class Page {
  static open(url, options) {
    const socket = new WebSocket(url, options);
    const page = new Page(socket);
    return within(
        new Promise((resolve, reject) => {
          socket.addEventListener("open", () => resolve(page), {once: true});
          socket.addEventListener("error", () => reject(new Error(`cannot open ${url}`)), {once: true});
        }),
        "open WebSocket");
  }

  constructor(socket) {
    this.socket = socket;
    this.frames = [];  // every frame, parsed, in arrival order
    this.watchers = new Set();
    this.nextId = 1;
    this.closed = new Promise((resolve) => socket.addEventListener("close", (event) => {
      this.#changed();
      resolve({code: event.code, reason: event.reason});
    }));
    socket.addEventListener("message", (message) => {
      this.frames.push(JSON.parse(message.data));
      this.#changed();
    });
  }

  #changed() {
    for (const watch of this.watchers) watch();
  }

  // Resolves with `check()`'s value once it is truthy, looked at after every frame.
  until(check, what, ms = PATIENCE) {
    return within(
        new Promise((resolve, reject) => {
          const watch = () => {
            const value = check();
            if (value) {
              this.watchers.delete(watch);
              resolve(value);
              return;
            }
            if (this.socket.readyState === WebSocket.CLOSED) {
              this.watchers.delete(watch);
              reject(new Error(`the WebSocket closed before ${what}`));
            }
          };
          this.watchers.add(watch);
          watch();
        }),
        what, ms);
  }

  // Sends a frame: an object as its JSON text, a string as it is.
  send(frame) {
    this.socket.send(typeof frame === "string" ? frame : JSON.stringify(frame));
  }

  // The answer frame of `id`.
  answerOf(id, what = `answer to ${JSON.stringify(id)}`) {
    return this.until(() => this.frames.find((frame) => "ok" in frame && frame.id === id), what);
  }

  // Calls `cmd` and waits for its answer frame: {ok, result} or {ok, error}.
  async call(cmd, args = {}) {
    const id = this.nextId++;
    this.send({id, cmd, args});
    return this.answerOf(id, `answer to ${cmd}`);
  }

  // The result of `cmd`; an Error with the program's text when it fails.
  async invoke(cmd, args = {}) {
    const answer = await this.call(cmd, args);
    if (!answer.ok) throw new Error(answer.error);
    return answer.result;
  }

  // The error text of `cmd`, which must fail.
  async failure(cmd, args = {}) {
    const answer = await this.call(cmd, args);
    if (answer.ok) throw new Error(`${cmd} answered ${JSON.stringify(answer.result)}, not an error`);
    return answer.error;
  }

  ready() {
    this.send({ready: true});
  }

  events(name) {
    return this.frames.filter((frame) => "event" in frame && (name === undefined || frame.event === name));
  }

  // The logged events of the run, in arrival order.
  runEvents() {
    return this.events("thandrosil://event").map((frame) => frame.payload);
  }

  // Waits for a run event that `match` accepts; returns it.
  runEvent(match, what) {
    return this.until(() => this.runEvents().find(match), what);
  }

  // Waits for the end of the run.
  finished(times = 1) {
    return this.until(() => this.events("thandrosil://finished").length >= times, "thandrosil://finished");
  }

  // Watches for QUIET ms and gives the frames that arrived meanwhile.
  async quietly() {
    const before = this.frames.length;
    await new Promise((resolve) => setTimeout(resolve, QUIET));
    return this.frames.slice(before);
  }

  close() {
    this.socket.close();
    return this.closed;
  }
}

// A configuration's JSON form for pellmora engines ("A", "B", ...), as the
// interface sends it; `delay` makes each move take that many milliseconds.
export function pellmoraConfig({
  event = "Bridge test",
  format = "round-robin",
  engines = 2,
  games = 2,
  delay = 0,
  concurrency = 1,
  extra = {},
  output = {}
} = {}) {
  const names = ["A", "B", "C", "D"].slice(0, engines);
  return {
    event,
    format,
    games,
    concurrency,
    maxmoves: 40,
    repeat: true,
    engine: names.map(
        (name, i) =>
            ({name, cmd: PELLMORA, args: ["--name", name, "--seed", String(i + 1), "--delay-ms", String(delay)]})),
    each: {tc: "60+1", timemargin: 500},
    output: {pgn: "games.pgn", "rating-interval": 1, ...output},
    ...extra,
  };
}

// Checks that the events hold the sequence numbers from `first` on, one after another.
export function seqsOf(events) {
  return events.map((event) => event.seq);
}
export function consecutive(from, count) {
  return Array.from({length: count}, (_, i) => from + i);
}
