// SPDX-License-Identifier: MIT
// A static file server for the page on 127.0.0.1: node web/serve.mjs DIR
// [--port N] [--mount /PREFIX=DIR]... prints the page's address and serves
// until stopped. Port 0 (the default) takes any free port. Only files under
// the given directories are served; everything else is 404.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.json': 'application/json', '.wasm': 'application/wasm', '.png': 'image/png',
  '.vmus': 'application/octet-stream', '.raw': 'application/octet-stream',
};

// root: the directory served at /; mounts: {'/prefix': dir}. Resolves to the
// listening server; server.url is its address.
export function startServer(root, mounts = {}, port = 0) {
  const bases = Object.entries(mounts).map(([prefix, dir]) => [prefix.replace(/\/+$/, '') + '/', path.resolve(dir)]);
  bases.push(['/', path.resolve(root)]);
  const server = http.createServer((req, res) => {
    let file = null;
    try {
      const url = new URL(req.url, 'http://localhost');
      let p = decodeURIComponent(url.pathname);
      if (p.endsWith('/')) p += 'index.html';
      for (const [prefix, dir] of bases) {
        if (!p.startsWith(prefix)) continue;
        const candidate = path.resolve(dir, '.' + p.slice(prefix.length - 1));
        if (candidate === dir || candidate.startsWith(dir + path.sep)) file = candidate;
        break;
      }
    } catch {
      file = null;
    }
    if (!file || req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(file ? 405 : 404).end();
      return;
    }
    fs.stat(file, (err, st) => {
      if (err || !st.isFile()) {
        res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
        return;
      }
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream',
        'Content-Length': st.size, 'Cache-Control': 'no-cache',
      });
      if (req.method === 'HEAD') res.end();
      else fs.createReadStream(file).pipe(res);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.url = `http://127.0.0.1:${server.address().port}/`;
      resolve(server);
    });
  });
}

if (import.meta.url === pathToFileURL(process.argv[1] || '').href) {
  const args = process.argv.slice(2);
  let root = null, port = 0;
  const mounts = {};
  for (let i = 0; i < args.length; ++i) {
    if (args[i] === '--port') port = Number(args[++i]);
    else if (args[i] === '--mount') {
      const [prefix, dir] = (args[++i] || '').split('=');
      mounts[prefix] = dir;
    } else if (args[i] === '-h' || args[i] === '--help') {
      console.log('usage: node web/serve.mjs DIR [--port N] [--mount /PREFIX=DIR]...');
      process.exit(0);
    } else root = args[i];
  }
  if (!root || !Number.isInteger(port) || port < 0 || port > 65535) {
    console.error('usage: node web/serve.mjs DIR [--port N] [--mount /PREFIX=DIR]...');
    process.exit(1);
  }
  startServer(root, mounts, port).then((s) => console.log(`vmus web player: ${s.url}`), (e) => {
    console.error(`serve.mjs: ${e.message}`);
    process.exit(1);
  });
}
