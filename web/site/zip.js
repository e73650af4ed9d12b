// A ZIP archive of stored (uncompressed) files, as a Blob built from the files' own Blobs or bytes:
// PNG and JPEG pictures don't compress further, and the browser keeps a large Blob's parts where
// it likes (on disk if need be) instead of one block of memory for the whole archive.
// Limits of the plain ZIP format (no ZIP64): 65535 files, 4 GiB in all.

const encoder = new TextEncoder();

function dosDateTime(date) {
  const time = (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1);
  const day = ((date.getFullYear() - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate();
  return { time, day };
}

// files: [{name: "folder/picture.png", data: Blob or Uint8Array, crc32: number}], names with "/".
export function zipBlob(files, date = new Date()) {
  if (files.length > 0xffff) throw new Error('more than 65535 pictures: too many for one ZIP file');
  const { time, day } = dosDateTime(date);
  const parts = [];
  const central = [];
  let offset = 0;
  for (const file of files) {
    const name = encoder.encode(file.name);
    const size = file.data instanceof Blob ? file.data.size : file.data.length;
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 20, true);        // version needed: 2.0
    local.setUint16(6, 0x0800, true);    // names in UTF-8
    local.setUint16(8, 0, true);         // stored
    local.setUint16(10, time, true);
    local.setUint16(12, day, true);
    local.setUint32(14, file.crc32 >>> 0, true);
    local.setUint32(18, size, true);
    local.setUint32(22, size, true);
    local.setUint16(26, name.length, true);
    local.setUint16(28, 0, true);
    parts.push(local.buffer, name, file.data);

    const entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, 20, true);
    entry.setUint16(6, 20, true);
    entry.setUint16(8, 0x0800, true);
    entry.setUint16(10, 0, true);
    entry.setUint16(12, time, true);
    entry.setUint16(14, day, true);
    entry.setUint32(16, file.crc32 >>> 0, true);
    entry.setUint32(20, size, true);
    entry.setUint32(24, size, true);
    entry.setUint16(28, name.length, true);
    entry.setUint32(42, offset, true);   // other fields zero
    central.push(entry.buffer, name);

    offset += 30 + name.length + size;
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
