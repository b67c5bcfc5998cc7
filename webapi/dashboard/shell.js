// The frame around the pages: the title with the version, the navigation with the window's
// entries (the public directories under "Public Directory List"), the state of the live
// events, and short notices. It shows the page the address's fragment names and hands every
// event to it.

import {parseHash, routeHash} from './address.js';
import {el, setText, throttle} from './dom.js';
import {directoriesPage} from './pages/directories.js';
import {exportPage} from './pages/export.js';
import {filesPage} from './pages/files.js';
import {optionsPage} from './pages/options.js';
import {peersPage} from './pages/peers.js';
import {statusPage} from './pages/status.js';
import {transfersPage} from './pages/transfers.js';
import {tr} from './texts.js';

const routes = {
  status: statusPage,
  new: directoriesPage,
  directories: directoriesPage,
  files: filesPage,
  export: exportPage,
  requests: (context, parameters) => transfersPage(context, parameters, {active: true}),
  transfers: (context, parameters) => transfersPage(context, parameters, {active: false}),
  peers: peersPage,
  options: optionsPage,
};

// The route of the address, the status page when it names none of them.
function currentRoute() {
  const {route, parameters} = parseHash(location.hash);
  return {route: Object.hasOwn(routes, route) ? route : 'status', parameters};
}

const noticeMs = 4000;

export class Shell {
  constructor(api, signOut) {
    this.api = api;
    this.directories = [];
    this.directoryListeners = new Set();
    this.page = null;
    this.status = null;
    this.refreshDirectories = throttle(1000, () => this.readDirectories());
    this.onHashChange = () => this.showPage();

    this.version = el('span', {class: 'version'});
    this.live = el('span', {class: 'live closed'}, tr('Dashboard', 'Connecting…'));
    const signOutButton = el('button', {type: 'button', class: 'sign-out'}, tr('Dashboard', 'Sign out'));
    signOutButton.addEventListener('click', signOut);
    this.directoryEntries = el('ul', {class: 'directories'});
    this.navigation = this.buildNavigation();
    this.content = el('main', {id: 'page'});
    this.notices = el('div', {class: 'notices', 'aria-live': 'polite'});
    this.element = el('div', {class: 'shell'},
      el('header', {class: 'top'},
        el('h1', {}, tr('MainWindow', 'ZRIM Source Server'), this.version),
        el('div', {class: 'session'}, this.live, signOutButton)),
      el('div', {class: 'body'}, this.navigation, this.content),
      this.notices);

    // What every page gets from the frame.
    this.context = {
      api,
      navigate: (route, parameters) => { location.hash = routeHash(route, parameters); },
      notify: (text, kind) => this.notify(text, kind),
      directories: () => this.directories,
      onDirectories: (listener) => {
        this.directoryListeners.add(listener);
        return () => this.directoryListeners.delete(listener);
      },
      lastStatus: () => this.status,
    };
  }

  start() {
    window.addEventListener('hashchange', this.onHashChange);
    this.readDirectories();
    this.showPage();
  }

  stop() {
    window.removeEventListener('hashchange', this.onHashChange);
    this.refreshDirectories.cancel();
    this.page?.stop?.();
    this.page = null;
  }

  buildNavigation() {
    const entry = (route, context, text) =>
      el('li', {}, el('a', {href: routeHash(route), dataset: {route}}, tr(context, text)));
    const group = (text, ...children) =>
      el('li', {class: 'group'}, el('span', {}, tr('QObject', text)), el('ul', {}, children));
    const list = entry('directories', 'QObject', 'Public Directory List');
    list.append(this.directoryEntries);
    return el('nav', {class: 'side'}, el('ul', {},
      entry('status', 'QObject', 'Status information'),
      group('Directory management', entry('new', 'QObject', 'New public Directory'), list),
      entry('export', 'QObject', 'Export links'),
      group('Online management',
        entry('requests', 'QObject', 'User requests files'),
        entry('transfers', 'QObject', 'Downloading files'),
        entry('peers', 'QObject', 'Online users')),
      entry('options', 'QObject', 'Options')));
  }

  showPage() {
    const {route, parameters} = currentRoute();
    this.page?.stop?.();
    this.page = routes[route](this.context, parameters, route);
    this.content.replaceChildren(this.page.element);
    this.markCurrent(route, parameters);
    document.title = `${this.page.title} - ${tr('MainWindow', 'ZRIM Source Server')}`;
  }

  markCurrent(route, parameters) {
    const directory = route === 'files' ? parameters.get('dir') : null;
    for (const link of this.navigation.querySelectorAll('a')) {
      const current = directory !== null ? link.dataset.directory === directory
        : link.dataset.route === route && link.dataset.directory === undefined;
      link.classList.toggle('current', current);
      if (current)
        link.setAttribute('aria-current', 'page');
      else
        link.removeAttribute('aria-current');
    }
  }

  async readDirectories() {
    try {
      const {directories} = await this.api.get('api/v1/directories');
      this.directories = directories;
    } catch (error) {
      this.notify(error.message, 'problem');
      return;
    }
    // The last part of a path tells directories apart best in a narrow column; the whole
    // path is the entry's tip.
    const name = (path) => path.replace(/\/+$/, '').split('/').pop() || path;
    this.directoryEntries.replaceChildren(...this.directories.map(({path}) =>
      el('li', {}, el('a', {href: routeHash('files', {dir: path}), title: path, dataset: {route: 'files', directory: path}}, name(path)))));
    const {route, parameters} = currentRoute();
    this.markCurrent(route, parameters);
    for (const listener of this.directoryListeners)
      listener(this.directories);
  }

  // A live event: the frame keeps the version, the status and the directories; the page
  // does the rest.
  event(name, data) {
    if (name === 'hello')
      setText(this.version, data.version);
    if (name === 'status') {
      this.status = data;
      setText(this.version, data.version);
    }
    if (name === 'directoryAdded' || name === 'directoryRemoved')
      this.refreshDirectories();
    this.page?.event?.(name, data);
  }

  // The events stream opened or was lost. Nothing is replayed, so whenever it opens the
  // lists are read again: what changed before it opened (or while it was lost) shows.
  connection(state, error) {
    const open = state === 'open';
    this.live.classList.toggle('closed', !open);
    setText(this.live, open ? tr('Dashboard', 'Live') : tr('Dashboard', 'Reconnecting…'));
    this.live.title = open ? '' : (error?.message ?? '');
    if (open) {
      this.refreshDirectories();
      this.page?.refresh?.();
    }
  }

  notify(text, kind = 'info') {
    const notice = el('div', {class: `notice ${kind}`, role: kind === 'problem' ? 'alert' : 'status'}, text);
    this.notices.append(notice);
    setTimeout(() => notice.remove(), noticeMs);
  }
}
