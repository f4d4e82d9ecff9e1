// The first script of every soak page, inline so that it runs before anything the page loads: the
// console's warnings and errors from the document's start on. Warnings are sorted into answers for
// callbacks the document does not know (strays), the transport's one warning when it leaves the
// scheme, and anything else; errors are counted by text. Counts and a few texts only.
'use strict';
window.WARNED = { strays: [], fallback: 0, other: [], errors: 0, errorTexts: {} };
(() => {
  const warn = console.warn;
  console.warn = function (...args) {
    const text = String(args[0]);
    if (text.startsWith("[SHELL] Couldn't find callback id")) WARNED.strays.push(text);
    else if (text.startsWith('IPC custom protocol failed')) WARNED.fallback++;
    else if (WARNED.other.length < 20) WARNED.other.push(text);
    return warn.apply(this, args);
  };
  const error = console.error;
  console.error = function (...args) {
    // Messages the shell could not read name where they broke; the text before that is the kind.
    const text = String(args[0]).replace(/ at line \d+ column \d+.*$/s, '').slice(0, 120);
    WARNED.errors++;
    if (text in WARNED.errorTexts || Object.keys(WARNED.errorTexts).length < 40)
      WARNED.errorTexts[text] = (WARNED.errorTexts[text] || 0) + 1;
    return error.apply(this, args);
  };
})();
