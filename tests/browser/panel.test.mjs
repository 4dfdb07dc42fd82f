// kxsim's web panel in a real browser (Debian's chromium through playwright-core),
// against a running session of the interface library: the register's side is
// library_driver.py, the customer and the faults are the page's buttons.
//
// Environment (set by ctest, see CMakeLists.txt): KXSIM, KX_PYTHON, PYTHONPATH,
// KXLOGICS_LIBRARY, KX_CHROMIUM, KX_SCREENSHOT (where the screenshot goes).
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const env = (name) => {
  const value = process.env[name];
  assert.ok(value, `${name} must be set (run through ctest)`);
  return value;
};

// A child whose output lines are collected and awaited.
function startProcess(program, args, options) {
  const child = spawn(program, args, { stdio: ["pipe", "pipe", "pipe"], ...options });
  const lines = [];
  const waiters = [];
  const collect = (stream, prefix) => {
    createInterface({ input: stream }).on("line", (line) => {
      lines.push(prefix + line);
      for (const w of [...waiters]) {
        const found = w.match(prefix + line);
        if (found !== undefined) {
          waiters.splice(waiters.indexOf(w), 1);
          w.resolve(found);
        }
      }
    });
  };
  collect(child.stdout, "");
  collect(child.stderr, "stderr: ");
  const waitFor = (match, ms, what) =>
    new Promise((resolve, reject) => {
      for (const line of lines) {
        const found = match(line);
        if (found !== undefined) return resolve(found);
      }
      const waiter = { match, resolve };
      waiters.push(waiter);
      setTimeout(() => {
        waiters.splice(waiters.indexOf(waiter), 1);
        reject(new Error(`${program}: no ${what} within ${ms} ms; output:\n${lines.join("\n")}`));
      }, ms);
    });
  return { child, lines, waitFor };
}

// The register: one call at a time, answers matched by id.
class Register {
  constructor(proc) {
    this.proc = proc;
    this.next = 1;
  }
  async call(name, ...args) {
    const id = this.next++;
    this.proc.child.stdin.write(JSON.stringify({ id, call: name, args }) + "\n");
    return this.proc.waitFor((line) => {
      if (!line.startsWith("{")) return undefined;
      const answer = JSON.parse(line);
      return answer.id === id ? answer : undefined;
    }, 15000, `answer to ${name}`);
  }
  waitEvent(pred, what, from = 0) {
    let seen = 0;
    return this.proc.waitFor((line) => {
      if (!line.startsWith("{") || seen++ < from) return undefined;
      const event = JSON.parse(line);
      return event.event && pred(event) ? event : undefined;
    }, 10000, what);
  }
}

// The screenshot is not blank: enough pixels differ from the page's background and
// there are many colours (text, arrows, buttons). Decoded in a blank page of its own
// (the panel's page allows no images from elsewhere).
async function pictureStats(browser, png) {
  const scratch = await browser.newPage();
  return scratch.evaluate(async (data) => {
    const image = new Image();
    image.src = "data:image/png;base64," + data;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, image.width, image.height).data;
    const colours = new Set();
    const counts = new Map();
    for (let i = 0; i < pixels.length; i += 4 * 7) {
      const key = (pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2];
      colours.add(key);
      counts.set(key, (counts.get(key) || 0) + 1);
    }
    const samples = pixels.length / (4 * 7);
    const commonest = Math.max(...counts.values());
    return { width: image.width, height: image.height, colours: colours.size, other: 1 - commonest / samples };
  }, png.toString("base64"));
}

test("the panel drives and shows a sale of a running library session", { timeout: 90000 }, async () => {
  const work = mkdtempSync(join(tmpdir(), "kxpanel-"));
  const config = join(work, "config");
  mkdirSync(config);
  for (const name of ["kxlogics.ini", "wirello.ini", "kxlang.ini"]) writeFileSync(join(config, name), "");
  mkdirSync(join(work, "logs"));
  const childEnv = { ...process.env, KXCONFIG: config, KXLOGS: join(work, "logs") };

  const sim = startProcess(env("KXSIM"), [
    "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0", "--heartbeat-ms", "0",
    "--trace", join(work, "kxsim.trace"),
  ], { env: childEnv });
  let driver = null;
  let browser = null;
  try {
    const panelUrl = await sim.waitFor((l) => l.match(/^panel (http:\/\/127\.0\.0\.1:\d+\/)$/)?.[1], 10000, "panel line");
    const linkPort = await sim.waitFor((l) => l.match(/^listening on 127\.0\.0\.1:(\d+)$/)?.[1], 10000, "listening line");

    driver = startProcess(env("KX_PYTHON"), [join(dirname(new URL(import.meta.url).pathname), "library_driver.py"),
      `Type:RS232;Name:127.0.0.1:${linkPort};`], { env: childEnv });
    await driver.waitFor((l) => (l === '{"ready": true}' ? true : undefined), 15000, "library session");
    const register = new Register(driver);
    assert.equal((await register.call("login", 1, 7)).ok, true);
    assert.equal((await register.call("enable_payin")).ok, true);

    browser = await chromium.launch({ executablePath: env("KX_CHROMIUM"), headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"] });
    const page = await browser.newPage({ viewport: { width: 1500, height: 900 } });
    const pageErrors = [];
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    await page.goto(panelUrl);
    await page.waitForFunction(() => document.getElementById("live").textContent.includes("following"));

    // The customer pays 20.00 from the page: the register hears 2000, the page shows 20.00.
    const before = driver.lines.length;
    await page.getByRole("button", { name: "insert 20.00", exact: true }).click();
    const paid = await register.waitEvent((e) => e.event === "StatusEvent" && e.amount === 2000,
      "status callback with 2000", before);
    assert.equal(paid.status, 0);
    await page.waitForFunction(() => document.getElementById("paid-in").textContent === "20.00");

    // The sale: 12.50 due, so 7.50 change goes out. The diagram gains the payout
    // frame and the device's busy and ready messages, decoded.
    const due = await register.call("amount_due", 1250, "sale-1");
    assert.equal(due.ok, true, JSON.stringify(due));
    const payoutRow = page.locator('.row.from-host.kind-frame', { hasText: "F0000075000002000" });
    await payoutRow.first().waitFor();
    const payoutWords = await payoutRow.first().locator(".w").textContent();
    assert.match(payoutWords, /payout 7\.50/);
    const busyRow = page.locator(".row.from-device.kind-frame", { hasText: /busy/ });
    await busyRow.first().waitFor();
    await page.waitForFunction(() => {
      const rows = [...document.querySelectorAll(".row.from-device.kind-frame")];
      const busy = rows.findIndex((r) => r.querySelector(".w").textContent.includes("busy"));
      return busy >= 0 && rows.slice(busy + 1).some((r) => r.querySelector(".w").textContent.includes("ready"));
    });
    assert.equal(await page.locator(".row.kind-ENQ").count() > 0, true);
    assert.equal(await page.locator(".row.kind-EOT").count() > 0, true);

    // The page's state has caught up: ready again, the 20.00 kept, the change paid.
    await page.waitForFunction(() => document.getElementById("status-text").textContent.startsWith("0 ready"));
    await page.waitForFunction(() => document.getElementById("paid-in").textContent === "0.00");
    const shot = await page.screenshot({ path: env("KX_SCREENSHOT") });
    const stats = await pictureStats(browser, shot);
    assert.ok(stats.width >= 1000 && stats.height >= 600, JSON.stringify(stats));
    assert.ok(stats.colours > 50 && stats.other > 0.05, "screenshot looks blank: " + JSON.stringify(stats));

    // A fault switched on from the page: the device goes silent, the register's next
    // call meets it (no answer: a time-out), and the diagram marks it.
    await page.getByRole("button", { name: "silent on", exact: true }).click();
    await page.locator("#faults .chip", { hasText: "silent on" }).waitFor();
    const refused = await register.call("disable_payin");
    assert.equal(refused.ok, false, JSON.stringify(refused));
    assert.equal(refused.code, 7, JSON.stringify(refused));
    await page.locator(".row.note.kind-fault", { hasText: "silent on" }).first().waitFor();
    await page.getByRole("button", { name: "silent off", exact: true }).click();
    await page.locator("#faults .none").waitFor();
    assert.deepEqual(pageErrors, []);
  } finally {
    if (browser) await browser.close();
    if (driver) {
      driver.child.stdin.end();
      await new Promise((resolve) => {
        const timer = setTimeout(() => { driver.child.kill("SIGKILL"); resolve(); }, 10000);
        driver.child.on("exit", () => { clearTimeout(timer); resolve(); });
      });
    }
    sim.child.kill("SIGTERM");
    await new Promise((resolve) => {
      if (sim.child.exitCode !== null) return resolve();
      const timer = setTimeout(() => { sim.child.kill("SIGKILL"); resolve(); }, 5000);
      sim.child.on("exit", () => { clearTimeout(timer); resolve(); });
    });
    rmSync(work, { recursive: true, force: true });
  }
});
