// One worker of the page: its own instance of the WebAssembly module, converting one file at a
// time. Messages in: first {init, module, simd, warm}, then {id, file, dc20, cameraJpeg, classic,
// jpegQuality, asBlob} or {id, check: words}; out: {id, result} or {id, error, simd}, and with warm first {warmed}:
// whether a made-up picture converted, which has the browser compile the module's busy code with
// its optimising compiler before the first real file (for every worker: they share the code).
// With asBlob the picture comes as a Blob (`picture`), which the browser may keep on disk,
// instead of bytes in memory (`bytes`).
// A file's bytes are read as soon as its message comes, so that the next file is read while
// this one is converted.
//
// The module: the page compiles it once (rescue-api.js) and hands the compiled code to every
// worker, which makes its own instance of it through the glue of the module it was built as
// (glue.js): the one built with WebAssembly SIMD where the browser has SIMD, else the plain one.
// Both give the same bytes. Without compiled code (init's module null) the worker loads the plain
// module itself.

import { failureReason } from './failures.js';
import { moduleFactory } from './glue.js';

let initialised;
const given = new Promise((resolve) => { initialised = resolve; });

// An instance of compiled code, through the glue of the module it was built as.
async function instantiate(compiled, simd) {
  const create = await moduleFactory(simd);
  let failed;
  const failure = new Promise((resolve, reject) => { failed = reject; });
  const module = await Promise.race([failure, create({
    // The glue then makes no address of the module's file from its own, which in camera-rescue.html
    // is a Blob's, from which no address can be made (the file isn't read: the code is given).
    locateFile: (name) => name,
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled), failed);
      return {};
    },
  })]);
  return { module, simd };
}

async function loadModule() {
  const { module: compiled, simd } = await given;
  if (compiled) return instantiate(compiled, simd);
  const create = await moduleFactory(false);
  return { module: await create(), simd: false };
}

const ready = loadModule().then(({ module, simd }) => ({ module, simd, rescue: new module.Rescue() }));

async function bytesOf(blob) {
  return new Uint8Array(await blob.arrayBuffer());
}

// The same steps as camera-rescue: the kind from the name, the length and the first bytes, which
// refuse a file longer than any of its kind unread; then the bytes the conversion uses (and one
// more, so that a longer file shows), which for the camera's JPEG are the whole file. The picture
// is a PNG, or with jpegQuality (1 to 100) a JPEG.
async function convertFile(rescue, file, dc20, cameraJpeg, classic, jpegQuality, asBlob) {
  const name = file.name;
  const result = { kind: '', status: '', reason: '', incomplete: '', bytes: null, picture: null, camera: null, width: 0,
                   height: 0, crc32: 0, milliseconds: 0, extension: '', thumbnail: null };
  let identity;
  try {
    const headLength = rescue.identityBytes(name);
    const head = headLength > 0 ? await bytesOf(file.slice(0, headLength)) : new Uint8Array(0);
    identity = rescue.identify(name, file.size, head);
  } catch (error) {
    return { ...result, status: 'failed', reason: failureReason(error, 'unreadable') };
  }
  result.kind = identity.kind;
  result.camera = identity.camera;
  if (!identity.convert) return { ...result, status: identity.verdict, reason: identity.reason };
  const whole = cameraJpeg && identity.kind === 'DC120 compressed';
  const jpeg = whole || jpegQuality > 0;
  result.extension = jpeg ? '.jpg' : '.png';
  let bytes;
  try {
    bytes = await bytesOf(file.slice(0, identity.usedBytes + 1));
  } catch (error) {
    return { ...result, status: 'failed', reason: failureReason(error, 'unreadable') };
  }
  const start = performance.now();
  const done = rescue.convert(name, bytes, dc20, cameraJpeg, classic, jpegQuality);
  result.milliseconds = performance.now() - start;
  result.kind = done.kind;
  result.status = done.status;
  result.reason = done.reason;
  result.incomplete = done.incomplete;
  result.camera = done.camera;
  result.width = done.width;
  result.height = done.height;
  result.crc32 = done.crc32 >>> 0;
  // Copies: the views lie in the module's memory, which the next file reuses.
  if (done.thumbnail) {
    result.thumbnail = { width: done.thumbnailWidth, height: done.thumbnailHeight,
                         rgba: new Uint8ClampedArray(done.thumbnail) };
  }
  if (done.bytes && asBlob) {
    result.picture = new Blob([done.bytes], { type: jpeg ? 'image/jpeg' : 'image/png' });
  } else if (done.bytes) {
    result.bytes = done.bytes.slice();
  }
  return result;
}

self.onmessage = async ({ data }) => {
  if (data.init) {
    initialised(data);
    if (data.warm) {
      ready.then(({ rescue }) => rescue.warmUp()).catch(() => false)
        .then((warmed) => self.postMessage({ warmed: Boolean(warmed) }));
    }
    return;
  }
  let loaded;
  try {
    loaded = await ready;
  } catch (error) {
    // Every file fails with the reason, and the settings' check says it: nothing waits forever.
    const reason = `the converter did not load (${error.message || error})`;
    if ('check' in data) {
      self.postMessage({ id: data.id, error: reason, simd: false });
    } else {
      self.postMessage({ id: data.id, result: { kind: '', status: 'failed', reason, bytes: null, picture: null,
                                                camera: null, width: 0, height: 0, crc32: 0, milliseconds: 0 } });
    }
    return;
  }
  const { module, simd, rescue } = loaded;
  if ('check' in data) {
    self.postMessage({ id: data.id, error: module.dc20WordsError(data.check), simd });
    return;
  }
  let result;
  let broken = false;
  try {
    result = await convertFile(rescue, data.file, data.dc20, data.cameraJpeg, Boolean(data.classic),
                               data.jpegQuality | 0, data.asBlob);
  } catch (error) {
    result = { kind: '', status: 'failed', reason: failureReason(error, 'conversion failed'),
               bytes: null, picture: null, camera: null, width: 0, height: 0, crc32: 0, milliseconds: 0 };
    broken = true;  // an aborted module takes no further file: the page starts a new worker
  }
  const moved = [];
  if (result.bytes) moved.push(result.bytes.buffer);
  if (result.thumbnail) moved.push(result.thumbnail.rgba.buffer);
  self.postMessage({ id: data.id, result, broken }, moved);
};
