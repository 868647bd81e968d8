// The phrase package's own parser as the oracle of the phrase segmenter:
//   node phrase_oracle.mjs PACKAGE_DIR MODEL SENTENCES
// SENTENCES holds one JSON string a line; for each, one line of the UTF-16
// offsets where the parser starts a phrase, separated by blanks.
import {readFileSync} from 'node:fs';
import {pathToFileURL} from 'node:url';

const [dir, name, file] = process.argv.slice(2);
const {Parser} = await import(pathToFileURL(`${dir}/module/parser.js`));
const {model} = await import(pathToFileURL(`${dir}/module/data/models/${name}.js`));
const parser = new Parser(model);
const lines = readFileSync(file, 'utf8').split('\n').filter((line) => line.length > 0);
const out = lines.map((line) => parser.parseBoundaries(JSON.parse(line)).join(' '));
process.stdout.write(out.join('\n') + '\n');
