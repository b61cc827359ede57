// Outside text reaches the page only as plain text: no script of the page
// set hands a non-constant string to an HTML parser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { findUnsafeMarkup } from './markup_check.mjs';
import { pageDir } from './harness.mjs';

test('the checker tells constant markup from built markup', () => {
  const cases = [
    ["el.innerHTML = '';", 0],
    ['el.innerHTML = "<b>fixed</b>";', 0],
    ['el.innerHTML = `<svg viewBox="0 0 2 2"></svg>`;', 0],
    ['el.innerHTML = name;', 1],
    ["el.innerHTML = '<b>' + name + '</b>';", 1],
    ['el.innerHTML = `<b>${name}</b>`;', 1],
    ["el.innerHTML += '<i></i>';", 1],
    ['el.outerHTML = html', 1],
    ["el.insertAdjacentHTML('beforeend', '<hr>');", 0],
    ["el.insertAdjacentHTML('beforeend', entry.note);", 1],
    ['document.write(x);', 1],
    ['range.createContextualFragment(text);', 1],
    ['new DOMParser().parseFromString(t, "text/html")', 1],
    ['frame.srcdoc = body;', 1],
    ['if (el.innerHTML === old) {}', 0],
    ['// el.innerHTML = name; as a comment', 0],
    ['el.textContent = name;', 0],
  ];
  for (const [source, count] of cases) {
    assert.equal(findUnsafeMarkup(source).length, count, source);
  }
});

test('no script of the page set builds markup from a string', () => {
  const scripts = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name.endsWith('.js')) scripts.push(p);
    }
  };
  walk(pageDir);
  assert.ok(scripts.some((s) => s.endsWith('experience.js')), 'the page set has its scripts');
  const found = [];
  for (const file of scripts) {
    for (const f of findUnsafeMarkup(readFileSync(file, 'utf8'))) found.push(`${path.relative(pageDir, file)}:${f.line} ${f.rule}`);
  }
  assert.deepEqual(found, []);
});

test('the page decides it runs on Windows without reading the user agent', () => {
  for (const name of readdirSync(pageDir).filter((n) => n.endsWith('.js'))) {
    const text = readFileSync(path.join(pageDir, name), 'utf8');
    assert.doesNotMatch(text, /userAgent|navigator\.platform|userAgentData/, name);
  }
});
