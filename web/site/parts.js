// Where the page's parts come from (rescue-api.js): on the site, the files beside this one. The
// page as one file (camera-rescue.html) has its own parts.js with the parts inside it
// (web/file/parts.js).

// A worker: worker.js, a module.
export function startWorker() {
  return new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
}

// The module's code, compiled: simd/rescue.wasm (the build with WebAssembly SIMD) or rescue.wasm.
export async function compileModule(simd) {
  const url = new URL(simd ? './simd/rescue.wasm' : './rescue.wasm', import.meta.url);
  try {
    return await WebAssembly.compileStreaming(fetch(url));
  } catch {
    // A host that doesn't serve .wasm as application/wasm: the bytes, then compiled.
    const response = await fetch(url);
    if (!response.ok) throw new Error(`${url}: ${response.status}`);
    return WebAssembly.compile(await response.arrayBuffer());
  }
}
