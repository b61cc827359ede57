// Finds the places in a script where a string may be parsed as markup:
// innerHTML/outerHTML assignments, insertAdjacentHTML, document.write,
// createContextualFragment, DOMParser, srcdoc. Only a constant string
// literal (no concatenation, no template substitution) is let through.
const literal = String.raw`(?:'(?:[^'\\\n]|\\.)*'|"(?:[^"\\\n]|\\.)*"|\x60[^\x60$]*\x60)`;
const rules = [
  { name: 'innerHTML/outerHTML', re: /\.(?:inner|outer)HTML\s*(\+?=)(?!=)\s*/g, ok: (rest, m) => m[1] === '=' && constant(rest) },
  { name: 'insertAdjacentHTML', re: /\binsertAdjacentHTML\s*\(\s*[^,]*,\s*/g, ok: (rest) => constantArg(rest) },
  { name: 'document.write', re: /\bdocument\s*\.\s*write(?:ln)?\s*\(/g, ok: () => false },
  { name: 'createContextualFragment', re: /\bcreateContextualFragment\s*\(\s*/g, ok: (rest) => constantArg(rest) },
  { name: 'DOMParser', re: /\bnew\s+DOMParser\b/g, ok: () => false },
  { name: 'srcdoc', re: /\.srcdoc\s*=(?!=)|setAttribute\(\s*['"]srcdoc['"]/g, ok: () => false },
  { name: 'setHTMLUnsafe', re: /\b(?:setHTMLUnsafe|parseHTMLUnsafe)\s*\(/g, ok: () => false },
];

function constant(rest) {
  const m = new RegExp('^' + literal + String.raw`\s*(?:;|\n|\r|$|\))`).exec(rest);
  return !!m;
}
function constantArg(rest) {
  return new RegExp('^' + literal + String.raw`\s*\)`).test(rest);
}

// Strips comments so that prose about the APIs is not flagged.
function code(source) {
  return source.replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, ' ')).replace(/(^|[^:'"\\])\/\/.*$/gm, '$1');
}

export function findUnsafeMarkup(source) {
  const text = code(source);
  const found = [];
  for (const rule of rules) {
    rule.re.lastIndex = 0;
    let m;
    while ((m = rule.re.exec(text))) {
      const rest = text.slice(m.index + m[0].length);
      if (!rule.ok(rest, m)) {
        const line = text.slice(0, m.index).split('\n').length;
        found.push({ rule: rule.name, line });
      }
    }
  }
  return found;
}
