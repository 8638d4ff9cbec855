// The web board with GDB attached (zorl-sim --ui web --gdb), in Debian's
// Chromium through playwright-core, with gdb-multiarch in batch mode: GDB
// stops the board at a breakpoint, the page says so (why and where) and
// goes on answering while the board is held; a reset from the page gives
// GDB the new board, still held, on which it steps; when GDB detaches the
// board runs on and the page says that too. GDB and this script take turns
// through files that each creates when it is done with its part.
//
//   node gdb.test.mjs --sim ZORL_SIM --elf ELF --media MANIFEST --out DIR
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const arg = (name) => {
  const i = process.argv.indexOf(`--${name}`);
  if (i < 0 || i + 1 >= process.argv.length) throw new Error(`missing --${name}`);
  return process.argv[i + 1];
};
const SIM = arg('sim'), ELF = arg('elf'), MEDIA = arg('media');
// A folder of this run's own inside --out, so that two runs of the suite at
// once in one tree never share files; removed when the run passes, kept for
// a look when it fails.
mkdirSync(arg('out'), { recursive: true });
const OUT = mkdtempSync(`${arg('out')}/run-`);
const AT_BREAKPOINT = `${OUT}/at-breakpoint`, RESET_DONE = `${OUT}/reset-done`;
let step = 'start';
const log = (s) => { step = s; console.log(`- ${s}`); };
// Waits for a file GDB makes; no verdict depends on how long it takes.
const waitFile = async (f, what) => {
  for (let i = 0; i < 1200 && !existsSync(f); i++) await new Promise((r) => setTimeout(r, 50));
  if (!existsSync(f)) throw new Error(`GDB did not get to ${what}: ${readFileSync(`${OUT}/gdb.log`, 'utf8')}`);
};

// --- the simulator: the page's address on standard output, GDB's port on standard error
const sim = spawn(SIM, ['--ui', 'web', '--listen', '127.0.0.1:0', '--no-open', '--gdb', '127.0.0.1:0',
                        '--media', MEDIA, ELF], { stdio: ['ignore', 'pipe', 'pipe'] });
let simOut = '', simErr = '';
const started = new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error(`not started; stderr: ${simErr}`)), 15000);
  const look = () => {
    const u = simOut.match(/http:\/\/127\.0\.0\.1:\d+\//), g = simErr.match(/GDB stub listening on 127\.0\.0\.1:(\d+)/);
    if (u && g) { clearTimeout(timer); resolve({ url: u[0], gdbPort: g[1] }); }
  };
  sim.stdout.on('data', (d) => { simOut += d; look(); });
  sim.stderr.on('data', (d) => { simErr += d; look(); });
  sim.on('exit', (code) => reject(new Error(`zorl-sim exited (${code}): ${simErr}`)));
});
const { url, gdbPort } = await started;

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--autoplay-policy=no-user-gesture-required', '--no-sandbox'],
});
const problems = [];
let gdb = null;
try {
  const page = await browser.newPage();
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  const boardTime = () => page.evaluate(() => (window.zorl.status ? window.zorl.status.t : 0));
  const banner = () => page.evaluate(() => (document.getElementById('banner').hidden ? '' : document.getElementById('banner').textContent));

  log('the page loads; the board runs to its welcome screen');
  await page.goto(url);
  await page.waitForFunction(() => window.zorl.connected && window.zorl.screens > 0 && window.zorl.status);
  await page.waitForFunction(() => window.zorl.status.t >= 0.5, null, { timeout: 15000 });

  log('GDB stops the board at a breakpoint in the push button poll');
  writeFileSync(`${OUT}/session.gdb`, `set pagination off
set confirm off
set remotetimeout 30
target remote 127.0.0.1:${gdbPort}
break *(pb_wait_keydown + 8)
continue
shell touch ${AT_BREAKPOINT}
shell for i in $(seq 1200); do [ -e ${RESET_DONE} ] && break; sleep 0.05; done
maintenance flush register-cache
echo == after the reset\\n
info symbol $pc
stepi
echo == stepped\\n
info symbol $pc
detach
`);
  gdb = spawn('gdb-multiarch', ['--batch', '--nx', '-x', `${OUT}/session.gdb`, ELF], { stdio: ['ignore', 'pipe', 'pipe'] });
  let gdbLog = '';
  gdb.stdout.on('data', (d) => { gdbLog += d; });
  gdb.stderr.on('data', (d) => { gdbLog += d; });
  const gdbDone = new Promise((resolve) => gdb.on('exit', (code) => { writeFileSync(`${OUT}/gdb.log`, gdbLog); resolve(code); }));
  writeFileSync(`${OUT}/gdb.log`, '');
  await waitFile(AT_BREAKPOINT, 'the breakpoint');

  log('the page shows the halted board: why and where');
  await page.waitForFunction(() => window.zorl.debugger && window.zorl.debugger.halted, null, { timeout: 5000 });
  const d = await page.evaluate(() => window.zorl.debugger);
  assert.equal(d.reason, 'breakpoint');
  assert.match(d.where, /pb_wait_keydown/);
  assert.match(await banner(), /halted by the debugger: breakpoint at pb_wait_keydown.*0x0c1/);
  assert.equal(await page.evaluate(() => document.getElementById('st-debugger').textContent), 'halted: breakpoint');

  log('held, the board is still served: status, a screenshot, and its time stands still');
  // Messages arrive in order: the first status after the debugger's is the
  // held board's.
  const nextStatus = async () => {
    await page.evaluate(() => { window.lastStatus = window.zorl.status; });
    await page.waitForFunction(() => window.zorl.status !== window.lastStatus, null, { timeout: 5000 });
    return boardTime();
  };
  const held = await nextStatus();
  assert.equal(await nextStatus(), held);
  const shot = await page.evaluate(async () => (await fetch('/screenshot.png')).status);
  assert.equal(shot, 200);

  log('a reset from the page: GDB holds the new board');
  await page.click('#reset');
  await page.waitForFunction((t) => window.zorl.status.t < t, held, { timeout: 5000 });
  await page.waitForFunction(() => window.zorl.debugger && window.zorl.debugger.halted, null, { timeout: 5000 });
  assert.equal(await boardTime(), 0);
  writeFileSync(RESET_DONE, '');

  log('GDB steps the new board from main, then detaches: the board runs on');
  const code = await gdbDone;
  assert.equal(code, 0, gdbLog);
  assert.match(gdbLog, /== after the reset\nmain in section \.text/);
  assert.match(gdbLog, /== stepped\nmain \+ 4 in section \.text/);
  await page.waitForFunction(() => window.zorl.debugger && !window.zorl.debugger.halted, null, { timeout: 5000 });
  await page.waitForFunction(() => window.zorl.status.t > 0.2, null, { timeout: 15000 });
  assert.equal(await banner(), '');

  assert.deepEqual(problems, [], 'no console error');
} catch (e) {
  console.error(`FAILED at "${step}": ${e.stack || e}`);
  if (problems.length) console.error(problems.join('\n'));
  process.exitCode = 1;
} finally {
  writeFileSync(RESET_DONE, '');  // a GDB still waiting for it goes on
  await browser.close();
  if (gdb && gdb.exitCode === null) gdb.kill('SIGKILL');
  sim.kill('SIGTERM');
}
if (process.exitCode) console.log(`the run's files are kept in ${OUT}`);
else rmSync(OUT, { recursive: true, force: true });
console.log(process.exitCode ? '0 passed, 1 failed' : '1 passed, 0 failed');
