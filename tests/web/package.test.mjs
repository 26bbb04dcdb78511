// The module as a user's project meets it: the npm package installed offline
// from its tarball into a scratch project, imported as 'wqmd' from Node, its
// conversions equal to the native host's, and its declarations accepted by
// the TypeScript compiler against code that uses the whole module.
//
// WQMD_NPM_TARBALL: the packed module; WQMD_NATIVE: the native wqmd;
// WQMD_NODE_MODULES: the web build's npm packages (typescript).
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {after, test} from 'node:test';

const tarball = process.env.WQMD_NPM_TARBALL;
const native = process.env.WQMD_NATIVE;
const tsc = join(process.env.WQMD_NODE_MODULES, 'typescript', 'bin', 'tsc');
const tune = '/usr/share/games/openttd/baseset/openmsx/chuggachugga.mid';

const project = mkdtempSync(join(tmpdir(), 'wqmd-npm-'));
after(() => rmSync(project, {recursive: true, force: true}));
writeFileSync(join(project, 'package.json'), JSON.stringify({name: 'scratch', private: true, type: 'module'}));

function npm(...args) {
  // The package has no dependencies: nothing is fetched.
  return execFileSync('npm', [...args, '--offline', '--no-audit', '--no-fund', '--ignore-scripts'],
                      {cwd: project, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe']});
}

test('the tarball installs offline with what it declares', () => {
  npm('install', tarball);
  const manifest = JSON.parse(readFileSync(join(project, 'node_modules', 'wqmd', 'package.json'), 'utf8'));
  assert.equal(manifest.name, 'wqmd');
  for (const file of ['wqmd.mjs', 'wqmd.wasm', 'wqmd.d.ts']) {
    assert.ok(readFileSync(join(project, 'node_modules', 'wqmd', file)).length > 0, file);
  }
});

test('imported as wqmd, it converts as the native host does', () => {
  writeFileSync(join(project, 'convert.mjs'), `
    import {readFileSync, writeFileSync} from 'node:fs';
    import {createWqmd, WqmdError} from 'wqmd';
    const wqmd = await createWqmd();
    const kru = wqmd.encode(readFileSync(process.argv[2]));
    writeFileSync('tune.kru', kru);
    writeFileSync('tune.mid', wqmd.toMid(kru));
    try { wqmd.info(new Uint8Array([1, 2, 3])); process.exit(3); } catch (error) {
      if (!(error instanceof WqmdError)) throw error;
      console.log(error.statusName);
    }
  `);
  const refusal = execFileSync(process.execPath, ['convert.mjs', tune], {cwd: project, encoding: 'utf8'});
  assert.match(refusal.trim(), /^WQMD_/);
  const kru = readFileSync(join(project, 'tune.kru'));
  assert.deepEqual(kru, execFileSync(native, ['encode', tune, '-o', '-'], {stdio: ['ignore', 'pipe', 'ignore']}));
  assert.deepEqual(readFileSync(join(project, 'tune.mid')),
                   execFileSync(native, ['to-mid', join(project, 'tune.kru'), '-o', '-']));
});

test('the declarations type the whole module', () => {
  writeFileSync(join(project, 'use.ts'), `
    import {createWqmd, messageBytes, WqmdError, type PlayerReport, type StreamInfo} from 'wqmd';
    export async function use(bytes: Uint8Array): Promise<number> {
      const wqmd = await createWqmd({wasmBinary: new Uint8Array(0)});
      const info: StreamInfo = wqmd.info(bytes);
      const smf: Uint8Array = wqmd.toMid(bytes, {salvage: true, onDamage: (d) => { void d.offset; }});
      const kru: Uint8Array = wqmd.encode(smf, {plain: true});
      const first = wqmd.decode(kru)[0];
      const player = wqmd.createPlayer({output: {send(b: number[]) { void b; }, setVolume() {}},
                                        onMessage: (m) => { void messageBytes(m); }, pump: 'manual'});
      player.input(bytes);
      player.setEndOfData();
      player.play({fromMs: first.time_ms, repeat: 2});
      wqmd.pump();
      wqmd.setVolume(0.5);
      const report: PlayerReport = player.report();
      const stopped: number = player.stop();
      player.close();
      const error = new WqmdError(1, wqmd.statusName(1), wqmd.statusText(1), 'x');
      return info.durationMs + report.position + stopped + error.status + (first.channel ?? 0);
    }
    // What the types refuse: a misspelt option, a wrong state name.
    // @ts-expect-error
    createWqmd({wasm: 1});
    // @ts-expect-error
    const state: import('wqmd').PlayerState = 'paused';
  `);
  writeFileSync(join(project, 'tsconfig.json'), JSON.stringify({
    compilerOptions: {strict: true, noEmit: true, module: 'node16', moduleResolution: 'node16', target: 'es2022',
                      lib: ['es2022'], types: []},
    files: ['use.ts'],
  }));
  execFileSync(process.execPath, [tsc, '-p', project], {cwd: project, encoding: 'utf8'});
});
