// The page: the recorder and the converter. The main thread only moves messages and draws;
// the audio worklet captures, the worker encodes.
const $ = (id) => document.getElementById(id);

const worker = new Worker(new URL('./encoder-worker.js', import.meta.url), { type: 'module' });
worker.postMessage({ type: 'hello' });
worker.onerror = (e) => console.error(`encoder worker: ${e.message}`);

// A bitrate, or a variable bitrate's level ("V2").
function settings() {
  const b = $('bitrate').value;
  const vbr = b.startsWith('V') ? Number(b.slice(1)) : null;
  return { bitrate: vbr === null ? Number(b) : 0, vbr, mono: $('channels').value === 'mono', crc: $('crc').checked };
}

function formatText(f) {
  const rate = `${(f.sampleRate / 1000).toLocaleString('en')} kHz`;
  const parts = [f.vbr === null || f.vbr === undefined ? `MP3 ${f.bitrate} kbit/s` : `MP3 VBR -V ${f.vbr}`, rate,
    f.channels === 2 ? 'stereo' : 'mono'];
  if (f.crc) parts.push('error checks');
  return parts.join(' · ');
}

const seconds = (s) => `${s.toFixed(1)} s`;
// The time of a take in the name of its file, as the clock on this device shows it.
const stamp = (d = new Date()) => {
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
};

// ---- recorder -----------------------------------------------------------------------------

const rec = {
  state: 'idle',
  context: null,
  stream: null,
  node: null,
  rate: 0,
  frames: 0,
  peaks: [0, 0],
  shown: [0, 0],
  url: null,
};

function setState(state, text) {
  rec.state = state;
  $('recorder').dataset.state = state;
  $('rec-state').textContent = text;
  const button = $('record');
  // Busy, not disabled: a disabled button would drop the keyboard's focus while it starts and
  // stops; the click handler ignores it meanwhile.
  button.setAttribute('aria-disabled', String(state === 'starting' || state === 'finishing'));
  // A take keeps the settings it began with.
  for (const id of ['bitrate', 'channels', 'crc']) $(id).disabled = state !== 'idle' && state !== 'finished';
  button.setAttribute('aria-label', state === 'recording' ? 'Stop recording' : 'Start recording');
  button.title = button.getAttribute('aria-label');
}

function showError(text) {
  const e = $('rec-error');
  e.textContent = text;
  e.hidden = !text;
}

function contextRate() {
  // ?rate=96000 opens the audio context at that rate, to try the rate conversion.
  const asked = Number(new URLSearchParams(location.search).get('rate'));
  return asked > 0 ? { sampleRate: asked } : {};
}

async function startRecording() {
  showError('');
  setState('starting', 'Opening the microphone…');
  try {
    rec.stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 2 },
    });
    rec.context = new AudioContext({ latencyHint: 'interactive', ...contextRate() });
    await rec.context.audioWorklet.addModule(new URL('./capture-worklet.js', import.meta.url));
    if (rec.context.state !== 'running') await rec.context.resume();
    const source = rec.context.createMediaStreamSource(rec.stream);
    // Two channels always: a mono microphone comes up on both.
    rec.node = new AudioWorkletNode(rec.context, 'svs-capture', {
      numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1],
      channelCount: 2, channelCountMode: 'explicit', channelInterpretation: 'speakers',
    });
    rec.node.port.onmessage = (e) => onWorklet(e.data);
    source.connect(rec.node);
    rec.node.connect(rec.context.destination); // it writes silence; this keeps it running
    rec.rate = rec.context.sampleRate;
    rec.frames = 0;
    const channel = new MessageChannel();
    worker.postMessage({ type: 'record', sampleRate: rec.rate, settings: settings(), port: channel.port2 },
                       [channel.port2]);
    rec.node.port.postMessage({ type: 'start', port: channel.port1 }, [channel.port1]);
    rec.startedAt = performance.now();
    $('take').hidden = true;
    setState('recording', 'Recording');
    $('rec-time').textContent = seconds(0);
  } catch (err) {
    closeAudio();
    setState('idle', 'Ready to record');
    showError(err.name === 'NotAllowedError' ? 'The microphone was not allowed. Allow it in the address bar and try again.'
      : `The microphone could not be opened: ${err.message || err}`);
  }
}

function stopRecording() {
  setState('finishing', 'Finishing the MP3…');
  rec.stoppedAt = performance.now();
  rec.node.port.postMessage({ type: 'stop' });
}

function closeAudio() {
  if (rec.stream) rec.stream.getTracks().forEach((t) => t.stop());
  if (rec.context) rec.context.close();
  rec.stream = null;
  rec.context = null;
  rec.node = null;
}

function onWorklet(m) {
  if (m.type === 'level') {
    rec.frames = m.frames;
    rec.peaks = [Math.max(rec.peaks[0], m.peaks[0]), Math.max(rec.peaks[1], m.peaks[1])];
  } else if (m.type === 'stopped') {
    rec.frames = m.frames;
    $('rec-time').textContent = seconds(m.frames / rec.rate);
    closeAudio();
  }
}

function onTake(m) {
  if (rec.url) URL.revokeObjectURL(rec.url);
  rec.url = URL.createObjectURL(m.blob);
  $('take-audio').src = rec.url;
  const link = $('take-download');
  link.href = rec.url;
  link.download = `svsound-${stamp()}.mp3`;
  const kb = Math.max(1, Math.round(m.blob.size / 1024));
  $('take-info').textContent = `${seconds(m.seconds)} · ${kb.toLocaleString('en')} KB`;
  const take = $('take');
  take.dataset.frames = m.frames;
  take.dataset.encodedFrames = m.encodedFrames;
  take.dataset.capturedFrames = m.capturedFrames;
  take.dataset.contextRate = m.contextRate;
  take.dataset.wallSeconds = ((rec.stoppedAt - rec.startedAt) / 1000).toFixed(3);
  take.hidden = false;
  $('rec-time').textContent = seconds(m.seconds);
  rec.peaks = [0, 0];
  rec.shown = [0, 0];
  setState('finished', 'Finished');
}

$('record').addEventListener('click', () => {
  if (rec.state === 'recording') stopRecording();
  else if (rec.state === 'idle' || rec.state === 'finished') startRecording();
});

// The meters and the clock, drawn at the display's pace: the peak jumps up and falls back
// slowly, on a decibel scale from -60 dB.
function draw() {
  if (rec.state === 'recording') $('rec-time').textContent = seconds(rec.frames / rec.rate);
  for (let c = 0; c < 2; c++) {
    const db = rec.peaks[c] > 0 ? 20 * Math.log10(rec.peaks[c]) : -60;
    const target = Math.max(0, Math.min(1, (db + 60) / 60));
    rec.shown[c] = target > rec.shown[c] ? target : Math.max(target, rec.shown[c] - 0.02);
    const fill = $(`meter-${c}`);
    fill.style.width = `${(rec.shown[c] * 100).toFixed(1)}%`;
    fill.style.setProperty('--meter-width', `${fill.parentElement.clientWidth}px`);
  }
  rec.peaks = [0, 0];
  requestAnimationFrame(draw);
}
requestAnimationFrame(draw);

// ---- converter ----------------------------------------------------------------------------

let nextJob = 1;
const jobs = new Map();

function addFiles(files) {
  for (const file of files) {
    const id = nextJob++;
    const li = document.createElement('li');
    li.className = 'job';
    li.dataset.id = id;
    // The state of a job is a live region of its own; the share done is in its progress bar,
    // which is not read out at every step.
    li.innerHTML = '<div class="job-head"><span class="job-name"></span>' +
      '<span class="job-status"><span class="job-state" role="status">Waiting</span> <span class="job-share"></span></span></div>' +
      '<progress max="1" value="0"></progress>';
    li.querySelector('.job-name').textContent = file.name;
    li.querySelector('.job-name').title = file.name;
    li.querySelector('progress').setAttribute('aria-label', `Converting ${file.name}`);
    $('jobs').append(li);
    jobs.set(id, { li, name: file.name, file });
    worker.postMessage({ type: 'convert', id, file, settings: settings() });
  }
}

function onJob(m) {
  const job = jobs.get(m.id);
  if (!job) return;
  const state = job.li.querySelector('.job-state');
  const share = job.li.querySelector('.job-share');
  const bar = job.li.querySelector('progress');
  if (m.type === 'convert-start') {
    state.textContent = 'Converting…';
    share.textContent = '0%';
    // What was done to the sound (resampled, mixed) follows the format, in the program's words.
    job.format = [formatText(m), ...m.changes.split(', ').filter(Boolean)].join(' · ');
  } else if (m.type === 'convert-progress') {
    const done = m.total ? m.done / m.total : 0;
    bar.value = done;
    share.textContent = `${Math.floor(done * 100)}%`;
  } else if (m.type === 'converted') {
    bar.remove();
    const url = URL.createObjectURL(m.blob);
    const a = document.createElement('a');
    a.className = 'button';
    a.href = url;
    a.download = job.name.replace(/\.[^.]+$/, '') + '.mp3';
    a.textContent = `Download ${a.download}`;
    // A player of its own, to hear the file before keeping it.
    const audio = document.createElement('audio');
    audio.controls = true;
    audio.preload = 'metadata';
    audio.src = url;
    audio.setAttribute('aria-label', `Listen to ${a.download}`);
    job.li.append(audio, a);
    job.li.dataset.done = '1';
    share.textContent = '';
    state.textContent = `Done: ${seconds(m.seconds)} · ${job.format}`;
    a.click(); // the file goes to the downloads straight away; the link stays for another copy
  } else if (m.type === 'convert-error') {
    job.li.classList.add('failed');
    job.li.dataset.done = 'error';
    bar.remove();
    share.textContent = '';
    // An error is said at once, not when the reader is next idle.
    state.setAttribute('role', 'alert');
    state.textContent = m.message;
  }
}

const drop = $('drop');
$('files').addEventListener('change', (e) => {
  addFiles(e.target.files);
  e.target.value = '';
});
drop.addEventListener('dragover', (e) => {
  e.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  addFiles([...e.dataTransfer.files].filter((f) => SOUND_FILE.test(f.name) || /^(audio|video)\//.test(f.type)));
});

// The sound files the page takes when dropped (anything may be chosen with the button).
const SOUND_FILE = /\.(wav|wave|flac|ogg|oga|opus|mp3|mp2|m4a|mp4|aac|webm|weba|caf|aif|aiff)$/i;

// The worker hands a file that is no WAV file it reads to the browser's own decoder, which only
// the page has: it is decoded at the rate asked (the file's own), and the samples go back.
async function decodeForWorker(m) {
  const job = jobs.get(m.id);
  try {
    const context = new OfflineAudioContext(1, 1, m.sampleRate);
    const buffer = await context.decodeAudioData(await job.file.arrayBuffer());
    const planes = Array.from({ length: buffer.numberOfChannels }, (_, c) => new Float32Array(buffer.getChannelData(c)));
    worker.postMessage({ type: 'decoded', id: m.id, sampleRate: buffer.sampleRate, planes }, planes.map((p) => p.buffer));
  } catch (err) {
    worker.postMessage({ type: 'decoded', id: m.id, planes: null, message: String(err.message || err) });
  }
}

// ---- messages from the worker -------------------------------------------------------------

worker.onmessage = (e) => {
  const m = e.data;
  switch (m.type) {
    case 'ready': $('version').textContent = `SVsound ${m.version} · MP3 encoding in WebAssembly, on this device`; break;
    case 'fatal': $('version').textContent = `The encoder could not be loaded: ${m.message}`; break;
    case 'take-format': {
      const conv = m.contextRate === m.sampleRate ? '' : ` (from ${(m.contextRate / 1000).toLocaleString('en')} kHz)`;
      $('rec-format').textContent = formatText(m) + conv;
      break;
    }
    case 'take': onTake(m); break;
    case 'decode': decodeForWorker(m); break;
    case 'take-error':
      showError(m.message);
      if (rec.node) rec.node.port.postMessage({ type: 'stop' });
      setState('idle', 'Ready to record');
      break;
    default: onJob(m);
  }
};
