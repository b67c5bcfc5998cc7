// The media files of one public directory, a page of them at a time: name, size, state with
// the hashing bar, public time, info-hash and buttons that copy the three links. The events
// patch the rows in place; a page is read again (at most once a second) only when what it
// shows has changed. A click on a row shows its links in the box below, where it can play.

import {el, setText, throttle} from '../dom.js';
import {formatCount, formatSize, formatTime} from '../format.js';
import {query} from '../api.js';
import {routeHash} from '../address.js';
import {tr} from '../texts.js';
import {copyText, KeyedRows, lastPageOffset, Pager, pageFrame, percentBar, poller, row, table} from '../widgets.js';

const own = (text, ...args) => tr('Dashboard', text, ...args);
const pageSize = 500;

// Texts are read when a page is made: the translations are loaded by then.
const fileColumns = () => [
  {name: 'name', title: tr('QObject', 'Name')},
  {name: 'size', title: tr('QObject', 'Size')},
  {name: 'state', title: tr('QObject', 'State')},
  {name: 'time', title: tr('QObject', 'Public Time')},
  {name: 'hash', title: tr('QObject', 'Hash Number')},
  {name: 'links', title: own('Copy links')},
];

const linkKinds = [
  {kind: 'http', button: () => 'HTTP', label: () => tr('FileShareWidget', 'HTTP Link:')},
  {kind: 'magnet', button: () => own('Magnet'), label: () => own('Magnet Link:')},
  {kind: 'zrim', button: () => 'ZRIM', label: () => tr('FileShareWidget', 'ZRIM Link:')},
];

export function stateText(state) {
  if (state === 'published')
    return tr('FileManagerDialog', 'Publiced');
  if (state === 'failed')
    return tr('FileManagerDialog', 'Public failed!');
  return tr('FileTreeModel', 'Public...');
}

// The directory's paths compare without letter case, as the program compares them.
function below(directory, path) {
  return path.toLowerCase().startsWith(`${directory.toLowerCase().replace(/\/+$/, '')}/`);
}

// What a copy puts on the clipboard, said briefly.
async function copyLink(context, text) {
  if (await copyText(text))
    context.notify(own('Copied: %1', text));
  else
    context.notify(own('The browser did not copy the link.'), 'problem');
}

function linkBox(context) {
  const fields = {};
  const video = el('video', {controls: true, preload: 'none', hidden: true});
  const play = el('button', {type: 'button', disabled: true}, own('Play'));
  let shown = null;
  const rows = linkKinds.map(({kind, label}) => {
    const id = `link-${kind}`;
    fields[kind] = el('input', {id, type: 'text', readonly: true});
    const copy = el('button', {type: 'button', dataset: {copy: kind}}, tr('FileShareWidget', 'Copy Link'));
    copy.addEventListener('click', () => shown?.links && copyLink(context, shown.links[kind]));
    return el('div', {class: 'link'}, el('label', {for: id}, label()), fields[kind], copy);
  });
  play.addEventListener('click', () => {
    if (!shown?.httpUrl)
      return;
    video.hidden = false;
    video.src = shown.httpUrl;
    video.play().catch((error) => context.notify(error.message, 'problem'));
  });
  const name = el('p', {class: 'chosen'});
  const element = el('div', {class: 'link-box', hidden: true}, name, rows, el('div', {class: 'player'}, play, video));
  return {
    element,
    show(file) {
      const other = shown?.path !== file.path;
      shown = file;
      element.hidden = false;
      setText(name, file.path);
      for (const {kind} of linkKinds) {
        fields[kind].value = file.links?.[kind] ?? '';
        // The start of a link says most: keep it in view.
        fields[kind].setSelectionRange(0, 0);
      }
      play.disabled = !file.httpUrl;
      if (other) {
        video.removeAttribute('src');
        video.load();
        video.hidden = true;
      }
    },
    path: () => shown?.path,
  };
}

export function filesPage(context, parameters) {
  const directory = parameters.get('dir') ?? '';
  let state = parameters.get('state') ?? '';
  let offset = Math.max(0, Number.parseInt(parameters.get('offset') ?? '0', 10) || 0);

  const filter = el('select', {id: 'state-filter'},
    el('option', {value: ''}, own('All files')),
    ['waiting', 'published', 'failed'].map((value) => el('option', {value}, stateText(value))));
  filter.value = state;
  // The operator's own choices are read at once; the events' re-reads wait their turn.
  const pager = new Pager((next) => {
    offset = next;
    remember();
    reader.now();
  });
  const summary = el('span', {class: 'summary'});
  const columns = fileColumns();
  const list = table(columns);
  const problem = el('p', {class: 'problem', role: 'alert', hidden: true});
  const box = linkBox(context);
  const element = pageFrame(directory,
    el('div', {class: 'toolbar'}, el('label', {for: 'state-filter'}, tr('QObject', 'State')), filter, summary, pager.element),
    problem, list.element, box.element);
  element.classList.add('files');

  const rows = new KeyedRows(list.body, makeEntry, fill);

  // The page's place in the address, without reading the page again.
  function remember() {
    history.replaceState(null, '', routeHash('files', {dir: directory, state, offset: offset || ''}));
  }

  function fill(entry, file) {
    entry.file = file;
    const {cells} = entry;
    cells.name.title = file.path;
    setText(cells.name, below(directory, file.path) ? file.path.slice(directory.replace(/\/+$/, '').length + 1) : file.name);
    setText(cells.size, formatSize(file.size));
    setText(entry.stateText, stateText(file.state));
    entry.element.dataset.state = file.state;
    const hashing = file.state === 'waiting' && file.hashingPercent !== null && file.hashingPercent !== undefined;
    entry.bar.element.hidden = !hashing;
    if (hashing)
      entry.bar.show(file.hashingPercent);
    setText(cells.time, formatTime(file.publishedTime));
    setText(cells.hash, file.infoHash ?? '');
    cells.hash.title = file.infoHash ?? '';
    for (const button of entry.copyButtons)
      button.disabled = !file.links;
    if (box.path() === file.path)
      box.show(file);
  }

  function makeEntry(file) {
    const entry = row(columns);
    entry.stateText = el('span');
    entry.bar = percentBar();
    entry.cells.state.append(entry.stateText, entry.bar.element);
    entry.copyButtons = linkKinds.map(({kind, button}) =>
      el('button', {type: 'button', class: 'copy', title: tr('FileShareWidget', 'Copy Link'), dataset: {link: kind}}, button()));
    entry.cells.links.append(...entry.copyButtons);
    entry.element.dataset.path = file.path;
    return entry;
  }

  function showCounts() {
    const counts = context.directories().find((d) => d.path === directory);
    setText(summary, counts ? tr('StatusInfoDialog', '%1 / %2 pcs', formatCount(counts.publishedFiles), formatCount(counts.mediaFiles)) : '');
  }

  // The changes events made while a read was on its way: its answer may have been taken
  // before them, and must not turn a row back.
  const reads = new Set();

  async function readOnce() {
    const since = new Map();
    reads.add(since);
    try {
      const answer = await context.api.get(`api/v1/files${query({directory, state, offset, limit: pageSize})}`);
      problem.hidden = true;
      // Files left the list under the page shown: show its last page instead.
      if (answer.files.length === 0 && answer.offset > 0 && answer.total > 0) {
        offset = lastPageOffset(answer.total, pageSize);
        remember();
        reader.now();
        return;
      }
      rows.show(answer.files.map((file) => (since.has(file.path) ? {...file, ...since.get(file.path)} : file)),
        (file) => file.path);
      pager.show(answer.offset, answer.limit, answer.total);
      showCounts();
    } catch (error) {
      // An address kept from a longer list may point past its end.
      if (error.status === 400 && offset > 0) {
        offset = 0;
        remember();
        reader.now();
        return;
      }
      problem.hidden = false;
      setText(problem, error.message);
    } finally {
      reads.delete(since);
    }
  }
  const reader = poller(readOnce, null);
  const readPage = throttle(1000, reader.now);

  filter.addEventListener('change', () => {
    state = filter.value;
    offset = 0;
    remember();
    reader.now();
  });

  list.body.addEventListener('click', (event) => {
    const line = event.target.closest('tr');
    const entry = line && rows.get(line.dataset.path);
    if (!entry)
      return;
    const button = event.target.closest('button[data-link]');
    if (button) {
      if (entry.file.links)
        copyLink(context, entry.file.links[button.dataset.link]);
      return;
    }
    for (const selected of list.body.querySelectorAll('tr.selected'))
      selected.classList.remove('selected');
    line.classList.add('selected');
    box.show(entry.file);
  });

  const stopListening = context.onDirectories(showCounts);

  // An event about a row shown changes that row at once; the page is read again when the
  // row needs what the event does not carry (the links and the time of a published file),
  // or when the list itself changes (a file joins or leaves it, or leaves the chosen state).
  function patch(path, change, readAgain) {
    for (const since of reads)
      since.set(path, {...since.get(path), ...change});
    const entry = rows.get(path);
    if (entry)
      fill(entry, {...entry.file, ...change});
    if (readAgain)
      readPage();
  }
  const leavesFilter = (path) => state !== '' && below(directory, path);

  function event(name, data) {
    switch (name) {
    case 'fileProgress':
      patch(data.path, {state: 'waiting', hashingPercent: data.percent}, false);
      break;
    case 'filePublished':
      patch(data.path, {state: 'published', hashingPercent: null, infoHash: data.infoHash},
        rows.get(data.path) !== undefined || leavesFilter(data.path));
      break;
    case 'fileFailed':
      patch(data.path, {state: 'failed', hashingPercent: null}, leavesFilter(data.path));
      break;
    case 'fileQueued':
    case 'fileRemoved':
      if (below(directory, data.path))
        readPage();
      break;
    case 'directoryRemoved':
      if (data.path.toLowerCase() === directory.toLowerCase())
        readPage();
      break;
    default:
      break;
    }
  }

  readPage();

  return {
    title: directory,
    element,
    refresh: readPage,
    event,
    stop() {
      readPage.cancel();
      reader.stop();
      stopListening();
    },
  };
}
