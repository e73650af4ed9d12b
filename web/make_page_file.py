#!/usr/bin/python3
"""camera-rescue.html: the page as one file, made from the built site (the target `page-file`).

  make_page_file.py --site build/web/site --file-parts web/file --out build/web/camera-rescue.html

Everything the site loads goes inside: style.css as a <style>, the page's modules bundled into one
inline module script, the worker's modules and the module's glue as the text of a classic worker
(started from a Blob address), each module's code (rescue.wasm, simd/rescue.wasm where the site
has it) as base64 of its gzip. parts.js and glue.js, which say where the parts come from, are
taken from --file-parts instead of the site's. The Content-Security-Policy names the inline
script and style by their SHA-256 and allows workers from Blob addresses only; no request.

The bundling knows only the forms the page's modules use (`import { a, b } from './x.js';` and
`export function|const|let|class name`) and stops with an error at anything else, rather than
make a file that differs from the site. The site's own inline script (its note for a page
opened from disk) must have its hash in the site's policy: checked here too.
"""
import argparse
import base64
import gzip
import hashlib
import json
import os
import re
import sys

IMPORT = re.compile(r"import \{([^}]*)\} from '\./([\w-]+\.js)';")
EXPORT = re.compile(r'export (?:async function|function|const|let|class) (\w+)')


class Unsupported(Exception):
    pass


def read(path):
    with open(path, encoding='utf-8') as f:
        return f.read()


def variable(name):
    return 'module_' + re.sub(r'\W', '_', name)


def bundle(entry, load):
    """The module `entry` and every module it imports, as one script: each module's code inside a
    function of its own that returns its exports, in the order they are needed."""
    done, out = set(), []

    def add(name, chain):
        if name in done:
            return
        if name in chain:
            raise Unsupported(f'{name}: imported in a circle ({" -> ".join(chain + [name])})')
        lines, exports = [], []
        for number, line in enumerate(load(name).split('\n'), 1):
            imported = IMPORT.fullmatch(line)
            exported = EXPORT.match(line)
            if imported:
                add(imported.group(2), chain + [name])
                names = [n.strip().replace(' as ', ': ') for n in imported.group(1).split(',')]
                line = f'const {{ {", ".join(names)} }} = {variable(imported.group(2))};'
            elif exported:
                exports.append(exported.group(1))
                line = line[len('export '):]
            elif re.match(r'\s*(import|export)\b', line) or re.search(r'\bimport\s*[(.]', line):
                raise Unsupported(f'{name}:{number}: a form of import or export the bundling does not know: {line}')
            lines.append(line)
        body = '\n'.join(lines).rstrip('\n')
        out.append(f'const {variable(name)} = (() => {{\n{body}\nreturn {{ {", ".join(exports)} }};\n}})();\n')
        done.add(name)

    add(entry, [])
    return ''.join(out)


def script_text(code):
    """Code that an HTML <script> element holds as it is."""
    if re.search(r'</script|<!--', code, re.IGNORECASE):
        raise Unsupported('the code holds "</script" or "<!--", which would end or change its <script> element')
    return code


def string(text):
    """A JavaScript string of text, with no '<' to end a <script> element."""
    return json.dumps(text).replace('<', '\\u003c')


def glue_function(name, glue):
    """emscripten's ES6 glue as a function of a classic script returning its default export. Its
    own address (import.meta.url) is the worker's, a Blob's; the worker gives it locateFile, so it
    makes no address from it."""
    ending = 'export default createRescueModule;'
    if glue.count(ending) != 1 or 'var createRescueModule' not in glue:
        raise Unsupported(f'{name}: not the glue this script knows (one "{ending}")')
    glue = glue.replace(ending, '').replace('import.meta.url', 'self.location.href')
    if re.search(r'\bimport\s*[(.]|^\s*(import|export)\b', glue, re.MULTILINE):
        raise Unsupported(f'{name}: the glue imports or exports more than this script knows')
    return f'function {name}() {{\n{glue}\nreturn createRescueModule;\n}}\n'


def packed(path):
    with open(path, 'rb') as f:
        return base64.b64encode(gzip.compress(f.read(), compresslevel=9, mtime=0)).decode()


def sha256(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


def replace_once(html, pattern, replacement, what):
    found = re.findall(pattern, html, re.DOTALL)
    if len(found) != 1:
        raise Unsupported(f'index.html: {len(found)} {what}, not one')
    return re.sub(pattern, lambda _: replacement, html, flags=re.DOTALL)


def check_site_policy(html):
    """The site's inline scripts are allowed by its policy's hashes."""
    policy = re.search(r'http-equiv="Content-Security-Policy" content="([^"]*)"', html).group(1)
    for code in re.findall(r'<script>(.*?)</script>', html, re.DOTALL):
        if sha256(code) not in policy:
            raise Unsupported(f'index.html: an inline script whose hash, {sha256(code)}, is not in its '
                              'Content-Security-Policy (the browser would not run it)')


def page_file(site, file_parts):
    def load(name):
        own = os.path.join(file_parts, name)
        return read(own if os.path.exists(own) else os.path.join(site, name))

    html = read(os.path.join(site, 'index.html'))
    check_site_policy(html)
    glue = read(os.path.join(site, 'rescue.js'))
    simd = os.path.exists(os.path.join(site, 'simd', 'rescue.wasm'))
    simd_glue = read(os.path.join(site, 'simd', 'rescue.js')) if simd else None
    worker = "'use strict';\n" + glue_function('plainGlue', glue)
    if simd_glue is None:
        worker += 'const simdGlue = plainGlue;  // not called: the file has no SIMD module\n'
    elif simd_glue == glue:
        worker += 'const simdGlue = plainGlue;  // the same glue\n'
    else:
        worker += glue_function('simdGlue', simd_glue)
    worker += bundle('worker.js', load)

    parts = (f'const pageParts = {{\n  worker: {string(worker)},\n'
             f'  module: {string(packed(os.path.join(site, "rescue.wasm")))},\n'
             f'  simdModule: {string(packed(os.path.join(site, "simd", "rescue.wasm"))) if simd else "null"},\n}};\n')
    script = script_text('\n' + parts + bundle('page.js', load))
    style = '\n' + read(os.path.join(site, 'style.css'))
    policy = ("default-src 'none'; img-src blob: data:; worker-src blob:; "
              f"script-src {sha256(script)} 'wasm-unsafe-eval'; style-src {sha256(style)}")

    html = replace_once(html, r'(<!--[^>]*-->\s*)?<p id="from-disk".*?</p>\s*<script>.*?</script>\s*', '',
                        "notes for a page opened from disk (and their script)")
    html = replace_once(html, r'(<meta http-equiv="Content-Security-Policy" content=")[^"]*(">)',
                        f'<meta http-equiv="Content-Security-Policy" content="{policy}">', 'policies')
    html = replace_once(html, r'<link rel="stylesheet" href="style.css">', f'<style>{style}</style>', 'style sheets')
    html = replace_once(html, r'<script type="module" src="page.js"></script>',
                        f'<script type="module">{script}</script>', 'page scripts')
    if re.search(r'<script[^>]* src=|<link rel="stylesheet"', html):
        raise Unsupported('index.html: a script or style sheet this script does not put inside')
    return html


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--site', required=True)
    parser.add_argument('--file-parts', required=True)
    parser.add_argument('--out', required=True)
    args = parser.parse_args()
    try:
        html = page_file(args.site, args.file_parts)
    except (Unsupported, OSError) as error:
        print(f'make_page_file.py: {error}', file=sys.stderr)
        return 1
    # Whole or not at all: written beside, then put in place.
    partial = args.out + '.partial'
    with open(partial, 'w', encoding='utf-8', newline='\n') as f:
        f.write(html)
    os.replace(partial, args.out)
    return 0


if __name__ == '__main__':
    sys.exit(main())
