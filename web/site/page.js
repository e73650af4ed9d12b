// The page's controls, over window.cameraRescue (rescue-api.js).
import { convert, prepare, reportCsv, picturesZip } from './rescue-api.js';

const $ = (id) => document.getElementById(id);

// pelgrane's picture options, as camera-rescue's --dc20 takes them.
const dc20Options = [
  { letter: 'r', label: 'Red factor', value: '0.64', min: 0, max: 4, step: 0.01 },
  { letter: 'g', label: 'Green factor', value: '0.58', min: 0, max: 4, step: 0.01 },
  { letter: 'b', label: 'Blue factor', value: '1.00', min: 0, max: 4, step: 0.01 },
  { letter: 's', label: 'Saturation', value: '1.20', min: 0, max: 4, step: 0.01 },
  { letter: 'v', label: 'Gamma value', value: '0.50', min: 0.05, max: 4, step: 0.01 },
  { letter: 'n', label: 'Clipped to black and white, per cent', value: '0.50', min: 0, max: 50, step: 0.01 },
  { letter: 'o', label: 'Sharpening level (0: off)', value: '2', min: 0, max: 9, step: 1 },
  { letter: 'c', label: 'Saturated from raw level', value: '255', min: 0, max: 255, step: 1 },
];

function buildSettings() {
  const box = $('dc20-options');
  for (const option of dc20Options) {
    const label = document.createElement('label');
    const text = document.createElement('span');
    text.textContent = option.label;
    const hint = document.createElement('small');
    hint.textContent = `-${option.letter}, ${option.min} to ${option.max}, default ${option.value}`;
    text.append(hint);
    const input = document.createElement('input');
    Object.assign(input, { type: 'number', id: `dc20-${option.letter}`, value: option.value,
                           min: option.min, max: option.max, step: option.step, inputMode: 'decimal' });
    input.dataset.letter = option.letter;
    input.addEventListener('input', showWords);
    label.append(text, input);
    box.append(label);
  }
  $('dc20-reset').addEventListener('click', () => {
    for (const option of dc20Options) $(`dc20-${option.letter}`).value = option.value;
    showWords();
  });
}

// The --dc20 words of the options that differ from their defaults.
function dc20Words() {
  const words = [];
  for (const option of dc20Options) {
    const input = $(`dc20-${option.letter}`);
    if (input.value !== '' && Number(input.value) !== Number(option.value)) words.push(`-${option.letter}${input.value}`);
  }
  return words.join(' ');
}

function showWords() {
  $('dc20-words').textContent = dc20Words() || '(defaults)';
}

function settings() {
  return { dc20: dc20Words(),
           cameraJpeg: document.querySelector('input[name="compressed"]:checked').value === 'camera-jpeg',
           classic: document.querySelector('input[name="dc120"]:checked').value === 'classic',
           format: document.querySelector('input[name="format"]:checked').value,
           quality: $('quality').value };
}

// ---- Choosing files ----

function readAllEntries(reader) {
  return new Promise((resolve, reject) => {
    const all = [];
    const more = () => reader.readEntries((batch) => {
      if (batch.length === 0) resolve(all);
      else { all.push(...batch); more(); }
    }, reject);
    more();
  });
}

// A dropped file or folder, walked to any depth: [{file, path}].
async function walk(entry, prefix, out) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    out.push({ file, path: prefix + entry.name });
  } else if (entry.isDirectory) {
    const children = await readAllEntries(entry.createReader());
    children.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    for (const child of children) await walk(child, prefix + entry.name + '/', out);
  }
}

async function dropped(dataTransfer) {
  const entries = [...dataTransfer.items].map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry())
    .filter(Boolean);
  if (entries.length === 0) return [...dataTransfer.files].map((file) => ({ file, path: file.name }));
  const out = [];
  for (const entry of entries) await walk(entry, '', out);
  return out;
}

function chosen(fileList) {
  return [...fileList].map((file) => ({ file, path: file.webkitRelativePath || file.name }))
    .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
}

// ---- A run ----

let running = null;
let lastResults = [];
const pictureUrls = [];

function plural(n, one, many) { return `${n} ${n === 1 ? one : many}`; }

function duration(seconds) {
  if (!Number.isFinite(seconds)) return '';
  if (seconds < 60) return `${Math.ceil(seconds)} s`;
  return `${Math.floor(seconds / 60)} min ${Math.ceil(seconds % 60)} s`;
}

function clearResults() {
  nearWindow.disconnect();
  for (const url of pictureUrls) URL.revokeObjectURL(url);
  pictureUrls.length = 0;
  $('pictures').replaceChildren();
  $('failures').replaceChildren();
  $('left').replaceChildren();
  $('failures-block').hidden = true;
  $('left-block').hidden = true;
  $('download-zip').disabled = true;
  $('download-csv').disabled = true;
}

function baseName(path) { return path.slice(path.lastIndexOf('/') + 1); }

// The picture of a result as a Blob, and an address of it. A run keeps its first pictures as
// bytes (a Blob costs chromium's page time for every byte); each becomes a Blob when it is first
// opened, saved or (the camera's JPEG, which has no small copy) shown, and its bytes go.
function pictureBlob(result) {
  if (!result.picture) {
    result.picture = new Blob([result.bytes], { type: result.extension === '.jpg' ? 'image/jpeg' : 'image/png' });
    result.bytes = null;
  }
  return result.picture;
}

// The grid item's link takes the address too.
function pictureUrl(result) {
  if (!result.url) {
    result.url = URL.createObjectURL(pictureBlob(result));
    pictureUrls.push(result.url);
    if (result.link) result.link.href = result.url;
  }
  return result.url;
}

// A grid item shows its picture when it comes near the window: the small copy the worker made,
// drawn as it is (no picture file to make into a Blob and decode), else (the camera's JPEG) the
// picture itself.
const nearWindow = new IntersectionObserver((entries) => {
  for (const { isIntersecting, target } of entries) {
    if (!isIntersecting) continue;
    nearWindow.unobserve(target);
    const { result, image } = target;
    if (result.thumbnail) {
      const { width, height, rgba } = result.thumbnail;
      image.getContext('2d').putImageData(new ImageData(rgba, width, height), 0, 0);
      result.thumbnail = null;
    } else {
      image.src = pictureUrl(result);
    }
  }
}, { rootMargin: '300px' });

// A picture's item of the grid.
function pictureItem(result) {
  const item = document.createElement('li');
  const open = document.createElement('button');
  open.type = 'button';
  open.setAttribute('aria-label', `Open ${result.path} large`);
  let image;
  if (result.thumbnail) {
    image = document.createElement('canvas');
    image.width = result.thumbnail.width;
    image.height = result.thumbnail.height;
  } else {
    image = document.createElement('img');
    Object.assign(image, { alt: '', decoding: 'async' });
  }
  open.append(image);
  const about = document.createElement('div');
  about.className = 'about';
  const name = document.createElement('a');
  name.href = '#';
  name.textContent = result.path;
  name.download = '';
  name.title = 'Download this picture';
  // The picture's address is made when it is first wanted: then the link saves the picture itself.
  name.addEventListener('click', (event) => {
    if (result.url) return;
    event.preventDefault();
    pictureUrl(result);
    save(pictureBlob(result), baseName(result.name || result.path));
  });
  const kind = document.createElement('span');
  kind.className = 'kind';
  kind.textContent = `${result.kind}, ${result.width ? `${result.width} × ${result.height}` : 'camera JPEG'}`;
  about.append(name, kind);
  if (result.incomplete) {
    // The missing part of the picture is plain grey: the badge says which.
    const badge = document.createElement('span');
    badge.className = 'badge incomplete';
    badge.textContent = `Incomplete: ${result.incomplete}`;
    badge.title = 'The camera file is cut short or damaged; the missing part is plain grey';
    about.append(badge);
  }
  if (result.camera && result.camera.taken) {
    const taken = document.createElement('span');
    taken.className = 'taken';
    taken.textContent = `Taken ${result.camera.taken}`;
    about.append(taken);
  }
  item.append(open, about);
  open.addEventListener('click', () => openLarge(result, pictureUrl(result)));
  result.element = item;
  result.link = name;
  item.result = result;
  item.image = image;
  nearWindow.observe(item);
  return item;
}

function addLine(list, result) {
  const item = document.createElement('li');
  const reason = document.createElement('span');
  reason.className = 'reason';
  const what = result.status === 'failed' ? result.reason
    : result.status === 'not a camera file' ? (result.reason || 'not a camera file')
    : result.status === 'cut short' ? result.reason
    : result.status === 'not converted' ? `another Kodak camera's file (${result.reason})`
    : result.reason;
  reason.textContent = what;
  item.append(`${result.path}: `, reason);
  $(list).append(item);
  $(`${list}-block`).hidden = false;
}

function openLarge(result, url) {
  $('large-title').textContent = `${result.name || result.path} (${result.kind}${result.camera && result.camera.taken ? ', taken ' + result.camera.taken : ''})`;
  $('large-image').src = url;
  $('large-image').alt = `The picture of ${result.path}`;
  $('large-download').href = url;
  $('large-download').download = baseName(result.name || result.path);
  $('large').showModal();
}

function save(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = Object.assign(document.createElement('a'), { href: url, download: name });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function summary(results, stopped) {
  const count = (status) => results.filter((r) => r.status === status).length;
  const parts = [plural(count('converted'), 'picture', 'pictures') + ' made'];
  if (count('failed')) parts.push(`${count('failed')} failed`);
  const incomplete = results.filter((r) => r.status === 'converted' && r.incomplete).length;
  if (incomplete) parts.push(`${incomplete} incomplete (the missing part plain grey)`);
  if (count('cut short')) parts.push(plural(count('cut short'), 'file', 'files') + ' cut short before any picture');
  if (count('not converted')) parts.push(plural(count('not converted'), "other Kodak camera's file", "other Kodak cameras' files"));
  if (count('not a camera file')) parts.push(plural(count('not a camera file'), 'other file', 'other files') + ' left alone');
  if (stopped) parts.push(`stopped: ${count('stopped')} not started`);
  return parts.join(', ') + '.';
}

async function run(items) {
  if (running) return;
  if (items.length === 0) { $('status').textContent = 'No files in what was chosen.'; return; }
  clearResults();
  const controller = new AbortController();
  running = controller;
  $('stop').disabled = false;
  const progress = $('progress');
  progress.max = items.length;
  progress.value = 0;
  const start = performance.now();
  $('status').textContent = `0 of ${items.length} files…`;
  // The grid and the progress are brought up to date a few times a second, not for every file:
  // every change of the page costs the browser a new layout and painting, time that the
  // conversions would otherwise have.
  const shown = { pictures: [], placed: [], done: 0, total: items.length, timer: 0 };
  const show = () => {
    shown.timer = 0;
    progress.value = shown.done;
    const seconds = (performance.now() - start) / 1000;
    const rate = shown.done / Math.max(seconds, 1e-3);
    $('status').textContent = `${shown.done} of ${shown.total} files, ${rate.toFixed(1)} files per second` +
      (shown.done < shown.total ? `, about ${duration((shown.total - shown.done) / rate)} left` : '');
    // The grid in the order of the files, whatever order they finish in: each new item goes
    // before the first shown item of a later file.
    const grid = $('pictures');
    shown.pictures.sort((a, b) => a.index - b.index);
    for (const result of shown.pictures) {
      let low = 0, high = shown.placed.length;
      while (low < high) {
        const middle = (low + high) >> 1;
        if (shown.placed[middle].index < result.index) low = middle + 1; else high = middle;
      }
      const item = pictureItem(result);
      grid.insertBefore(item, low < shown.placed.length ? shown.placed[low].element : null);
      shown.placed.splice(low, 0, result);
    }
    shown.pictures.length = 0;
  };
  let results;
  try {
    // The first 256 MiB of pictures as bytes, the rest as Blobs, which the browser may keep on
    // disk, so that a thousand of them don't need memory for all at once. Making a Blob costs
    // time (in chromium about as much as converting a DC20 file), so the bytes of a usual card
    // become Blobs only as they are opened or saved.
    results = await convert(items, settings(), {
      signal: controller.signal,
      asBlob: true,
      keepBytes: 256 * 1024 * 1024,
      onResult(result, done, total, index) {
        shown.done = done;
        shown.total = total;
        if (result.status === 'converted') shown.pictures.push(Object.assign(result, { index }));
        if (!shown.timer) shown.timer = setTimeout(show, 250);
      },
    });
  } catch (error) {
    clearTimeout(shown.timer);
    $('status').textContent = `Not started: ${error.message}`;
    running = null;
    $('stop').disabled = true;
    return;
  }
  clearTimeout(shown.timer);
  show();
  const stopped = controller.signal.aborted;
  running = null;
  $('stop').disabled = true;
  lastResults = results;
  window.cameraRescue.lastResults = results;
  for (const result of results) {
    if (result.status === 'converted' && result.link) result.link.download = baseName(result.name);
    if (result.status === 'failed') {
      if (result.element) {
        nearWindow.unobserve(result.element);
        result.element.remove();
      }
      addLine('failures', result);
    } else if (result.status !== 'converted' && result.status !== 'stopped') {
      addLine('left', result);
    }
  }
  const seconds = (performance.now() - start) / 1000;
  $('status').textContent = `${stopped ? 'Stopped' : 'Done'} in ${seconds.toFixed(1)} s: ${summary(results, stopped)}`;
  $('download-zip').disabled = !results.some((r) => r.status === 'converted');
  $('download-csv').disabled = false;
  document.body.dataset.seconds = String(seconds);
  document.body.dataset.finished = String(Date.now());
}

function start() {
  prepare();
  buildSettings();
  showWords();
  $('pick-files').addEventListener('change', (event) => { run(chosen(event.target.files)); event.target.value = ''; });
  $('pick-folder').addEventListener('change', (event) => { run(chosen(event.target.files)); event.target.value = ''; });
  const drop = $('drop');
  drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', async (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    run(await dropped(event.dataTransfer));
  });
  // The drop area opens the file chooser from the keyboard too.
  drop.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') { event.preventDefault(); $('pick-files').click(); }
  });
  $('stop').addEventListener('click', () => { if (running) running.abort(); });
  $('download-zip').addEventListener('click', () => {
    try { save(picturesZip(lastResults), 'pictures.zip'); } catch (error) { $('status').textContent = error.message; }
  });
  $('download-csv').addEventListener('click', () => save(new Blob([reportCsv(lastResults)], { type: 'text/csv' }), 'report.csv'));
  // The page's own run, for tests and tools: the same steps as choosing files.
  window.cameraRescue.runPage = run;
}

start();
