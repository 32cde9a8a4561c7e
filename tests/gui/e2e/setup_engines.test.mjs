// Engine cards in Debian's chromium through the loopback bridge: pellmora
// probed and checked for compliance, a Debian engine checked too and its
// options offered as controls with only the changed one sent, and engines
// of our own that hang, print garbage or name themselves and their options
// with markup, while the page goes on working and shows every text as the
// text it is.
import assert from "node:assert/strict";
import {test} from "node:test";

import {PATIENCE, PELLMORA, STOCKFISH, call, missing, script, withApp} from "./app_support.mjs";

test(
    "a card probes pellmora and checks it; stockfish's options become controls",
    {skip: missing(STOCKFISH), timeout: 5 * PATIENCE}, async () => {
      await withApp(async (app, page, stage) => {
        await app.create();

        await app.command(1, PELLMORA);
        await app.cardTitle(1, "pellmora (uci)");
        const comply = app.card(1).getByRole("button", {name: "Check UCI compliance"});
        await comply.click();
        const line = app.card(1).locator(".card-compliance");
        await page.waitForFunction((el) => el.textContent.startsWith("✓ UCI compliant ("), await line.elementHandle());
        assert.match(await line.textContent(), /^✓ UCI compliant \(\d+ checks(, \d+ warning\(s\))?\)\.$/);
        assert.equal(await comply.isEnabled(), true);

        // Without a command the check says what is missing.
        await app.card(2).getByRole("button", {name: "Check UCI compliance"}).click();
        await app.card(2).locator(".card-compliance", {hasText: "Choose an engine executable first."}).waitFor();

        await app.command(2, STOCKFISH);
        const title = await app.cardTitle(2, /^Stockfish .+ \(uci\)$/);
        assert.equal(await app.card(2).getByLabel("Name", {exact: true}).inputValue(), title.replace(/ \(uci\)$/, ""));
        // The Debian engine's check runs while its options are looked at.
        await app.card(2).getByRole("button", {name: "Check UCI compliance"}).click();
        await app.card(2).locator("summary", {hasText: "Overrides & options"}).click();
        const hash = app.card(2).getByLabel(/^Hash \(1–\d+\)$/);
        assert.equal(await hash.getAttribute("type"), "number");
        assert.equal(await hash.getAttribute("min"), "1");
        assert.equal(await hash.inputValue(), "16");
        assert.equal(await app.card(2).getByLabel("Ponder", {exact: true}).getAttribute("type"), "checkbox");
        assert.equal(await app.card(2).getByLabel("SyzygyPath", {exact: true}).getAttribute("type"), "text");
        assert.equal(await app.card(2).getByText("Clear Hash").count(), 0, "a button option is no control");
        await app.card(2).getByRole("button", {name: /^Help: Threads/}).focus();
        await app.card(2)
            .getByText("Engine UCI option “Threads”. Its type and default come from the probed engine.")
            .waitFor();

        const stockfishLine = app.card(2).locator(".card-compliance");
        await page.waitForFunction((el) => /^[✓✗] /.test(el.textContent), await stockfishLine.elementHandle());
        assert.match(await stockfishLine.textContent(), /^✓ UCI compliant \(\d+ checks(, \d+ warning\(s\))?\)\.$/);

        // Only the option changed from its default goes into the configuration.
        await hash.fill("64");
        await app.card(2).getByLabel("Ponder", {exact: true}).check();
        await app.card(2).getByLabel("Ponder", {exact: true}).uncheck();
        const saved = stage.file("probed.toml");
        await app.dialog(saved);
        await page.getByRole("button", {name: "Save config…"}).click();
        await app.toast(`Saved ${saved}.`);
        const config = await call(app.bridge, "load_config", {path: saved});
        assert.deepEqual(config.engine.map((e) => e.option), [{}, {Hash: 64}]);
        assert.deepEqual(config.engine.map((e) => e.cmd), [PELLMORA, STOCKFISH]);
      });
    });

const MARKUP_ENGINE = `#!/bin/sh
# Speaks UCI, with markup in its name and in its options.
while read -r line; do
  case "$line" in
    uci)
      echo 'id name <img src=x onerror="window.__injected=1">'
      echo 'option name <b>Hash</b> type spin default 16 min 1 max 64'
      echo 'option name Style type combo default <i>solid</i> var <i>solid</i> var wild'
      echo 'option name Note type string default <script>window.__injected=2</script>'
      echo 'uciok' ;;
    isready) echo 'readyok' ;;
    quit) exit 0 ;;
  esac
done
`;

test(
    "engines that hang, print garbage or use markup leave the page working", {skip: missing(), timeout: 5 * PATIENCE},
    async () => {
      await withApp(async (app, page, stage) => {
        // Reads everything and answers nothing.
        const hang = script(stage, "hang", "#!/bin/sh\nwhile read -r line; do :; done\n");
        // Bytes that are no protocol at all, then gone.
        const garbage = script(
            stage, "garbage",
            "#!/bin/sh\nprintf '\\377\\376\\001<b>bold</b> garbage\\n'\nhead -c 65536 /dev/zero | tr '\\0' '#'\necho\nexit 3\n");
        const markup = script(stage, "markup", MARKUP_ENGINE);

        await app.create();
        await page.locator("#f-format").selectOption("round-robin");
        await page.getByRole("button", {name: "Add engine"}).click();
        await page.locator(".card").nth(2).waitFor();

        // The engine that hangs is spoken to as UCI, so its probe ends at the handshake's deadline.
        await app.card(1).locator("summary", {hasText: "Overrides & options"}).click();
        await app.card(1).getByLabel("Protocol", {exact: true}).selectOption("uci");
        await app.command(1, hang);
        await app.cardTitle(1, "Probing…");
        // Validation waits for it.
        await page.locator("#setup-validate").click();
        await page.waitForFunction(() => document.querySelector("#setup-validate").textContent === "Validating…");
        assert.equal(await page.textContent("#validation-box"), "Checking engines, openings, and resources…");

        // Meanwhile the other cards probe and the form takes edits.
        await app.command(2, garbage);
        await app.command(3, markup);
        const markupTitle = await app.cardTitle(3, "<img src=x onerror=\"window.__injected=1\"> (uci)");
        assert.equal(markupTitle, "<img src=x onerror=\"window.__injected=1\"> (uci)");
        assert.match(await app.cardTitle(2, /^✗ not a valid engine: /), /^✗ not a valid engine: .+/);
        await app.control("Rounds / cycles").fill("3");
        assert.equal(await app.control("Rounds / cycles").inputValue(), "3");
        assert.equal(await app.cardTitle(1, "Probing…"), "Probing…");

        await app.card(3).locator("summary", {hasText: "Overrides & options"}).click();
        const hash = app.card(3).getByLabel("<b>Hash</b> (1–64)", {exact: true});
        assert.equal(await hash.inputValue(), "16");
        assert.equal(await app.card(3).getByLabel("Style", {exact: true}).inputValue(), "<i>solid</i>");
        assert.equal(
            await app.card(3).getByLabel("Note", {exact: true}).inputValue(), "<script>window.__injected=2</script>");
        assert.equal(await app.card(3).getByRole("button", {name: "Help: <b>Hash</b> (1–64)"}).count(), 1);
        assert.equal(await page.locator(".cards img, .cards b, .cards i, .cards script").count(), 0);

        // The hung probe ends; so does the validation that waited for it, which
        // starts the engines as a start would and is not ready: the first
        // engine hangs in its handshake again, and its error is shown as text.
        assert.match(await app.cardTitle(1, /^✗ not a valid engine: /), /timeout waiting for uciok/);
        await page.waitForFunction(() => document.querySelector("#setup-validate").textContent === "Validate");
        const refused = page.locator("#validation-box .validation-line.error");
        await refused.waitFor();
        assert.match(await refused.textContent(), /^engine 'hang': .*uciok/);
        assert.equal(await page.locator("#validation-box .validation-summary").count(), 0);
        assert.equal(await page.evaluate(() => window.__injected), undefined);
        // A failed probe can be tried again by committing the command again
        // (this one hangs as before, so its title is seen while it waits).
        await app.command(1, hang);
        await app.cardTitle(1, "Probing…");
      });
    });
