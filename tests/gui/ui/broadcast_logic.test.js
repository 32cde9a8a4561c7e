// The broadcast panel's rules: the port check, the view of the two status
// records, the Internet-sharing availability, and which chat messages are new.
import assert from "node:assert/strict";
import {test} from "node:test";

process.env.TZ = "UTC";

const {
  SHARE_NOTE,
  checkPort,
  messageTime,
  newMessages,
  panelView,
  readServerStatus,
  readShareStatus,
  sharing,
  viewerText,
} = await import("../../../gui/ui/src/broadcast_logic.js");

test("the port must be a whole number from 1024 to 65535", () => {
  const rows = [
    ["8787", 8787],
    ["1024", 1024],
    ["65535", 65535],
    [" 9000 ", 9000],
    ["1023", null],
    ["65536", null],
    ["80", null],
    ["0", null],
    ["8787.5", null],
    ["8787.0", null],
    ["1e4", null],
    ["-9000", null],
    ["", null],
    ["port", null],
  ];
  for (const [text, port] of rows) assert.equal(checkPort(text), port, JSON.stringify(text));
});

test("the panel for each state of the server and the share", () => {
  const off = readServerStatus(
      {running: false, port: 8787, local_url: null, network_url: null, chat_enabled: true, viewers: 0});
  const local = readServerStatus({
    running: true,
    port: 9100,
    local_url: "http://127.0.0.1:9100",
    network_url: null,
    chat_enabled: false,
    viewers: 1
  });
  const lan = readServerStatus({
    running: true,
    port: 9100,
    local_url: "http://127.0.0.1:9100",
    network_url: "http://192.168.1.20:9100",
    chat_enabled: true,
    viewers: 3
  });
  const noShare = readShareStatus({running: false, url: null});
  const share = readShareStatus({running: true, url: "https://quiet-river.trycloudflare.com"});
  const page = {starting: false, available: true};
  const rows = [
    // [what, server, share, page, state line, address, scope, viewers, start local, start internet, stop internet, stop all, settings off, address row, chat]
    [
      "off", off, noShare, page, "Off · nothing is exposed to the network.", "", "", "0 viewers", true, true, false,
      false, false, false, false
    ],
    [
      "this computer", local, noShare, page, "Live on this computer · port 9100", "http://127.0.0.1:9100",
      "This computer", "1 viewer", false, true, false, true, true, true, false
    ],
    [
      "the network", lan, noShare, page, "Live on this network · port 9100", "http://192.168.1.20:9100",
      "Local network", "3 viewers", false, true, false, true, true, true, true
    ],
    [
      "the Internet", lan, share, page, "Live on the Internet · temporary Cloudflare address",
      "https://quiet-river.trycloudflare.com", "Public HTTPS", "3 viewers", false, false, true, true, true, true, true
    ],
  ];
  for (const [what, server, sh, p, line, address, scope, viewers, ...shown] of rows) {
    const v = panelView(server, sh, p);
    assert.deepEqual([v.stateLine, v.address, v.scope, v.viewers], [line, address, scope, viewers], what);
    assert.deepEqual(
        [
          !v.startLocalHidden, !v.startInternetHidden, !v.stopInternetHidden, !v.stopAllHidden, v.settingsDisabled,
          !v.addressHidden, !v.chatHidden
        ],
        shown, what);
  }
  // "Start Internet" waits disabled during a start and in a build without sharing.
  assert.equal(panelView(off, noShare, page).startInternetDisabled, false);
  assert.equal(panelView(off, noShare, {starting: true, available: true}).startInternetDisabled, true);
  assert.equal(panelView(off, noShare, {starting: true, available: true}).settingsDisabled, true);
  assert.equal(panelView(off, noShare, {starting: false, available: false}).startInternetDisabled, true);
  // A status answer missing its fields reads as off.
  assert.equal(
      panelView(readServerStatus(null), readShareStatus(undefined), page).stateLine,
      "Off · nothing is exposed to the network.");
  assert.deepEqual(
      [viewerText(0), viewerText(1), viewerText(2), viewerText(1n), viewerText(null)],
      ["0 viewers", "1 viewer", "2 viewers", "1 viewer", "0 viewers"]);
});

test("Internet sharing: available, not bundled, or unknown", () => {
  assert.deepEqual(
      sharing({internet_sharing: true, platform: "linux-x86_64"}), {available: true, tooltip: "", note: SHARE_NOTE});
  assert.deepEqual(sharing({internet_sharing: false, platform: "linux-arm64"}), {
    available: false,
    tooltip: "Internet sharing is not bundled for linux-arm64",
    note:
        "Internet sharing is unavailable in this linux-arm64 build. Local broadcast still works; publish it with your own trusted tunnel or reverse proxy.",
  });
  assert.deepEqual(
      sharing(null), {available: false, tooltip: "", note: "Internet-sharing capability could not be determined."});
});

test("only messages above the last one shown are new, in order", () => {
  const listing = [
    {id: 3, author: "Ann", text: "third", timestamp: 1700000160},
    {id: 1, author: "Ann", text: "first", timestamp: 1700000000},
    {id: 2, author: "<b>Bob</b>", text: "<img src=x>", timestamp: 1700000100},
    null,
  ];
  assert.deepEqual(newMessages(listing, 0n).map((m) => m.id), [1, 2, 3]);
  assert.deepEqual(newMessages(listing, 2n).map((m) => m.text), ["third"]);
  assert.deepEqual(newMessages(listing, 3n), [], "a message already shown is never appended again");
  // After "Clear" the server numbers on; the log starts again from the next one.
  assert.deepEqual(newMessages([{id: 4, author: "A", text: "after", timestamp: 0}], 0n).map((m) => m.id), [4]);
  // Identifiers beyond 2^53 compare exactly.
  assert.deepEqual(
      newMessages([{id: 9007199254740993n, author: "A", text: "x", timestamp: 0}], 9007199254740992n).length, 1);
  assert.deepEqual(newMessages("nonsense", 0n), []);
  assert.equal(messageTime(1700000100), "22:15");
  assert.equal(messageTime(null), "");
});
