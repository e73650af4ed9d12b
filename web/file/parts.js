// camera-rescue.html's parts.js, in place of the site's (web/make_page_file.py): the parts come
// from inside the file, from `pageParts`, which the file's script defines before the page's code:
// the worker's script as text (its code and the module's glue), and each module's code as base64
// of its gzip. A worker starts from a Blob address of its script, as a classic worker: a page
// opened from disk may start no module worker from a Blob, and a worker may load no other Blob.

let workerAddress = null;
export function startWorker() {
  if (!workerAddress) workerAddress = URL.createObjectURL(new Blob([pageParts.worker], { type: 'text/javascript' }));
  return new Worker(workerAddress);
}

function decoded(base64) {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

export async function compileModule(simd) {
  const packed = simd ? pageParts.simdModule : pageParts.module;
  if (!packed) throw new Error('this file holds no such module');
  const code = new Blob([decoded(packed)]).stream().pipeThrough(new DecompressionStream('gzip'));
  return WebAssembly.compile(await new Response(code).arrayBuffer());
}
