// What the shared page core asks of this product: its name, its sections and
// their copy. Set first, before the core and the renderer run.
(function () {
  'use strict';
  var SITE_HOST = 'suite.norv.digital';
  var APPROVALS = 'AI changes waiting for your OK across Norv apps. You approve them in Norv ID, with an email code.';

  function isApp(entry) {
    return !!entry && entry.kind !== 'game';
  }
  function never() {
    return false;
  }
  function empty(title, text) {
    return Object.freeze({ title: title, text: text });
  }
  function section(s) {
    s.empty = empty(s.empty[0], s.empty[1]);
    return Object.freeze(s);
  }

  function shelves(host) {
    return [
      section({
        id: 'updates', title: 'Updates available',
        sub: 'A newer version is out for an app already on ' + host + '.',
        test: function (entry, status) { return isApp(entry) && !!status && status.status === 'update-available'; },
        homeOnlyIfAny: true,
        empty: ['Everything is up to date', 'No app installed from the Suite has a newer version out.']
      }),
      section({
        id: 'featured', title: 'Featured',
        sub: 'The Norv apps most teams start with. Each one also runs on its own, with or without the Suite.',
        test: function (entry) { return isApp(entry) && entry.featured === true; },
        homeOnlyIfAny: false,
        empty: ['No featured apps', 'The catalogue loaded, but it features no apps.']
      }),
      section({
        id: 'more', title: 'All apps', sub: 'Open a tool, install it or pin it to Home.',
        test: function (entry) { return isApp(entry); },
        homeOnlyIfAny: false,
        empty: ['No apps available', 'Refresh the catalogue to check again.']
      }),
      section({
        id: 'learning', title: 'Learning', sub: 'What you are expected to learn this quarter, and why.',
        test: never, homeOnlyIfAny: true,
        empty: ['Nothing to learn yet', 'Your assigned and suggested Norv LMS courses will show here.']
      }),
      section({
        id: 'connections', title: 'Connections', sub: 'Which of your Norv apps talk to each other.',
        test: never, homeOnlyIfAny: true,
        empty: ['No connections yet', 'Connect your Norv apps to each other in one click, with no API keys to paste.']
      }),
      section({
        id: 'approvals', title: 'Approvals', sub: APPROVALS,
        test: never, homeOnlyIfAny: true,
        empty: ['Approvals', APPROVALS]
      }),
      section({
        id: 'account', title: 'AI allowance', sub: 'One allowance for every Norv app.',
        test: never, homeOnlyIfAny: true,
        empty: ['AI allowance', 'One allowance for every Norv app.']
      })
    ];
  }

  window.NORV_FLAVOUR = Object.freeze({
    id: 'suite',
    name: 'Norv Suite',
    webAction: 'Open in browser',
    webState: 'Opens in your browser',
    unreachable: 'Norv Suite could not reach ' + SITE_HOST,
    crumb: function (entry) {
      return entry && entry.featured === true ? 'Suite › Featured' : 'Suite › All apps';
    },
    shelves: shelves,
    filterShelf: Object.freeze({
      featured: 'featured', more: 'more', connections: 'connections',
      approvals: 'approvals', updates: 'updates', account: 'account'
    }),
    filterTitle: Object.freeze({
      all: 'Home', featured: 'Featured', more: 'All apps', connections: 'Connections',
      approvals: 'Approvals', updates: 'Updates', account: 'AI allowance'
    })
  });
})();
