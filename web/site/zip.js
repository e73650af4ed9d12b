// A ZIP archive of stored (uncompressed) files, as a Blob built from the files' own Blobs or bytes:
// PNG and JPEG pictures don't compress further, and the browser keeps a large Blob's parts where
// it likes (on disk if need be) instead of one block of memory for the whole archive.
// Limits of the plain ZIP format (no ZIP64): 65535 files, 4 GiB in all.
//
// Names are UTF-8, said twice over so that every common unzip reads them so: the entries are
// "made by" Unix (Info-ZIP's unzip, Debian's included, takes the names of such entries as they
// are; an entry made by MS-DOS it takes for a DOS code page) and carry the UTF-8 flag (bit 11,
// which Windows Explorer and macOS' Archive Utility follow). Each file has the modification time
// given (its camera file's), as a DOS time (local) and as an extended timestamp (UTC seconds,
// which Info-ZIP and macOS read first), and Unix permissions rw-r--r--.

const encoder = new TextEncoder();

function dosDateTime(date) {
  if (date.getFullYear() < 1980) date = new Date(1980, 0, 1);  // the earliest a DOS date holds
  const time = (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1);
  const day = ((date.getFullYear() - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate();
  return { time, day };
}

// The extended timestamp extra field (0x5455): the modification time only.
function timestampField(date) {
  const field = new DataView(new ArrayBuffer(9));
  field.setUint16(0, 0x5455, true);
  field.setUint16(2, 5, true);
  field.setUint8(4, 1);  // modification time present
  field.setUint32(5, Math.max(0, Math.min(0xffffffff, Math.floor(date.getTime() / 1000))), true);
  return new Uint8Array(field.buffer);
}

const madeByUnix = (3 << 8) | 30;  // Unix, ZIP 3.0
const utf8Names = 0x0800;
const unixFile = (0o100644 << 16) >>> 0;  // a regular file, rw-r--r--

// files: [{name: "folder/picture.png", data: Blob or Uint8Array, crc32: number, modified: Date
// or milliseconds (default: now)}], names with "/".
export function zipBlob(files, now = new Date()) {
  if (files.length > 0xffff) throw new Error('more than 65535 pictures: too many for one ZIP file');
  const parts = [];
  const central = [];
  let offset = 0;
  for (const file of files) {
    const name = encoder.encode(file.name);
    const modified = file.modified === undefined ? now : new Date(file.modified);
    const { time, day } = dosDateTime(modified);
    const extra = timestampField(modified);
    const size = file.data instanceof Blob ? file.data.size : file.data.length;
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 20, true);        // version needed: 2.0
    local.setUint16(6, utf8Names, true);
    local.setUint16(8, 0, true);         // stored
    local.setUint16(10, time, true);
    local.setUint16(12, day, true);
    local.setUint32(14, file.crc32 >>> 0, true);
    local.setUint32(18, size, true);
    local.setUint32(22, size, true);
    local.setUint16(26, name.length, true);
    local.setUint16(28, extra.length, true);
    parts.push(local.buffer, name, extra, file.data);

    const entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, madeByUnix, true);
    entry.setUint16(6, 20, true);
    entry.setUint16(8, utf8Names, true);
    entry.setUint16(10, 0, true);
    entry.setUint16(12, time, true);
    entry.setUint16(14, day, true);
    entry.setUint32(16, file.crc32 >>> 0, true);
    entry.setUint32(20, size, true);
    entry.setUint32(24, size, true);
    entry.setUint16(28, name.length, true);
    entry.setUint16(30, extra.length, true);
    entry.setUint32(38, unixFile, true);  // external attributes: the Unix mode above
    entry.setUint32(42, offset, true);    // other fields zero
    central.push(entry.buffer, name, extra);

    offset += 30 + name.length + extra.length + size;
    if (offset > 0xffffffff) throw new Error('more than 4 GiB of pictures: too large for one ZIP file');
  }
  const centralSize = central.reduce((sum, part) => sum + part.byteLength, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, files.length, true);
  end.setUint16(10, files.length, true);
  end.setUint32(12, centralSize, true);
  end.setUint32(16, offset, true);
  return new Blob([...parts, ...central, end.buffer], { type: 'application/zip' });
}
