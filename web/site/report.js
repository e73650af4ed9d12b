// camera-rescue's CSV report (--report): the same columns, quoting and texts.

export const cameraColumns = 'camera,taken,exposure,aperture,focal length,flash,frame number';

// Quoted (inner quotes doubled) when the text holds a comma, a quote, a carriage return or a
// line feed, or begins or ends with a space; otherwise as it is. A text that begins as a
// spreadsheet formula would (=, +, -, @, a tab or a carriage return) is quoted after a ' .
export function csvField(text) {
  text = String(text ?? '');
  const formula = /^[=+\-@\t\r]/.test(text);
  const quote = formula || /[,"\r\n]/.test(text) || text.startsWith(' ') || text.endsWith(' ');
  return quote ? '"' + (formula ? "'" : '') + text.replaceAll('"', '""') + '"' : text;
}

export function reportHeader() {
  return 'path,kind,output,result,reason,milliseconds,' + cameraColumns + ',missing\n';
}

// One file's row; the camera fields come from the module (already quoted), empty without data.
export function reportRow(result) {
  const camera = result.camera ? result.camera.csv : ',,,,,,';
  return [csvField(result.path), csvField(result.kind), csvField(result.name), csvField(result.status),
          csvField(result.reason), (result.milliseconds || 0).toFixed(3), camera,
          csvField(result.incomplete)].join(',') + '\n';
}
