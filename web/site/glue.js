// The module's glue (emscripten's loader, whose default export makes an instance of the module)
// as the worker takes it: on the site, the file beside the module's. The page as one file
// (camera-rescue.html) has its own glue.js, the glue being part of its worker's script
// (web/file/glue.js).
export async function moduleFactory(simd) {
  return (await import(simd ? './simd/rescue.js' : './rescue.js')).default;
}
