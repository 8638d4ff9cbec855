// The web board's page: draws what the simulated board shows, sends what a
// person does with it, and plays its sound. Everything comes from and goes
// to this page's own server, over one WebSocket.
const $ = (id) => document.getElementById(id);
const W = 320, H = 240;

// What the page has seen, for people and tests to read.
const zorl = window.zorl = {
  connected: false, screens: 0, levels: null, showing: false, status: null,
  audio: { chunks: 0, frames: 0, rate: 0, buffered: 0, underruns: 0, played: 0, dropped: 0, playing: false, ends: 0 },
  latency: { inputToScreenMs: null, samples: [] }, errors: [], mic: { blocks: 0 }, warnings: [],
  screenText: '', lcdScale: 0, loads: [], program: null, loadFailed: null, stateNotes: [], stateUploads: [],
};

// --- the connection -------------------------------------------------------------
let ws = null;
function send(obj) { if (ws && ws.readyState === 1) ws.send(JSON.stringify(obj)); }
function connect() {
  ws = new WebSocket(`ws://${location.host}/ws`);
  ws.binaryType = 'arraybuffer';
  let opened = false;
  ws.onopen = () => { opened = true; zorl.connected = true; setConn('connected', 'ok'); };
  ws.onclose = async () => {
    zorl.connected = false;
    setConn('disconnected: retrying', 'bad');
    if (!opened) {
      // Refused: the server says why on its page (too many pages open).
      const r = await fetch('/', { method: 'HEAD' }).catch(() => null);
      if (r && r.status === 503) setConn('the board has too many pages open: close one', 'bad');
    }
    setTimeout(connect, 1000);
  };
  ws.onmessage = (e) => (typeof e.data === 'string' ? onJson(JSON.parse(e.data)) : onBinary(e.data));
}
function setConn(text, cls) { const c = $('conn'); c.textContent = text; c.className = 'pill ' + cls; }

// --- the LCD --------------------------------------------------------------------
const lcd = $('lcd'), g = lcd.getContext('2d');
const image = g.createImageData(W, H);
const PLAIN = Array.from({ length: 16 }, (_, l) => [255 - 17 * l, 255 - 17 * l, 255 - 17 * l]);
// The panel's look: a cold backlit STN, dark blue ink on a pale green-grey.
const LOOK = Array.from({ length: 16 }, (_, l) => {
  const a = [206, 220, 196], b = [24, 34, 66], t = l / 15;
  return a.map((v, i) => Math.round(v + (b[i] - v) * t));
});
let palette = PLAIN;
let pressedAt = null;

function draw() {
  const lv = zorl.levels, d = image.data;
  if (!lv) return;
  for (let i = 0; i < W * H; i++) {
    const c = palette[lv[i]];
    d[4 * i] = c[0]; d[4 * i + 1] = c[1]; d[4 * i + 2] = c[2]; d[4 * i + 3] = 255;
  }
  g.putImageData(image, 0, 0);
}
// The whole board fits the window, whatever its shape: the LCD takes the
// room the rest of the board leaves, by width and by height, at a whole
// scale with crisp pixels (below one only where one does not fit).
function fitLcd() {
  const board = $('board'), frame = $('lcd-frame');
  const cs = getComputedStyle(board);
  const padX = parseFloat(cs.paddingLeft) + parseFloat(cs.paddingRight);
  const frameX = frame.offsetWidth - lcd.offsetWidth;
  const roomW = board.clientWidth - padX - frameX;
  const rest = board.offsetHeight - lcd.offsetHeight;  // everything on the board but the picture
  const top = board.getBoundingClientRect().top + window.scrollY;
  const bottom = parseFloat(getComputedStyle(document.querySelector('main')).paddingBottom) || 0;
  const roomH = window.innerHeight - top - rest - bottom;
  const fit = Math.min(roomW / W, roomH / H, 4);
  const scale = fit >= 1 ? Math.floor(fit) : Math.max(0.25, fit);
  lcd.style.width = `${W * scale}px`; lcd.style.height = `${H * scale}px`;
  zorl.lcdScale = scale;
  $('lcd-scale').textContent = scale >= 1 ? `×${scale}` : `×${scale.toFixed(2)}`;
}
function refit() { fitLcd(); fitLcd(); }  // once more: wrapping may follow the new size
window.addEventListener('resize', refit);
$('look').addEventListener('change', (e) => { palette = e.target.checked ? LOOK : PLAIN; draw(); });

function onScreen(buf) {
  const v = new DataView(buf);
  const showing = v.getUint8(1) === 1, w = v.getUint16(2, true), h = v.getUint16(4, true);
  if (w !== W || h !== H) return;
  const packed = new Uint8Array(buf, 16), lv = new Uint8Array(W * H);
  for (let i = 0; i < packed.length; i++) { lv[2 * i] = packed[i] >> 4; lv[2 * i + 1] = packed[i] & 15; }
  const changed = !zorl.levels || lv.some((x, i) => x !== zorl.levels[i]);
  zorl.levels = lv; zorl.showing = showing; zorl.screens++;
  zorl.screenTime = Number(v.getBigUint64(8, true)) / 1e9;
  $('lcd-off').hidden = showing;
  draw();
  if (changed && pressedAt !== null) {
    const ms = performance.now() - pressedAt;
    zorl.latency.inputToScreenMs = ms; zorl.latency.samples.push(ms);
    pressedAt = null;
  }
}

// --- LEDs and the 7-segment display ---------------------------------------------
function setLed(which, on) { $(`led-${which}`).classList.toggle('on', !!on); }
// Active low; bit 7 a, 6 b, 5 c, 4 dp, 3 d, 2 e, 1 g, 0 f.
const SEG_BITS = { a: 7, b: 6, c: 5, dp: 4, d: 3, e: 2, g: 1, f: 0 };
function setSegs(value) {
  for (const el of document.querySelectorAll('#segs [data-seg]'))
    el.classList.toggle('on', ((value >> SEG_BITS[el.dataset.seg]) & 1) === 0);
}

// --- the serial console ------------------------------------------------------------
// A small terminal: CR returns to the start of the line (so CR LF is one
// line break), LF ends the line, backspace steps back.
const term = { lines: [''], col: 0 };
const MAX_LINES = 2000;
function termWrite(text) {
  for (const ch of text) {
    if (ch === '\r') { term.col = 0; continue; }
    if (ch === '\n') { term.lines.push(''); term.col = 0; continue; }
    if (ch === '\b') { term.col = Math.max(0, term.col - 1); continue; }
    if (ch < ' ' && ch !== '\t') continue;
    const cur = term.lines[term.lines.length - 1];
    term.lines[term.lines.length - 1] = cur.slice(0, term.col).padEnd(term.col) + ch + cur.slice(term.col + 1);
    term.col++;
  }
  if (term.lines.length > MAX_LINES) term.lines.splice(0, term.lines.length - MAX_LINES);
  const c = $('console');
  const atEnd = c.scrollTop + c.clientHeight >= c.scrollHeight - 4;
  c.textContent = term.lines.join('\n');
  if (atEnd) c.scrollTop = c.scrollHeight;
}
function lastLines(n) { return term.lines.filter((l) => l.trim()).slice(-n).join('\n'); }
$('serial-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const eol = $('eol').value.replace('\\r', '\r').replace('\\n', '\n');
  const text = $('serial-line').value + eol;
  if (text) send({ type: 'serial', text });
  $('serial-line').value = '';
});

// --- the board's state, in words ----------------------------------------------------
const STATES = {
  waiting: 'The player waits for the left push button: press it (or Z) to start.',
  running: 'Running.',
  paused: 'Paused.',
  returned: 'main returned: the firmware has ended (reset the board to start again).',
  fatal: 'Stopped in the firmware\'s fatal-error stop.',
  halted: 'The core stopped.',
};
function showState(s) {
  const el = $('state');
  let text = STATES[s.state] || s.state;
  if (s.state === 'running' && s.speed !== 'realtime') text = `Running at ${speedName(s.speed)}.`;
  el.textContent = text;
  el.dataset.state = s.state;
}
const speedName = (v) => (v === 'max' ? 'as fast as possible' : v === 'realtime' ? 'real time' : `${v}×`);

// --- messages ------------------------------------------------------------------------
function onBinary(buf) {
  const kind = new Uint8Array(buf, 0, 1)[0];
  if (kind === 1) onScreen(buf);
  else if (kind === 2) onSound(buf);
}
function banner(text) { const b = $('banner'); b.hidden = !text; b.textContent = text || ''; refit(); }
function warning(m) {
  zorl.warnings.push(m.message);
  console.info(`[board ${m.t.toFixed(6)}s] warning: ${m.message}`);
  const list = $('warnings'), li = document.createElement('li');
  li.textContent = `${m.t.toFixed(3)} s: ${m.message}`;
  list.appendChild(li);
  while (list.children.length > 50) list.firstChild.remove();
  $('warn-count').textContent = `(${zorl.warnings.length})`;
}
function onJson(m) {
  switch (m.type) {
    case 'hello':
      term.lines = ['']; term.col = 0; termWrite(m.serial || '');
      setLed('left', m.leds.left); setLed('right', m.leds.right); setSegs(m.segs);
      $('source').value = m.source === 'file' ? 'file' : m.source;
      banner(m.fatal ? `fatal-error stop: ${m.fatal}` : m.stopped ? `the board stopped: ${m.stopped}` : '');
      if (m.program) showProgram(m.program);
      sendPanels();  // a new board, or a new connection: the panels open again
      break;
    case 'load-failed':
      zorl.loadFailed = m;
      if (m.what === 'reset') banner(`The board could not be reset: ${m.message}.\nThe board before it runs on; reset again once the files are whole.`);
      else loadNote(m.message, false);
      break;
    case 'serial': termWrite(m.text); break;
    case 'led': setLed(m.led, m.on); break;
    case 'segs': setSegs(m.value); break;
    case 'warning': warning(m); break;
    case 'fatal': banner(`fatal-error stop at ${m.t.toFixed(3)} s: ${m.message}\n\nlast serial lines:\n${lastLines(6)}`); break;
    case 'returned': banner(`main returned at ${m.t.toFixed(3)} s: the firmware has ended.\n\nlast serial lines:\n${lastLines(6)}`); break;
    case 'halt': banner(`the core stopped at ${m.t.toFixed(3)} s: ${m.reason}\n\nlast serial lines:\n${lastLines(6)}`); break;
    case 'reset-board': banner(''); break;
    case 'state': onStateNote(m); break;
    case 'debugger': onDebugger(m); break;
    case 'status': onStatus(m); break;
    case 'screen-text': zorl.screenText = m.text; $('screen-text').textContent = m.text; break;
    case 'registers': onRegisters(m); break;
    case 'analyser': onAnalyser(m); break;
    case 'error': zorl.errors.push(m.message); console.warn(`the board refused a message: ${m.message}`); break;
  }
}
// What the stream is doing when no sound comes, instead of the buffer's figures.
let streamNote = '';
// GDB (--gdb): whether it is attached, and while it holds the board halted,
// why and where (the banner says so until it lets the board run).
let debuggerBanner = false;
function onDebugger(d) {
  zorl.debugger = d;
  for (const e of document.querySelectorAll('.debugger')) e.hidden = false;
  $('st-debugger').textContent = d.halted ? `halted: ${d.reason}` : d.connected ? 'attached' : 'waiting';
  if (d.halted) {
    const pc = `0x${d.pc.toString(16).padStart(8, '0')}`;
    banner(`halted by the debugger: ${d.reason} at ${d.where.includes(pc) ? d.where : `${d.where} (${pc})`}`);
    debuggerBanner = true;
  } else if (debuggerBanner) {
    banner('');
    debuggerBanner = false;
  }
}
function onStatus(s) {
  zorl.status = s;
  showState(s);
  $('st-time').textContent = `${s.t.toFixed(3)} s`;
  $('st-ratio').textContent = s.paused ? 'paused' : s.stopped ? 'stopped' : `${s.ratio.toFixed(2)}× (${speedName(s.speed)})`;
  $('st-codec').textContent = s.rate
    ? `${s.rate} Hz, ${s.muted ? 'muted' : s.volume_db < 0 ? 'silent' : s.volume_db === 0 ? '0 dB (full)' : `-${s.volume_db} dB`}`
    : 'not clocked';
  $('st-inputs').textContent = String(s.inputs);
  $('pause').textContent = s.paused ? 'resume' : 'pause';
  if (document.activeElement !== $('speed')) $('speed').value = s.speed;
  $('steps').hidden = !s.paused;
  $('dl-input').hidden = !s.outside_input;
  $('dl-start').hidden = !s.session_start;
  showSaved(s);
  $('sound-note').hidden = !s.sound_note;
  $('sound-note').textContent = s.sound_note ? `(the WAV: ${s.sound_note})` : '';
  if (document.activeElement !== $('source') && !$('wav-file').matches(':focus')) $('source').value = s.source;
  streamNote = s.paused ? 'not streamed while paused' : s.stopped ? 'not streamed: the board stopped'
    : s.speed !== 'realtime' ? `not streamed at ${speedName(s.speed)}` : '';
  if (streamNote || !audio || !audio.node) {
    // Nothing plays here; the player's own figures take over once it does.
    $('st-buffer').textContent = streamNote || (wanted ? '–' : 'not heard until the page is clicked');
    $('st-latency').textContent = '–';
  }
  if (s.peak) meter(s.peak[0], s.peak[1]);
}

// --- sound ----------------------------------------------------------------------------
let audio = null;  // { ctx, node, gain, rate }
let wanted = false;  // a gesture has allowed sound
async function startAudio(rate) {
  if (audio && audio.rate === rate) { if (audio.ctx.state !== 'running') audio.ctx.resume(); return; }
  if (audio) { audio.ctx.close(); audio = null; }
  const ctx = new AudioContext({ sampleRate: rate, latencyHint: 'interactive' });
  const a = { ctx, rate, node: null, gain: ctx.createGain(), ready: null };
  audio = a;
  a.ready = ctx.audioWorklet.addModule('/player-worklet.js').then(() => {
    a.node = new AudioWorkletNode(ctx, 'zorl-player', { outputChannelCount: [2], processorOptions: { targetMs: 80 } });
    a.node.port.onmessage = (e) => onPlayerStats(e.data);
    a.node.connect(a.gain).connect(ctx.destination);
    applyVolume();
  });
  await a.ready;
  if (mic.wanted) startMic();
}
function onPlayerStats(st) {
  Object.assign(zorl.audio, st);
  const r = audio ? audio.rate : 1;
  const bufMs = (1000 * st.buffered) / r;
  $('st-underruns').textContent = String(st.underruns);
  zorl.audio.latencyMs = null;
  if (streamNote || (!st.playing && st.buffered === 0)) {
    // Nothing plays: there is no delay to speak of.
    $('st-buffer').textContent = streamNote || 'empty';
    $('st-latency').textContent = '–';
    return;
  }
  $('st-buffer').textContent = `${bufMs.toFixed(0)} ms`;
  if (audio) {
    const out = 1000 * ((audio.ctx.outputLatency || 0) + (audio.ctx.baseLatency || 0));
    zorl.audio.latencyMs = bufMs + out;
    $('st-latency').textContent = `${(bufMs + out).toFixed(0)} ms (buffer ${bufMs.toFixed(0)} + output ${out.toFixed(0)})`;
  }
}
function onSound(buf) {
  const v = new DataView(buf);
  const last = (v.getUint8(1) & 1) === 1, rate = v.getUint32(4, true);
  const samples = new Int16Array(buf, 16);
  if (last) zorl.audio.ends++;
  if (samples.length) {
    zorl.audio.chunks++; zorl.audio.frames += samples.length / 2; zorl.audio.rate = rate;
    let l = 0, r = 0;
    for (let i = 0; i < samples.length; i += 2) { l = Math.max(l, Math.abs(samples[i])); r = Math.max(r, Math.abs(samples[i + 1])); }
    meter(l, r);
  }
  if (!wanted) return;
  if (samples.length && (!audio || audio.rate !== rate)) { startAudio(rate); return; }
  if (!audio || !audio.node) return;
  if (samples.length) audio.node.port.postMessage(samples, [samples.buffer]);
  if (last) audio.node.port.postMessage({ end: true });
}
// The line output's level, peak of each channel, in dB below full scale.
function meter(l, r) {
  for (const [id, s] of [['meter-l', l], ['meter-r', r]]) {
    const db = s > 0 ? 20 * Math.log10(s / 32768) : -90;
    $(id).style.width = `${Math.max(0, Math.min(100, 100 + (100 * db) / 60))}%`;
  }
}
function gesture() {
  if (wanted) return;
  wanted = true;
  startAudio(zorl.audio.rate || (zorl.status && zorl.status.rate) || 15625);
}
window.addEventListener('pointerdown', gesture, { capture: true });
window.addEventListener('keydown', gesture, { capture: true });
function applyVolume() {
  if (!audio) return;
  const v = $('mute').checked ? 0 : Number($('volume').value) / 100;
  audio.gain.gain.setTargetAtTime(v * v, audio.ctx.currentTime, 0.02);
}
$('volume').addEventListener('input', applyVolume);
$('mute').addEventListener('change', applyVolume);

// --- the codec's input --------------------------------------------------------------
const mic = { wanted: false, stream: null, node: null };
async function startMic() {
  if (!audio || !audio.node || mic.node) return;
  try {
    mic.stream = mic.stream || (await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false } }));
  } catch (err) {
    $('input-note').textContent = `no microphone: ${err.message}`;
    return;
  }
  const ctx = audio.ctx;
  await ctx.audioWorklet.addModule('/mic-worklet.js');
  const src = ctx.createMediaStreamSource(mic.stream);
  mic.node = new AudioWorkletNode(ctx, 'zorl-mic');
  const sink = ctx.createGain(); sink.gain.value = 0;
  src.connect(mic.node).connect(sink).connect(ctx.destination);
  mic.node.port.onmessage = (e) => {
    if (!mic.wanted) return;
    const s = e.data, out = new ArrayBuffer(8 + 2 * s.length), v = new DataView(out);
    v.setUint8(0, 3); v.setUint32(4, ctx.sampleRate, true);
    new Int16Array(out, 8).set(s);
    if (ws && ws.readyState === 1) ws.send(out);
    zorl.mic.blocks++;
  };
  $('input-note').textContent = `microphone at ${ctx.sampleRate} Hz`;
}
function stopMic() {
  mic.wanted = false;
  if (mic.node) { mic.node.disconnect(); mic.node = null; }
  if (mic.stream) { mic.stream.getTracks().forEach((t) => t.stop()); mic.stream = null; }
}
$('source').addEventListener('change', (e) => {
  const v = e.target.value;
  if (v !== 'mic') stopMic();
  if (v === 'file') { $('wav-file').click(); return; }
  $('input-note').textContent = '';
  send({ type: 'input', source: v });
  if (v === 'mic') { mic.wanted = true; gesture(); startMic(); }
});
$('wav-file').addEventListener('change', async (e) => {
  const f = e.target.files[0];
  if (!f) return;
  const r = await fetch('/audio-in', { method: 'POST', body: f });
  const m = await r.json().catch(() => ({ message: r.statusText }));
  $('input-note').textContent = r.ok
    ? `${f.name}: ${(m.frames / m.rate).toFixed(1)} s, from its start at every recording`
    : `${f.name} refused: ${m.message}`;
  e.target.value = '';
});

// --- another image or media set ---------------------------------------------------------
// The page sends the files' bytes; the server never opens a path a page
// names. The recent ones are kept in this browser (IndexedDB), files and all.
function showProgram(p) {
  zorl.program = p;
  $('program').textContent = `${p.image}, ${p.media}`;
}
function loadNote(text, ok) {
  const n = $('load-note');
  n.textContent = text;
  n.classList.toggle('bad', !ok);
}
async function load(kind, name, body) {
  loadNote(`loading ${name}…`, true);
  let ok = false, message;
  try {
    const r = await fetch(`/load/${kind}`, { method: 'POST', body, headers: { 'X-Zorl-Name': encodeURIComponent(name) } });
    const m = await r.json().catch(() => ({ message: r.statusText }));
    ok = r.ok; message = m.message;
  } catch (err) { message = `${name}: ${err.message}`; }
  loadNote(message, ok);  // the answer names the file
  zorl.loads.push({ kind, name, ok, message });
  return ok;
}
// A media set as the server takes it: "ZORLSET1", the count, then each
// file's name and bytes (little-endian sizes).
async function packSet(files) {
  const enc = new TextEncoder();
  const parts = await Promise.all(files.map(async (f) => [enc.encode(f.name), new Uint8Array(await f.blob.arrayBuffer())]));
  const size = 12 + parts.reduce((n, [a, b]) => n + 6 + a.length + b.length, 0);
  const out = new Uint8Array(size), v = new DataView(out.buffer);
  out.set(enc.encode('ZORLSET1'));
  v.setUint32(8, parts.length, true);
  let at = 12;
  for (const [name, data] of parts) {
    v.setUint16(at, name.length, true); out.set(name, at + 2); at += 2 + name.length;
    v.setUint32(at, data.length, true); out.set(data, at + 4); at += 4 + data.length;
  }
  return out;
}
const recent = {
  MAX: 8,
  db: null,
  open() {
    if (this.db) return this.db;
    this.db = new Promise((ok, fail) => {
      const r = indexedDB.open('zorl-board', 1);
      r.onupgradeneeded = () => r.result.createObjectStore('recent', { keyPath: 'key' });
      r.onsuccess = () => ok(r.result);
      r.onerror = () => fail(r.error);
    });
    return this.db;
  },
  async tx(mode, fn) {
    const db = await this.open();
    return new Promise((ok, fail) => {
      const t = db.transaction('recent', mode), req = fn(t.objectStore('recent'));
      t.oncomplete = () => ok(req && req.result);
      t.onerror = () => fail(t.error);
    });
  },
  async list() { return ((await this.tx('readonly', (s) => s.getAll())) || []).sort((a, b) => b.when - a.when); },
  async add(kind, name, files) {
    await this.tx('readwrite', (s) => s.put({ key: `${kind}:${name}`, kind, name, files, when: Date.now() }));
    for (const old of (await this.list()).slice(this.MAX)) await this.tx('readwrite', (s) => s.delete(old.key));
    showRecent();
  },
};
async function showRecent() {
  let list = [];
  try { list = await recent.list(); } catch { /* no storage here: no list */ }
  const ol = $('recent');
  ol.replaceChildren(...list.map((e) => {
    const li = document.createElement('li'), b = document.createElement('button');
    b.textContent = `${e.name} (${e.kind === 'elf' ? 'ELF image' : `media set, ${e.files.length} files`})`;
    b.addEventListener('click', () => loadFiles(e.kind, e.name, e.files));
    li.appendChild(b);
    return li;
  }));
  $('recent-count').textContent = list.length ? `(${list.length})` : '';
}
async function loadFiles(kind, name, files) {
  const body = kind === 'elf' ? files[0].blob : await packSet(files);
  if (await load(kind, name, body)) recent.add(kind, name, files).catch(() => {});
}
$('load-elf').addEventListener('click', () => $('elf-file').click());
$('load-media').addEventListener('click', () => $('media-files').click());
$('load-media-folder').addEventListener('click', () => $('media-folder').click());
$('elf-file').addEventListener('change', (e) => {
  const f = e.target.files[0];
  if (f) loadFiles('elf', f.name, [{ name: f.name, blob: f }]);
  e.target.value = '';
});
function pickedSet(list, folder) {
  // A folder's own files only (not those of folders inside it).
  const files = [...list].filter((f) => !folder || f.webkitRelativePath.split('/').length === 2);
  if (!files.length) return;
  const name = folder ? files[0].webkitRelativePath.split('/')[0] : files.length === 1 ? files[0].name : `${files.length} files`;
  loadFiles('media', name, files.map((f) => ({ name: f.name, blob: f })));
}
$('media-files').addEventListener('change', (e) => { pickedSet(e.target.files, false); e.target.value = ''; });
$('media-folder').addEventListener('change', (e) => { pickedSet(e.target.files, true); e.target.value = ''; });
$('no-media').addEventListener('click', () => load('no-media', 'no media', ''));
$('as-started').addEventListener('click', () => load('command-line', 'as started', ''));
showRecent();

// --- the registers and the logic analyser -------------------------------------------------
// The board sends them only while they are open here, a few times a second.
function sendPanels() {
  const regsOpen = $('regs-panel').open, laOpen = $('la-panel').open;
  send({ type: 'panels', registers: regsOpen ? $('regs-block').value : null, analyser: laOpen, span_ms: Number($('la-span').value) });
}
for (const id of ['regs-panel', 'la-panel']) $(id).addEventListener('toggle', sendPanels);
$('regs-block').addEventListener('change', sendPanels);
$('la-span').addEventListener('change', sendPanels);
function onRegisters(m) {
  zorl.registers = m; zorl.panelMessages = (zorl.panelMessages || 0) + 1;
  const sel = $('regs-block');
  if (sel.options.length !== m.blocks.length) {
    sel.replaceChildren(...m.blocks.map((b) => new Option(b, b)));
  }
  if (document.activeElement !== sel) sel.value = m.block;
  $('regs').replaceChildren(...m.regs.map((r) => {
    const tr = document.createElement('tr'), a = document.createElement('td'), t = document.createElement('td');
    a.textContent = `0x${r.addr.toString(16).padStart(8, '0')}`;
    t.textContent = r.text;
    tr.append(a, t);
    return tr;
  }));
}
function onAnalyser(m) {
  zorl.analyser = m; zorl.panelMessages = (zorl.panelMessages || 0) + 1;
  const c = $('la'), g2 = c.getContext('2d');
  const row = 16, left = 92, width = c.width - left - 4;
  if (c.height !== m.signals.length * row + 16) c.height = m.signals.length * row + 16;
  g2.fillStyle = '#111'; g2.fillRect(0, 0, c.width, c.height);
  g2.font = '10px ui-monospace, monospace';
  const x = (us) => left + (width * us) / m.span_us;
  m.signals.forEach((s, i) => {
    const top = 4 + i * row, hi = top + 2, lo = top + row - 4;
    g2.fillStyle = '#aaa'; g2.fillText(s.name, 2, lo);
    g2.strokeStyle = s.more ? '#e84' : '#6d6';
    g2.beginPath();
    let v = s.initial, at = 0;
    const level = (val) => (val ? hi : lo);
    if (s.width === 1) {
      g2.moveTo(x(0), level(v));
      for (const [us, val] of s.changes) { g2.lineTo(x(us), level(v)); g2.lineTo(x(us), level(val)); v = val; }
      g2.lineTo(x(m.span_us), level(v));
    } else {
      // A bus: its value between the changes, written where there is room.
      const seg = (from, to, val) => {
        g2.moveTo(x(from), hi); g2.lineTo(x(to), hi); g2.moveTo(x(from), lo); g2.lineTo(x(to), lo);
        g2.moveTo(x(to), hi); g2.lineTo(x(to), lo);
        if (x(to) - x(from) > 18) { g2.fillStyle = '#ddd'; g2.fillText(val.toString(16).padStart(2, '0'), x(from) + 3, lo - 1); }
      };
      for (const [us, val] of s.changes) { seg(at, us, v); at = us; v = val; }
      seg(at, m.span_us, v);
    }
    g2.stroke();
  });
  g2.fillStyle = '#888';
  g2.fillText(`${m.from.toFixed(3)} s`, left, c.height - 2);
  const end = `${m.to.toFixed(3)} s`;
  g2.fillText(end, c.width - 4 - g2.measureText(end).width, c.height - 2);
}

// --- the keypad, the push buttons and the keyboard -----------------------------------------
const held = new Set();
function control(name, down) {
  if (down === held.has(name)) return;
  if (down) { held.add(name); pressedAt = performance.now(); } else held.delete(name);
  document.querySelector(`[data-control="${name}"]`)?.classList.toggle('down', down);
  send({ type: 'control', control: name, down });
}
// What the player does with a key until its settings menu reassigns it.
const DEFAULTS = { 0: 'up', 4: 'down', 2: 'accept', 1: 'back', 15: 'power off' };
const pad = $('keypad');
// The board's layout: row r holds the keys 4r .. 4r+3, left to right.
for (let k = 0; k < 16; k++) {
  const b = document.createElement('button');
  const hex = k.toString(16);
  b.dataset.control = `key${hex}`;
  const label = document.createElement('span');
  label.textContent = hex.toUpperCase();
  b.appendChild(label);
  if (DEFAULTS[k]) {
    const role = document.createElement('small');
    role.textContent = DEFAULTS[k];
    b.appendChild(role);
  }
  b.title = `keypad key ${hex.toUpperCase()} (keyboard ${hex.toUpperCase()})` +
            (DEFAULTS[k] ? `: ${DEFAULTS[k]} by the player's default` : '');
  pad.appendChild(b);
}
for (const el of document.querySelectorAll('[data-control]')) {
  const name = el.dataset.control;
  el.addEventListener('pointerdown', (e) => { e.preventDefault(); el.setPointerCapture(e.pointerId); control(name, true); });
  for (const ev of ['pointerup', 'pointercancel', 'lostpointercapture']) el.addEventListener(ev, () => control(name, false));
  el.addEventListener('contextmenu', (e) => e.preventDefault());
}
function keyControl(e) {
  const k = e.key.toLowerCase();
  if (/^[0-9a-f]$/.test(k)) return `key${k}`;
  if (k === 'z') return 'pb-left';
  if (k === 'x') return 'pb-right';
  return null;
}
// The board's keys work whatever control of the page has the focus (a
// checkbox, the slider, a list, a button), except while typing a line for
// the serial port.
const typing = (e) => e.target === $('serial-line');
window.addEventListener('keydown', (e) => {
  if (typing(e) || e.ctrlKey || e.altKey || e.metaKey) return;
  const c = keyControl(e);
  if (!c) return;
  e.preventDefault();  // a focused list does not take the key as a choice
  if (!e.repeat) control(c, true);
});
window.addEventListener('keyup', (e) => { const c = keyControl(e); if (c && held.has(c)) control(c, false); });
window.addEventListener('blur', () => { for (const c of [...held]) control(c, false); });

// --- running the board ----------------------------------------------------------------------
$('pause').addEventListener('click', () => send({ type: zorl.status && zorl.status.paused ? 'resume' : 'pause' }));
$('speed').addEventListener('change', (e) => {
  const v = e.target.value;
  send({ type: 'speed', value: v === 'realtime' || v === 'max' ? v : Number(v) });
});
$('step-1').addEventListener('click', () => send({ type: 'step', ms: 1 }));
$('step-10').addEventListener('click', () => send({ type: 'step', ms: 10 }));
$('reset').addEventListener('click', () => send({ type: 'reset' }));
$('dl-session').addEventListener('click', () => {
  if (zorl.status && zorl.status.outside_input) setTimeout(() => $('dl-input').click(), 300);
});

// --- saving and restoring the board's state ------------------------------------------------
// The state is kept by the server, one slot for the board: every page
// restores the same one and sees the board go back. A save or a restore
// waits until an input this page sent has landed on the board.
function stateNote(text, ok) {
  const n = $('state-note');
  n.textContent = text;
  n.classList.toggle('bad', !ok);
}
function onStateNote(m) {
  zorl.stateNotes.push(m);
  stateNote(m.what === 'saved' ? '' : m.message, m.ok);  // a save shows in its own line
}
function showSaved(s) {
  const saved = s.saved;
  $('restore-state').disabled = !saved;
  $('dl-state').hidden = !saved;
  $('saved-at').textContent = saved ? `saved: the board at ${saved.t.toFixed(3)} s` : 'nothing saved yet';
  if (s.state_waiting) stateNote('waiting for an input on its way to land…', true);
}
$('save-state').addEventListener('click', () => send({ type: 'save-state' }));
$('restore-state').addEventListener('click', () => send({ type: 'restore-state' }));
$('upload-state').addEventListener('click', () => $('state-file').click());
$('state-file').addEventListener('change', async (e) => {
  const f = e.target.files[0];
  e.target.value = '';
  if (!f) return;
  stateNote(`restoring from ${f.name}…`, true);
  let ok = false, message;
  try {
    const r = await fetch('/load/state', { method: 'POST', body: f, headers: { 'X-Zorl-Name': encodeURIComponent(f.name) } });
    const m = await r.json().catch(() => ({ message: r.statusText }));
    ok = r.ok; message = m.message;
  } catch (err) { message = `${f.name}: ${err.message}`; }
  stateNote(message, ok);
  zorl.stateUploads.push({ name: f.name, ok, message });
});

refit();
g.fillStyle = '#fff'; g.fillRect(0, 0, W, H);
connect();
