// camera-rescue.html's glue.js, in place of the site's (web/make_page_file.py): each module's glue
// is part of the worker's own script, as plainGlue() and simdGlue(), which return its default
// export.
export async function moduleFactory(simd) {
  return simd ? simdGlue() : plainGlue();
}
