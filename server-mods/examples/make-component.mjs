// Makes a server mod's component from its core module: embeds the world `server-mod` of the host
// interface's WIT file and wraps the module in a component, as the server-mods fixtures are made.
// Usage: node make-component.mjs CORE.wasm HOST.wit OUT.wasm NODE_MODULES
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [core, wit, out, modules] = process.argv.slice(2);
const jco = await import(pathToFileURL(path.join(modules, '@bytecodealliance/jco/dist/api.js')).href);
const embedded = await jco.componentEmbed({
  binary: fs.readFileSync(core), witSource: fs.readFileSync(wit, 'utf8'), world: 'server-mod', stringEncoding: 'utf8',
});
fs.writeFileSync(out, await jco.componentNew(embedded, undefined));
