// The product table, generated from the product list the maker publishes.
(function () {
  'use strict';
  function row(r) {
    r.pairs = Object.freeze(r.pairs || []);
    return Object.freeze(r);
  }
  window.NorvProducts = Object.freeze({
    dravi: row({
      id: 'dravi', name: 'Dravi', suite: true,
      site: 'https://dravi.norv.digital', browser: 'https://app.norv.digital/dravi',
      docs: 'https://dravi.norv.digital/guide', ios: 'https://apps.apple.com/app/dravi/id6450000001',
      purpose: 'Book a meeting',
      about: 'Dravi books meetings across teams and time zones and keeps everyone’s calendar honest.',
      pairs: ['vossik', 'tavro']
    }),
    vossik: row({
      id: 'vossik', name: 'Vossik', suite: true,
      site: 'https://vossik.norv.digital', browser: 'https://app.norv.digital/vossik',
      docs: 'https://vossik.norv.digital/guide',
      purpose: 'Capture decisions',
      about: 'Vossik records what a meeting decided, who owns each action and when it is due.',
      pairs: ['dravi']
    }),
    tavro: row({
      id: 'tavro', name: 'Tavro', suite: true,
      site: 'https://tavro.norv.digital', browser: 'https://app.norv.digital/tavro',
      docs: 'https://tavro.norv.digital/guide',
      purpose: 'Run an event',
      about: 'Tavro runs events from the first invitation to the last ticket scan.',
      pairs: ['dravi']
    }),
    quillary: row({
      id: 'quillary', name: 'Quillary', suite: true,
      site: 'https://quillary.norv.digital', browser: 'https://app.norv.digital/quillary',
      purpose: 'Collect documents',
      about: 'Quillary collects the documents a process needs and chases what is missing.',
      pairs: ['dravi']
    }),
    brenic: row({
      id: 'brenic', name: 'Norv Brenic', suite: true,
      site: 'https://brenic.norv.digital', browser: 'https://app.norv.digital/brenic',
      docs: 'https://brenic.norv.digital/guide',
      purpose: 'Protect focus time',
      about: 'Norv Brenic guards focus time on the calendar and holds interruptions until it ends.',
      pairs: ['dravi', 'vossik']
    }),
    kemto: row({
      id: 'kemto', name: 'Kemto', suite: true,
      site: 'https://kemto.norv.digital', browser: 'https://app.norv.digital/kemto',
      purpose: 'Manage WhatsApp',
      about: 'Kemto gives a team one shared WhatsApp inbox with assignments and templates.',
      pairs: ['tavro', 'dravi']
    }),
    lumo: row({
      id: 'lumo', name: 'Lumo Boards', suite: false,
      site: 'https://lumo.norv.digital', browser: 'https://boards.norv.digital'
    }),
    saffa: row({
      id: 'saffa', name: 'Saffa Ledger', suite: false,
      site: 'https://saffa.norv.digital', browser: 'https://ledger.norv.digital'
    }),
    orvel: row({
      id: 'orvel', name: 'Orvel', suite: false,
      site: 'https://orvel.norv.digital', browser: 'https://orvel.norv.digital/app'
    }),
    pinto: row({
      id: 'pinto', name: 'Pinto Type', suite: false,
      site: 'https://pinto.norv.digital', docs: 'https://pinto.norv.digital/docs'
    }),
    quarro: row({
      id: 'quarro', name: 'Quarro Games', suite: false,
      site: 'https://library.norv.digital/team/quarro', listing: true
    })
  });
})();
