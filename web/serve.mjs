// A static server for the page, on the loopback address only: serves the
// files under one directory and nothing outside it.
//
//   node web/serve.mjs DIR [--port N]     prints the address, serves until stopped
//
// Tests import startServer and add routes of their own.
import {createReadStream, realpathSync, statSync} from 'node:fs';
import {createServer} from 'node:http';
import {extname, join, resolve, sep} from 'node:path';
import {pathToFileURL} from 'node:url';

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
  '.png': 'image/png',
  '.txt': 'text/plain; charset=utf-8',
};

// The file under root that the URL path names, or null: no way leads out of
// root, and only regular files are served.
function fileFor(root, urlPath) {
  let path;
  try {
    path = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (path.includes('\0')) return null;
  if (path.endsWith('/')) path += 'index.html';
  const inside = (file) => file === root || file.startsWith(root + sep);
  const file = resolve(root, '.' + path);
  if (!inside(file)) return null;
  try {
    // A link inside that leads outside is not followed.
    return inside(realpathSync(file)) && statSync(file).isFile() ? file : null;
  } catch {
    return null;
  }
}

// routes: {path: (request, response) => void} served before the files.
export function startServer({root, port = 0, routes = {}}) {
  const base = realpathSync(resolve(root));
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      response.writeHead(405, {Allow: 'GET, HEAD'}).end();
      return;
    }
    const route = Object.hasOwn(routes, url.pathname) ? routes[url.pathname] : null;
    if (route) {
      route(request, response, url);
      return;
    }
    const file = fileFor(base, url.pathname);
    if (!file) {
      response.writeHead(404, {'Content-Type': 'text/plain'}).end('not found\n');
      return;
    }
    response.writeHead(200, {
      'Content-Type': kTypes[extname(file)] ?? 'application/octet-stream',
      'Cache-Control': 'no-cache',
    });
    if (request.method === 'HEAD') response.end();
    else createReadStream(file).pipe(response);
  });
  return new Promise((resolvePromise, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      const address = server.address();
      resolvePromise({server, url: `http://127.0.0.1:${address.port}/`});
    });
  });
}

function usage(stream) {
  stream.write('Usage: node web/serve.mjs DIR [--port N]\n\n' +
    'Serves the files under DIR on http://127.0.0.1 (port N, default 8080;\n' +
    '0 picks a free one) and prints the address.  Stops on Ctrl-C.\n');
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const args = process.argv.slice(2);
  if (args.includes('-h') || args.includes('--help')) {
    usage(process.stdout);
    process.exit(0);
  }
  let port = 8080;
  const at = args.indexOf('--port');
  if (at !== -1) {
    port = Number(args[at + 1]);
    args.splice(at, 2);
    if (!Number.isInteger(port) || port < 0 || port > 65535) {
      usage(process.stderr);
      process.exit(2);
    }
  }
  if (args.length !== 1) {
    usage(process.stderr);
    process.exit(2);
  }
  try {
    if (!statSync(args[0]).isDirectory()) throw new Error('not a directory');
  } catch (error) {
    process.stderr.write(`serve: ${args[0]}: ${error.message}\n`);
    process.exit(1);
  }
  let url;
  try {
    ({url} = await startServer({root: args[0], port}));
  } catch (error) {
    if (error.code === 'EADDRINUSE') {
      process.stderr.write(`serve: port ${port} of 127.0.0.1 is taken by another program: ` +
        'choose another with --port N (--port 0 picks a free one)\n');
    } else if (error.code === 'EACCES') {
      process.stderr.write(`serve: port ${port} needs privileges this user lacks: ` +
        'choose one above 1023 with --port N (--port 0 picks a free one)\n');
    } else {
      process.stderr.write(`serve: cannot listen on 127.0.0.1:${port}: ${error.message}\n`);
    }
    process.exit(1);
  }
  process.stdout.write(`serving ${args[0]} at ${url}\n`);
}
