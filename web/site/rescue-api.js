// window.cameraRescue: the page's JavaScript API (README "In the browser"). The page's own
// controls use it; tools and tests may too.
//
//   const results = await cameraRescue.convert(files, settings, { onResult, signal, asBlob, keepBytes });
//
// files: File objects (their path is webkitRelativePath, else their name) or {file, path}.
// settings: {dc20: "-s1.5 -v0.6" (camera-rescue's --dc20 words), cameraJpeg: false,
// classic: false (camera-rescue's --classic), format: 'png' or 'jpeg' (--format), quality: 92
// (--quality: the JPEG pictures', 1 to 100)}. Words that are no DC20 picture options, another
// format or a quality out of range: convert() throws, with camera-rescue's words.
// onResult(result, done, total, index) as each comes (index: the file's place in `files`).
// One result per file, in the order given: {path, kind, status, reason, name, bytes, picture,
// camera, width, height, milliseconds, crc32, thumbnail ({width, height, rgba} for ImageData, or
// null)}; the picture's file is in `bytes` (Uint8Array), or with asBlob in `picture` (Blob),
// which the browser may keep on disk instead of in memory. With
// asBlob and keepBytes, pictures still come as bytes until those of the run hold keepBytes bytes:
// a Blob costs its maker time (chromium stores about 100 MB a second of them), bytes only memory.
import { csvField, reportRow, reportHeader } from './report.js';
import { zipBlob } from './zip.js';
import { startWorker, compileModule } from './parts.js';

// The workers stay for the next run: one per processor, each with its own module instance.
// ?simd=none in the page's address gives them the plain module.
const pool = [];
const plainOnly = new URL(location.href).searchParams.get('simd') === 'none';

// The smallest module that needs SIMD: one function returning i8x16.splat(0).
const simdProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 0x60, 0, 1, 0x7b, 3, 2, 1,
                                  0, 10, 8, 1, 6, 0, 0x41, 0, 0xfd, 0x0f, 0x0b]);

// The module's code, compiled once for all the workers (each makes its own instance): the SIMD
// build where the browser has SIMD and the site has it, else the plain one; {module: null} when
// neither compiles here, and each worker then loads one itself.
let compiled = null;
function compiledModule() {
  if (!compiled) {
    compiled = (async () => {
      if (!plainOnly && WebAssembly.validate(simdProbe)) {
        try {
          return { module: await compileModule(true), simd: true };
        } catch {
          // A site built without the SIMD module: the plain one.
        }
      }
      try {
        return { module: await compileModule(false), simd: false };
      } catch {
        return { module: null, simd: false };
      }
    })();
  }
  return compiled;
}

function cores() {
  return Math.max(1, Math.min(navigator.hardwareConcurrency || 2, 64));
}

// The workers of a run made ready before it: the page calls this when it loads, so that the
// module is compiled and instantiated, and its code warmed up by the first worker, while its user
// chooses files. Resolves to whether the warm-up converted its made-up picture.
let warmedUp = null;
export function prepare() {
  while (pool.length < cores()) pool.push(newWorker());
  return warmedUp;
}

// Files given to a worker at a time: while it converts one, the next is read.
const filesPerWorker = 2;

function workerCount(files) {
  return Math.max(1, Math.min(cores(), files));
}

// pending: id -> {message, resolve} of what the worker has been asked and not yet answered.
function newWorker() {
  const worker = startWorker();
  let warm = false;
  if (!warmedUp) {
    warm = true;
    warmedUp = new Promise((resolve) => { worker.warmed = resolve; });
  }
  compiledModule().then(({ module, simd }) => worker.postMessage({ init: true, module, simd, warm }));
  worker.pending = new Map();
  worker.onmessage = ({ data }) => {
    if ('warmed' in data) {
      worker.warmed(data.warmed);
      return;
    }
    const job = worker.pending.get(data.id);
    worker.pending.delete(data.id);
    if (data.broken) {
      // The files it was still given go to the worker that takes its place.
      const fresh = replace(worker);
      for (const [id, other] of worker.pending) send(fresh, id, other);
      worker.pending.clear();
    }
    job.resolve(data);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    if (worker.warmed) worker.warmed(false);
    const waiting = [...worker.pending.values()];
    worker.pending.clear();
    replace(worker);
    for (const { resolve } of waiting) {
      resolve({ result: { kind: '', status: 'failed', reason: `conversion failed (${event.message || 'worker error'})`,
                          bytes: null, picture: null, camera: null, width: 0, height: 0, crc32: 0, milliseconds: 0 },
                error: event.message || 'worker error' });
    }
  };
  return worker;
}

function replace(worker) {
  const at = pool.indexOf(worker);
  worker.terminate();
  const fresh = newWorker();
  if (at >= 0) pool[at] = fresh;
  return fresh;
}

function send(worker, id, job) {
  worker.pending.set(id, job);
  worker.postMessage({ ...job.message, id });
}

let nextId = 1;
function ask(worker, message) {
  return new Promise((resolve) => send(worker, nextId++, { message, resolve }));
}

function entryOf(item) {
  if (item instanceof Blob) return { file: item, path: item.webkitRelativePath || item.name };
  return { file: item.file, path: item.path || item.file.webkitRelativePath || item.file.name };
}

function folderOf(path) {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash + 1);
}

// A name with A to Z as a to z: names are claimed once whatever their letter case, as the disks
// of cards and of most laptops (FAT, exFAT, NTFS, APFS) compare them, and as camera-rescue does.
const folded = (name) => name.replace(/[A-Z]/g, (c) => c.toLowerCase());

// The pictures' names, in the order of the files, as camera-rescue gives them to every camera
// file it converts (also where the conversion then fails): the file's name
// with the picture's extension in place of its own, beside it; the whole name with the extension
// after it when another file of the folder already has the first (in any letter case); a failure
// when both are taken.
export function settleNames(results) {
  const claims = new Map();
  for (const result of results) {
    if (!result.extension) continue;  // no camera file, or stopped
    const extension = result.extension;
    const folder = folderOf(result.path);
    const name = result.path.slice(folder.length);
    const dot = name.lastIndexOf('.');
    const first = folder + (dot > 0 ? name.slice(0, dot) : name) + extension;
    const second = result.path + extension;
    if (!claims.has(folded(first))) {
      claims.set(folded(first), result.path);
      result.name = first;
    } else if (!claims.has(folded(second))) {
      claims.set(folded(second), result.path);
      result.name = second;
    } else {
      const taken = claims.get(folded(first));
      result.status = 'failed';
      result.reason = 'output name taken by ' + (folderOf(taken) === folder ? taken.slice(folder.length) : taken);
      result.bytes = null;
      result.picture = null;
      result.thumbnail = null;
      result.name = '';
    }
  }
  return results;
}

// Throws when the --dc20 words hold something that is no DC20 picture option.
// Also tells which module the workers run: window.cameraRescue.simd is true for the one built
// with WebAssembly SIMD.
export async function checkSettings(settings = {}) {
  if (pool.length === 0) pool.push(newWorker());
  const answer = await ask(pool[0], { check: String(settings.dc20 || '') });
  window.cameraRescue.simd = answer.simd;
  if (answer.error) throw new Error(answer.error);
}

// The JPEG quality that the settings ask for, 0 for PNG pictures; throws where they ask for
// another format, or JPEG of a quality out of range.
export const defaultQuality = 92;
function jpegQualityOf(settings) {
  const format = settings.format ?? 'png';
  if (format !== 'png' && format !== 'jpeg') throw new Error(`format: '${format}' is not a picture format of the page (png or jpeg)`);
  if (format === 'png') return 0;
  const quality = Number(settings.quality ?? defaultQuality);
  if (!Number.isInteger(quality) || quality < 1 || quality > 100) {
    throw new Error(`quality: '${settings.quality}' is not a JPEG quality from 1 to 100`);
  }
  return quality;
}

export async function convert(items, settings = {}, { onResult, signal, asBlob = false, keepBytes = 0 } = {}) {
  const jpegQuality = jpegQualityOf(settings);
  const entries = Array.from(items, entryOf);
  const count = workerCount(entries.length);
  while (pool.length < count) pool.push(newWorker());  // their modules load side by side
  await checkSettings(settings);
  const dc20 = String(settings.dc20 || '');
  const cameraJpeg = Boolean(settings.cameraJpeg);
  const classic = Boolean(settings.classic);

  const results = new Array(entries.length);
  let next = 0;
  let done = 0;
  let kept = 0;  // the bytes of the pictures that came as bytes
  const run = async (slot) => {
    while (next < entries.length && !(signal && signal.aborted)) {
      const index = next++;
      const { file, path } = entries[index];
      const blob = Boolean(asBlob) && kept >= keepBytes;
      const answer = await ask(pool[slot], { file, dc20, cameraJpeg, classic, jpegQuality, asBlob: blob });
      // The picture's date in the ZIP: its camera file's, as camera-rescue gives its files.
      const result = { path, name: '', modified: file.lastModified, ...answer.result };
      if (result.bytes) kept += result.bytes.length;
      results[index] = result;
      done++;
      if (onResult) onResult(result, done, entries.length, index);
    }
  };
  await Promise.all(Array.from({ length: count * filesPerWorker }, (_, k) => run(k % count)));
  entries.forEach(({ path }, index) => {
    if (!results[index]) {
      results[index] = { path, name: '', kind: '', status: 'stopped', reason: 'stopped before it was converted',
                         bytes: null, picture: null, camera: null, width: 0, height: 0, crc32: 0, milliseconds: 0,
                         extension: '' };
    }
  });
  return settleNames(results);
}

// The report of a run as CSV: camera-rescue's --report columns, one row per file.
export function reportCsv(results) {
  return reportHeader() + results.map(reportRow).join('');
}

// The pictures of a run as one ZIP in their folder layout: a Blob made of the pictures' own Blobs
// or bytes, so nothing is copied or compressed again, and pictures kept on disk stay there until
// the ZIP is saved, read from there one after another.
export function picturesZip(results) {
  return zipBlob(results.filter((r) => r.status === 'converted' && (r.picture || r.bytes))
    .map((r) => ({ name: r.name, data: r.picture || r.bytes, crc32: r.crc32, modified: r.modified })));
}

window.cameraRescue = { convert, checkSettings, prepare, reportCsv, picturesZip, settleNames, csvField, simd: null };
