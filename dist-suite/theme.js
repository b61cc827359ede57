// The theme choice, applied in the head so the first paint already has it.
(function () {
  'use strict';
  var KEY = 'norv-suite.theme';
  var root = document.documentElement;
  var query = null;
  try {
    query = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  } catch (e) {
    query = null;
  }
  var choice = 'dark';

  function read() {
    try {
      var v = window.localStorage.getItem(KEY);
      return v === 'light' || v === 'system' ? v : 'dark';
    } catch (e) {
      return 'dark';
    }
  }

  function apply() {
    var dark = choice === 'dark' || (choice === 'system' && !!(query && query.matches));
    root.setAttribute('data-theme', dark ? 'dark' : 'light');
    root.setAttribute('data-theme-choice', choice);
  }

  function set(value) {
    choice = value === 'dark' || value === 'system' ? value : 'light';
    try {
      window.localStorage.setItem(KEY, choice);
    } catch (e) {
      // The choice still holds for this window.
    }
    apply();
  }

  choice = read();
  apply();
  if (query) {
    var onChange = function () {
      if (choice === 'system') apply();
    };
    if (query.addEventListener) query.addEventListener('change', onChange);
    else if (query.addListener) query.addListener(onChange);
  }

  window.NORV_THEME = Object.freeze({
    get: function () { return choice; },
    set: set
  });
})();
