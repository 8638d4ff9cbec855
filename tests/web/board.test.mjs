// The web board in a real browser: Debian's Chromium driven by
// playwright-core. One session, as a person would use the player: switch
// on, hear the greeting, move through the menu with the keypad and the
// keyboard, record from the (fake) microphone with the button held, play
// the recording back, save the session and replay it with zorl-sim; and the
// server's refusals; the registers and logic-analyser panels; the board's
// state saved, restored, downloaded and uploaded back; another
// image and media set loaded from the page, and a reset whose image is
// half written. Prints the figures at the end.
//
//   node board.test.mjs --sim ZORL_SIM --elf ELF --media MANIFEST --hola HOLA.raw --out DIR
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync, mkdirSync, mkdtempSync, rmSync, copyFileSync, readdirSync } from 'node:fs';
import { dirname } from 'node:path';
import http from 'node:http';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const arg = (name) => {
  const i = process.argv.indexOf(`--${name}`);
  if (i < 0 || i + 1 >= process.argv.length) throw new Error(`missing --${name}`);
  return process.argv[i + 1];
};
const SIM = arg('sim'), ELF = arg('elf'), MEDIA = arg('media'), HOLA = arg('hola');
// A folder of this run's own inside --out, so that two runs of the suite at
// once in one tree never share files; removed when the run passes, kept for
// a look when it fails.
mkdirSync(arg('out'), { recursive: true });
const OUT = mkdtempSync(`${arg('out')}/run-`);
const REFS = `${OUT}/pictures`;
mkdirSync(REFS, { recursive: true });

// The pictures to expect, drawn by the simulator itself (headless, flat out).
{
  const here = new URL('.', import.meta.url).pathname;
  const r = spawnSync(SIM, ['--headless', '--scenario', `${here}pictures.scn`, '--output', REFS, '--media', MEDIA, ELF],
                      { encoding: 'utf8', timeout: 60000 });
  if (r.status !== 0) throw new Error(`the reference pictures: ${r.stderr}`);
}
const figures = {};
let step = 'start';
const log = (s) => { step = s; console.log(`- ${s}`); };

// --- the simulator ------------------------------------------------------------------
// Its image is a copy, to be half written later as a rebuild would.
const BOARD_ELF = `${OUT}/board.elf`;
copyFileSync(ELF, BOARD_ELF);
const sim = spawn(SIM, ['--ui', 'web', '--listen', '127.0.0.1:0', '--no-open', '--media', MEDIA, BOARD_ELF],
                  { stdio: ['ignore', 'pipe', 'pipe'] });
let simErr = '';
sim.stderr.on('data', (d) => { simErr += d; });
const url = await new Promise((resolve, reject) => {
  let out = '';
  const timer = setTimeout(() => reject(new Error(`no address printed; stderr: ${simErr}`)), 15000);
  sim.stdout.on('data', (d) => {
    out += d;
    const m = out.match(/http:\/\/127\.0\.0\.1:\d+\//);
    if (m) { clearTimeout(timer); resolve(m[0]); }
  });
  sim.on('exit', (code) => reject(new Error(`zorl-sim exited (${code}): ${simErr}`)));
});
const { port } = new URL(url);
const cpuTicks = () => {
  const f = readFileSync(`/proc/${sim.pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(f[11]) + Number(f[12]);  // utime + stime
};

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--autoplay-policy=no-user-gesture-required', '--use-fake-ui-for-media-stream',
         '--use-fake-device-for-media-stream', '--no-sandbox'],
});
const problems = [];
try {
  const context = await browser.newContext({ viewport: { width: 1300, height: 1000 } });
  await context.grantPermissions(['microphone'], { origin: url.slice(0, -1) });
  const page = await context.newPage();
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('request', (r) => { if (!r.url().startsWith(url) && !r.url().startsWith('data:')) problems.push(`request outside the server: ${r.url()}`); });

  // The page compares its canvas with a PNG of the panel (levels as greys).
  await page.addInitScript(() => {
    window.pngGreys = async (bytes) => {
      const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const c = new OffscreenCanvas(bmp.width, bmp.height), g = c.getContext('2d');
      g.drawImage(bmp, 0, 0);
      const d = g.getImageData(0, 0, bmp.width, bmp.height).data, out = new Uint8Array(bmp.width * bmp.height);
      for (let i = 0; i < out.length; i++) out[i] = d[4 * i];
      return out;
    };
    window.canvasGreys = () => {
      const d = document.getElementById('lcd').getContext('2d').getImageData(0, 0, 320, 240).data;
      const out = new Uint8Array(320 * 240);
      for (let i = 0; i < out.length; i++) out[i] = d[4 * i];
      return out;
    };
    window.differs = (a, b) => { let n = 0; for (let i = 0; i < a.length; i++) n += a[i] !== b[i]; return n; };
    window.refs = {};
    window.loadRef = async (name, b64) => {
      window.refs[name] = await window.pngGreys(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));
    };
    window.canvasIs = (name) => window.differs(window.refs[name], window.canvasGreys()) === 0;
    window.canvasIsServerShot = async () => {
      const r = await fetch('/screenshot.png');
      return window.differs(await window.pngGreys(new Uint8Array(await r.arrayBuffer())), window.canvasGreys());
    };
  });
  const ref = (name) => readFileSync(`${REFS}/${name}`).toString('base64');
  const waitCanvas = async (name, timeout = 8000) => {
    await page.evaluate(([n, b64]) => window.loadRef(n, b64), [name, ref(name)]);
    await page.waitForFunction((n) => window.canvasIs(n), name, { timeout, polling: 50 });
  };
  const boardTime = () => page.evaluate(() => (window.zorl.status ? window.zorl.status.t : 0));
  const waitBoardTime = (t, timeout = 15000) =>
    page.waitForFunction((t) => window.zorl.status && window.zorl.status.t >= t, t, { timeout });
  const fetchBytes = async (path) => {
    const b64 = await page.evaluate(async (p) => {
      const r = await fetch(p);
      if (!r.ok) throw new Error(`${p}: ${r.status}`);
      const u = new Uint8Array(await r.arrayBuffer());
      let s = '';
      for (let i = 0; i < u.length; i += 0x8000) s += String.fromCharCode(...u.subarray(i, i + 0x8000));
      return btoa(s);
    }, path);
    return Buffer.from(b64, 'base64');
  };
  const wavSamples = (buf) => new Int16Array(buf.buffer, buf.byteOffset + 44, (buf.length - 44) >> 1);
  // A stop of the stream (a pause, flat out, main returning, a reset): the
  // player plays out what it has and goes quiet, and that is no underrun.
  // (An underrun of a host too busy to keep up may still come; a run that
  // fell behind the wall clock says so in its stalls, and is not judged.)
  const stops = [];
  const quietStop = async (what, act) => {
    const before = await page.evaluate(() => ({ u: window.zorl.audio.underruns, s: window.zorl.status.stalls, e: window.zorl.audio.ends }));
    await act();
    await page.waitForFunction((e) => window.zorl.audio.ends > e && !window.zorl.audio.playing && window.zorl.audio.buffered === 0,
                               before.e, { timeout: 5000 });
    const after = await page.evaluate(() => ({ u: window.zorl.audio.underruns, s: window.zorl.status.stalls }));
    stops.push(what);
    if (after.s === before.s) assert.equal(after.u, before.u, `${what}: no underrun`);
  };

  log('the page loads, says how to start and what the keys do');
  await page.goto(url);
  await page.waitForFunction(() => window.zorl.connected && window.zorl.screens > 0);
  figures.pageLoadMs = await page.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd);
  await page.waitForFunction(() => /waits for the left push button/.test(document.getElementById('state').textContent));
  const keyText = (k) => page.locator(`[data-control="key${k}"]`).innerText();
  for (const [k, role] of [['0', 'up'], ['4', 'down'], ['2', 'accept'], ['1', 'back'], ['f', 'power off']])
    assert.match(await keyText(k), new RegExp(role), `key ${k} says "${role}"`);
  assert.match(await page.locator('.legend').innerText(), /settings menu can reassign them/);

  log('the left button: the welcome picture, the greeting, the main menu');
  await waitBoardTime(1.0);
  const white = await page.evaluate(() => Array.from(window.canvasGreys()));
  await page.click('#pb-left');
  const pressedAt = await boardTime();
  await page.waitForFunction((w) => window.differs(Uint8Array.from(w), window.canvasGreys()) > 1000, white, { timeout: 3000 });
  await waitCanvas('welcome.png', 3000);
  const before = await page.evaluate(() => ({ ...window.zorl.audio }));
  await page.waitForFunction(() => document.getElementById('state').textContent === 'Running.');
  await waitCanvas('main-menu.png', 10000);
  const holaFrames = Math.floor(readFileSync(HOLA).length / 4);
  figures.greetingClipFrames = holaFrames;
  const received = (await page.evaluate(() => window.zorl.audio.frames)) - before.frames;
  assert.ok(received >= holaFrames, `${received} frames arrived while the ${holaFrames}-frame greeting played`);
  // What arrived is played (the jitter buffer may still hold the last of it).
  await page.waitForFunction(([p, n]) => window.zorl.audio.played - p >= n || window.zorl.audio.dropped > 0,
                             [before.played, holaFrames], { timeout: 5000 }).catch(() => {});
  const audio = await page.evaluate(() => ({ ...window.zorl.audio }));
  figures.greetingFramesPlayed = audio.played - before.played;
  // Underruns and drops count gaps in the stream. A simulator starved of
  // CPU (the machine busy with other work) falls behind the wall clock and
  // says so (stalls); only a run that kept real time must have none.
  const stalls = await page.evaluate(() => window.zorl.status.stalls);
  figures.underruns = audio.underruns;
  figures.stalls = stalls;
  if (stalls === 0) {
    assert.equal(audio.underruns, 0, 'no underrun at real time');
    assert.equal(audio.dropped, 0, 'nothing dropped at real time');
    assert.ok(audio.played - before.played >= holaFrames,
              `the worklet played ${audio.played - before.played} frames for the ${holaFrames}-frame greeting`);
  } else {
    console.log(`  (the simulator fell behind the wall clock ${stalls} times: underruns ${audio.underruns}, ` +
                `dropped ${audio.dropped}, played ${audio.played - before.played} not checked)`);
  }
  figures.audioBufferMs = (1000 * audio.buffered) / audio.rate;
  figures.audioLatencyMs = audio.latencyMs;
  figures.greetingToMenuS = (await boardTime()) - pressedAt;

  // The screen's text, for screen readers.
  await page.waitForFunction(() => /Grabar/.test(document.getElementById('screen-text').textContent), null, { timeout: 3000 });
  assert.doesNotMatch(await page.locator('#st-codec').textContent(), /-0 dB/);

  log('the canvas shows what the simulator shows (paused: the same moment); a step of 10 ms');
  await quietStop('a pause', async () => {
    await page.click('#pause');
    await page.waitForFunction(() => window.zorl.status.paused);
  });
  assert.equal(await page.evaluate(() => window.canvasIsServerShot()), 0, 'canvas and screenshot agree');
  await page.waitForTimeout(300);
  assert.equal(await page.locator('#st-latency').textContent(), '–', 'no latency while nothing plays');
  const pausedAt = await boardTime();
  await page.click('#step-10');
  await page.waitForFunction((t) => window.zorl.status.t > t, pausedAt);
  const stepped = (await boardTime()) - pausedAt;
  // (Both times are seconds in floating point: their difference may fall a
  // rounding short of the step's exact 10 ms.)
  assert.ok(stepped >= 0.010 - 1e-9 && stepped < 0.0101, `a step of 10 ms took ${stepped} s`);
  await page.click('#pause');
  await page.waitForFunction(() => !window.zorl.status.paused);

  log('the idle main menu: the simulator sleeps');
  const c0 = cpuTicks(), w0 = Date.now();
  await page.waitForTimeout(2000);
  figures.idleCpuPercent = (100 * (cpuTicks() - c0) / 100) / ((Date.now() - w0) / 1000);

  log('keypad clicks and keyboard keys move the arrow, whatever control of the page has the focus');
  await page.click('[data-control="key4"]');
  await page.waitForTimeout(300);
  await page.click('#mute');
  await page.click('#mute');
  await page.keyboard.press('4');
  await page.waitForTimeout(300);
  await page.click('#look');
  await page.click('#look');
  await page.click('#volume');
  await page.keyboard.press('0');
  await waitCanvas('main-menu-grabar.png', 3000);
  figures.inputToScreenMs = await page.evaluate(() => window.zorl.latency.samples.slice());

  log('recording from the microphone with the left button held');
  await page.selectOption('#source', 'mic');  // the list keeps the focus: keys still go to the board
  await page.waitForFunction(() => window.zorl.mic.blocks > 10, null, { timeout: 5000 });
  await page.keyboard.press('2');
  await waitCanvas('record.png', 3000);
  const box = await page.locator('#pb-left').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.waitForFunction(() => document.getElementById('led-right').classList.contains('on'), null, { timeout: 3000 });
  // Held through the end of the recording: the menu follows with no new press.
  await page.waitForFunction(() => !document.getElementById('led-right').classList.contains('on'), null, { timeout: 10000 });
  await waitCanvas('main-menu.png', 3000);
  await page.mouse.up();
  const input = wavSamples(await fetchBytes('/session-input.wav'));
  let loud = 0;
  for (const s of input) loud += Math.abs(s) > 500;
  figures.micSamplesLoud = loud;
  assert.ok(loud > 2000, `the microphone reached the codec (${loud} loud samples of ${input.length})`);

  log('the recording played back is not silence');
  await page.waitForTimeout(300);
  await page.keyboard.press('4');
  await page.waitForTimeout(300);
  await page.keyboard.press('4');
  await page.waitForTimeout(300);
  const soundBefore = wavSamples(await fetchBytes('/sound.wav')).length;
  await page.keyboard.press('2');
  await quietStop('flat out', () => page.selectOption('#speed', 'max'));
  const playStart = await boardTime();
  await page.waitForTimeout(400);
  assert.equal(await page.locator('#st-buffer').textContent(), 'not streamed at as fast as possible');
  await waitBoardTime(playStart + 6, 20000);
  await page.selectOption('#speed', 'realtime');
  const sound = wavSamples(await fetchBytes('/sound.wav'));
  let playedLoud = 0;
  for (let i = soundBefore; i < sound.length; i++) playedLoud += Math.abs(sound[i]) > 500;
  figures.playbackLoudSamples = playedLoud;
  assert.ok(playedLoud > 2000, `the playback was heard (${playedLoud} loud samples)`);

  log('the session saved from the page replays to the same final screen and the same sound');
  await page.click('#pause');
  await page.waitForFunction(() => window.zorl.status.paused);
  writeFileSync(`${OUT}/zorl-session.scn`, await fetchBytes('/session.scn'));
  writeFileSync(`${OUT}/zorl-session-input.wav`, await fetchBytes('/session-input.wav'));
  const liveSound = wavSamples(await fetchBytes('/sound.wav'));
  const replay = spawnSync(SIM, ['--headless', '--scenario', `${OUT}/zorl-session.scn`, '--media', MEDIA,
                                 '--audio-out', `${OUT}/replay.wav`, ELF], { encoding: 'utf8', timeout: 60000 });
  assert.equal(replay.status, 0, `replay: ${replay.stderr}`);
  const replaySound = wavSamples(readFileSync(`${OUT}/replay.wav`));
  assert.equal(replaySound.length, liveSound.length, 'the replay made as much sound');
  let firstDiff = -1;
  for (let i = 0; i < liveSound.length && firstDiff < 0; i++) if (liveSound[i] !== replaySound[i]) firstDiff = i;
  assert.equal(firstDiff, -1, `the replay's sound differs from sample ${firstDiff} on`);

  log('a second page sees the same board');
  const second = await context.newPage();
  second.on('pageerror', (e) => problems.push(`second page error: ${e.message}`));
  await second.goto(url);
  await second.waitForFunction(() => window.zorl.screens > 0 && window.zorl.status);
  const same = await second.evaluate(async () => {
    const r = await fetch('/screenshot.png');
    const bmp = await createImageBitmap(await r.blob());
    const c = new OffscreenCanvas(320, 240), g = c.getContext('2d');
    g.drawImage(bmp, 0, 0);
    const ref = g.getImageData(0, 0, 320, 240).data, d = document.getElementById('lcd').getContext('2d').getImageData(0, 0, 320, 240).data;
    let n = 0;
    for (let i = 0; i < ref.length; i += 4) n += ref[i] !== d[i];
    return n;
  });
  assert.equal(same, 0, 'the second page shows the paused board');
  await second.close();

  const inputsBefore = await page.evaluate(() => window.zorl.status.inputs);
  log('refusals: another origin, a malformed message, an oversized upload, a path outside the assets');
  const raw = (opts, body) => new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port, ...opts }, (res) => { res.resume(); resolve(res.statusCode); });
    req.on('upgrade', () => resolve(101));
    req.on('error', () => resolve('closed'));
    if (body) req.end(body); else req.end();
  });
  const upgrade = { path: '/ws', headers: { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
                                            'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' } };
  assert.equal(await raw({ ...upgrade, headers: { ...upgrade.headers, Origin: 'http://evil.example' } }), 403);
  assert.equal(await raw({ ...upgrade, headers: { ...upgrade.headers, Origin: url.slice(0, -1) } }), 101);
  assert.equal(await raw({ path: '/etc/passwd' }), 404);
  assert.equal(await raw({ path: '/../CMakeLists.txt' }), 404);
  assert.equal(await raw({ path: '/', headers: { Host: 'evil.example' } }), 403);
  assert.equal(await raw({ path: '/audio-in', method: 'POST', headers: { Origin: 'http://evil.example' } }, 'RIFF'), 403);
  assert.equal(await raw({ path: '/audio-in', method: 'POST',
                           headers: { Origin: url.slice(0, -1), 'Content-Length': String(17 << 20) } }, 'RIFF'), 413);
  assert.equal(await raw({ path: '/audio-in', method: 'POST', headers: { Origin: url.slice(0, -1) } }, 'not a wav'), 400);
  const answer = await page.evaluate(() => new Promise((resolve) => {
    const ws = new WebSocket(`ws://${location.host}/ws`);
    ws.onopen = () => ws.send('{"type":"control","control":"key4",');
    ws.onmessage = (e) => { if (typeof e.data === 'string' && JSON.parse(e.data).type === 'error') { ws.send('x'.repeat(20000)); resolve(JSON.parse(e.data).message); } };
  }));
  assert.equal(answer, 'not JSON');
  await page.click('#pause');
  const t0 = await boardTime();
  await waitBoardTime(t0 + 0.5, 5000);  // unharmed: still running, still connected
  assert.ok(await page.evaluate(() => window.zorl.connected));

  log('a warning of the board shows on the page (a line faster than the firmware reads it)');
  await page.fill('#serial-line', 'abcdef0123'.repeat(4));  // typed here, not pressed on the board
  await page.press('#serial-line', 'Enter');
  await page.waitForFunction(() => /overrun/.test(document.getElementById('warnings').textContent), null, { timeout: 5000 });
  // Logged as its text and its CR: its letters and digits went to the
  // serial port, none to the keypad.
  await page.waitForFunction((n) => window.zorl.status.inputs >= n, inputsBefore + 2).catch(() => {});
  assert.equal(await page.evaluate(() => window.zorl.status.inputs), inputsBefore + 2, 'the line, and no key');

  log('the registers and the logic analyser: sent while open, nothing once closed');
  await page.click('#regs-panel summary');
  await page.waitForFunction(() => window.zorl.registers && document.querySelectorAll('#regs tr').length > 0);
  await page.selectOption('#regs-block', 'uart0');
  await page.waitForFunction(() => window.zorl.registers.block === 'uart0' &&
                             /UBRDIV = 0x/.test(document.getElementById('regs').textContent));
  await page.click('#la-panel summary');
  await page.selectOption('#la-span', '2000');
  await page.fill('#serial-line', 'x');
  await page.press('#serial-line', 'Enter');
  await page.waitForFunction(() => window.zorl.analyser &&
                             window.zorl.analyser.signals.some((s) => s.name === 'uart0.rxd' && s.changes.length > 0),
                             null, { timeout: 5000 });
  const p0 = cpuTicks(), pw0 = Date.now();
  await page.waitForTimeout(2000);
  figures.panelsOpenCpuPercent = (100 * (cpuTicks() - p0) / 100) / ((Date.now() - pw0) / 1000);
  await page.click('#regs-panel summary');
  await page.click('#la-panel summary');
  await page.waitForTimeout(300);
  const p1 = cpuTicks(), pw1 = Date.now();
  const panelMessages = await page.evaluate(() => window.zorl.panelMessages);
  await page.waitForTimeout(1000);
  assert.equal(await page.evaluate(() => window.zorl.panelMessages), panelMessages, 'closed panels get nothing');
  figures.panelsClosedCpuPercent = (100 * (cpuTicks() - p1) / 100) / ((Date.now() - pw1) / 1000);

  log('power off, reset: the state says so, and neither is an underrun; a reset with the image half written keeps the board');
  await page.click('#lcd');  // away from the serial line
  await quietStop('power off', async () => {
    await page.keyboard.press('f');
    await page.waitForFunction(() => /main returned/.test(document.getElementById('state').textContent), null, { timeout: 20000 });
  });
  const whole = readFileSync(BOARD_ELF);
  writeFileSync(BOARD_ELF, whole.subarray(0, whole.length >> 1));
  await page.click('#reset');
  await page.waitForFunction(() => /could not be reset: .*board\.elf/.test(document.getElementById('banner').textContent));
  assert.match(await page.locator('#state').textContent(), /main returned/, 'the board before it stays');
  assert.ok(await page.evaluate(() => window.zorl.connected), 'and the server');
  writeFileSync(BOARD_ELF, whole);
  await page.click('#reset');
  await page.waitForFunction(() => /waits for the left push button/.test(document.getElementById('state').textContent));
  await page.waitForFunction(() => window.zorl.audio.playing, null, { timeout: 5000 });  // streaming again
  await quietStop('a reset', () => page.click('#reset'));
  figures.streamStops = stops.join(', ');

  log('the board\'s state: saved, moved on, restored; downloaded and uploaded back; a corrupt file refused');
  {
    const mark = problems.length;
    const greys = () => page.evaluate(() => Array.from(window.canvasGreys()));
    const canvasIs = (want, timeout = 5000) =>
      page.waitForFunction((w) => window.differs(Uint8Array.from(w), window.canvasGreys()) === 0, want, { timeout, polling: 50 });
    const note = (what, n) => page.waitForFunction(([w, n]) => window.zorl.stateNotes.filter((m) => m.what === w).length >= n,
                                                   [what, n], { timeout: 10000 });
    // A screen that stays: the menu after the reset, the arrow one place down.
    await page.selectOption('#speed', 'max');
    await page.click('#lcd');
    await page.keyboard.press('z');
    await waitCanvas('main-menu.png', 10000);
    await page.selectOption('#speed', 'realtime');
    await page.click('#lcd');
    await page.keyboard.press('4');
    let settled = await greys();
    for (let same = 0; same < 5;) {
      await page.waitForTimeout(100);
      const now = await greys();
      same = now.every((v, i) => v === settled[i]) ? same + 1 : 0;
      settled = now;
    }
    assert.ok(await page.locator('#restore-state').isDisabled(), 'nothing to restore before a save');
    await page.click('#save-state');
    await note('saved', 1);
    const savedT = await page.evaluate(() => window.zorl.stateNotes.find((m) => m.what === 'saved').t);
    await page.waitForFunction((t) => document.getElementById('saved-at').textContent.includes(t.toFixed(3)), savedT);
    await page.keyboard.press('4');
    await page.waitForFunction((w) => window.differs(Uint8Array.from(w), window.canvasGreys()) > 20, settled, { timeout: 3000 });
    await waitBoardTime(savedT + 0.5);
    await page.click('#restore-state');
    await note('restored', 1);
    await canvasIs(settled);
    const back = await page.evaluate(() => window.zorl.stateNotes.filter((m) => m.what === 'restored')[0].t);
    assert.ok(Math.abs(back - savedT) < 1e-6, `restored to the save's time: ${back} for ${savedT}`);

    const head = await page.evaluate(async () => {
      const r = await fetch('/state.zorlsnap');
      return { type: r.headers.get('content-type'), disposition: r.headers.get('content-disposition') };
    });
    assert.equal(head.type, 'application/octet-stream');
    assert.match(head.disposition, /^attachment; filename="zorl-state-.*\.zorlsnap"$/);
    const snap = await fetchBytes('/state.zorlsnap');
    assert.equal(snap.subarray(0, 8).toString('latin1'), 'ZORLSNAP');
    figures.snapshotBytes = snap.length;
    writeFileSync(`${OUT}/board.zorlsnap`, snap);
    await page.keyboard.press('4');
    await page.waitForFunction((w) => window.differs(Uint8Array.from(w), window.canvasGreys()) > 20, settled, { timeout: 3000 });
    const loads = await page.evaluate(() => window.zorl.stateUploads.length);
    await page.setInputFiles('#state-file', `${OUT}/board.zorlsnap`);
    await page.waitForFunction((n) => window.zorl.stateUploads.length > n, loads, { timeout: 10000 });
    const up = await page.evaluate(() => window.zorl.stateUploads[window.zorl.stateUploads.length - 1]);
    assert.ok(up.ok && /board\.zorlsnap/.test(up.message), up.message);
    await canvasIs(settled);

    const bad = Buffer.from(snap);
    bad[bad.length - 100] ^= 0x55;  // in the payload: its checksum no longer matches
    writeFileSync(`${OUT}/corrupt.zorlsnap`, bad);
    const t1 = await boardTime();
    await page.setInputFiles('#state-file', `${OUT}/corrupt.zorlsnap`);
    await page.waitForFunction((n) => window.zorl.stateUploads.length > n + 1, loads, { timeout: 10000 });
    const refused = await page.evaluate(() => window.zorl.stateUploads[window.zorl.stateUploads.length - 1]);
    assert.ok(!refused.ok, 'the corrupt file is refused');
    await page.waitForFunction(() => /corrupt\.zorlsnap refused: .*corrupted/.test(document.getElementById('state-note').textContent));
    await waitBoardTime(t1 + 0.5, 5000);  // the board runs on, where it was
    assert.equal(await page.evaluate((w) => window.differs(Uint8Array.from(w), window.canvasGreys()), settled), 0);
    assert.ok(await page.evaluate(() => window.zorl.connected));
    // The refusal's 422 is the one console error expected.
    problems.splice(mark, problems.length - mark, ...problems.slice(mark).filter((p) => !/status of 422/.test(p)));
  }

  log('another image and media set from the page: checked as the command line\'s, and kept in the recent list');
  const mark = problems.length;
  const loaded = (n) => page.waitForFunction((n) => window.zorl.loads.length >= n, n, { timeout: 10000 })
    .then(() => page.evaluate(() => window.zorl.loads[window.zorl.loads.length - 1]));
  const images = dirname(ELF);
  await page.setInputFiles('#elf-file', `${images}/mistake_armv5.elf`);
  let l = await loaded(1);
  assert.ok(!l.ok && /ARM7TDMI/.test(l.message), `refused with the reason: ${l.message}`);
  assert.match(await page.locator('#load-note').textContent(), /ARM7TDMI/);
  await page.setInputFiles('#elf-file', `${images}/uart_tail.elf`);
  l = await loaded(2);
  assert.ok(l.ok, l.message);
  await page.waitForFunction(() => /uart_tail\.elf/.test(document.getElementById('program').textContent));
  await page.click('#as-started');
  l = await loaded(3);
  assert.ok(l.ok && /started with/.test(l.message), l.message);
  await page.click('#recent-box summary');
  await page.click('#recent button:has-text("uart_tail.elf")');
  l = await loaded(4);
  assert.ok(l.ok && /uart_tail\.elf/.test(l.message), `again from the recent list: ${l.message}`);
  const mediaDir = dirname(MEDIA);
  const setFiles = ['manifest', ...readFileSync(MEDIA, 'utf8').split('\n').map((x) => x.split('#')[0].trim().split(/\s+/)[1]).filter(Boolean)];
  assert.ok(setFiles.every((f) => readdirSync(mediaDir).includes(f)));
  await page.click('#as-started');
  await loaded(5);
  await page.setInputFiles('#media-files', setFiles.map((f) => `${mediaDir}/${f}`));
  l = await loaded(6);
  assert.ok(l.ok && /media set/.test(l.message), l.message);
  await page.click('#as-started');
  await loaded(7);
  assert.equal(await page.locator('#recent li').count(), 2, 'the image and the media set');
  // The refusal's 422 is the one console error expected.
  problems.splice(mark, problems.length - mark, ...problems.slice(mark).filter((p) => !/status of 422/.test(p)));

  log('the whole board fits the window, whatever its shape');
  for (const [width, height] of [[390, 844], [1280, 900], [1920, 1080]]) {
    const ctx = await browser.newContext({ viewport: { width, height } });
    const p = await ctx.newPage();
    await p.goto(url);
    await p.waitForFunction(() => window.zorl.connected && window.zorl.status);
    const out = await p.evaluate(() => {
      const bad = [];
      for (const el of document.querySelectorAll('#lcd-frame, #keypad button, .pb')) {
        const b = el.getBoundingClientRect();
        if (b.left < 0 || b.top < 0 || b.right > innerWidth || b.bottom > innerHeight) bad.push(el.id || el.dataset.control);
      }
      if (document.scrollingElement.scrollWidth > innerWidth) bad.push('the page scrolls sideways');
      return bad;
    });
    assert.deepEqual(out, [], `at ${width}x${height}`);
    await ctx.close();
  }

  assert.deepEqual(problems, [], 'no console error, no request outside the server');
} catch (e) {
  console.error(`FAILED at "${step}": ${e.stack || e}`);
  await browser.contexts()[0]?.pages()[0]?.screenshot({ path: `${OUT}/failed.png` }).catch(() => {});
  if (problems.length) console.error(problems.join('\n'));
  process.exitCode = 1;
} finally {
  await browser.close();
  sim.kill('SIGTERM');
}
const lat = (figures.inputToScreenMs || []).sort((a, b) => a - b);
console.log('figures:');
console.log(`  page load: ${figures.pageLoadMs?.toFixed(0)} ms`);
console.log(`  input to screen: ${lat.map((x) => x.toFixed(0)).join(', ')} ms (median ${lat[lat.length >> 1]?.toFixed(0)})`);
console.log(`  audio: buffer ${figures.audioBufferMs?.toFixed(0)} ms, latency ${figures.audioLatencyMs?.toFixed(0)} ms, ` +
            `greeting ${figures.greetingFramesPlayed} frames played for a ${figures.greetingClipFrames}-frame clip`);
console.log(`  underruns during the greeting: ${figures.underruns} (simulator stalls ${figures.stalls})`);
console.log(`  simulator CPU idle in the main menu: ${figures.idleCpuPercent?.toFixed(1)} %`);
console.log(`  stops of the stream with no underrun: ${figures.streamStops}`);
console.log(`  the board's snapshot downloaded: ${(figures.snapshotBytes / 1048576).toFixed(2)} MiB`);
console.log(`  simulator CPU with the registers and logic-analyser panels open: ${figures.panelsOpenCpuPercent?.toFixed(1)} %, ` +
            `closed again: ${figures.panelsClosedCpuPercent?.toFixed(1)} %`);
if (process.exitCode) console.log(`the run's files are kept in ${OUT}`);
else rmSync(OUT, { recursive: true, force: true });
console.log(process.exitCode ? '0 passed, 1 failed' : '1 passed, 0 failed');
