// Downloading files (every seeded torrent) and User requests files (those sending now, to peers
// or to HTTP viewers): the window's transfer list with its HTTP column, a page at a time, read
// again every two seconds as the window does; rows are updated in place.

import {el, setPath, setText} from '../dom.js';
import {query} from '../api.js';
import {formatProgress, formatSize, formatSpeed} from '../format.js';
import {tr} from '../texts.js';
import {KeyedRows, lastPageOffset, Pager, pageFrame, percentBar, poller, row, table} from '../widgets.js';

const refreshMs = 2000;
const pageSize = 100;

const model = (text, ...args) => tr('TableModel', text, ...args);

const stateNames = {
  checkingQueued: 'Checking (q)',
  checkingFiles: 'Checking',
  downloadingMetadata: 'Download metadata',
  downloading: 'Downloading',
  finished: 'Finished',
  seeding: 'Seeding',
  allocating: 'Allocating',
  checkingResumeData: 'Checking (r)',
};

export function statusText(transfer) {
  if (transfer.paused)
    return model('Paused');
  return stateNames[transfer.state] ? model(stateNames[transfer.state]) : '';
}

// What HTTP sends of the file and has sent of it; nothing for a file HTTP never sent.
export function httpText(transfer) {
  if (transfer.httpBytes <= 0 && transfer.httpRate <= 0)
    return '';
  return model('%1 (%2 sent)', formatSpeed(transfer.httpRate), formatSize(transfer.httpBytes));
}

export function transfersPage(context, parameters, {active}) {
  const title = tr('QObject', active ? 'User requests files' : 'Downloading files');
  // The window leaves the progress column out of the user requests.
  const columns = [
    {name: 'name', title: model('Name')},
    {name: 'size', title: model('Size')},
    active ? null : {name: 'progress', title: model('Progress')},
    {name: 'status', title: model('Status')},
    {name: 'seeds', title: model('Seeds')},
    {name: 'peers', title: model('Peers')},
    {name: 'down', title: model('Down Speed')},
    {name: 'up', title: model('Up Speed')},
    {name: 'http', title: model('HTTP')},
  ].filter(Boolean);
  let offset = 0;
  const pager = new Pager((next) => {
    offset = next;
    poll.now();
  });
  const list = table(columns);
  const problem = el('p', {class: 'problem', role: 'alert', hidden: true});
  const empty = el('p', {class: 'empty', hidden: true}, tr('Dashboard', 'Nothing to show now.'));

  const rows = new KeyedRows(list.body, () => {
    const entry = row(columns);
    if (!active) {
      entry.bar = percentBar();
      entry.cells.progress.append(entry.bar.element);
    }
    return entry;
  }, (entry, transfer) => {
    const {cells} = entry;
    setPath(cells.name, transfer.path);
    setText(cells.size, formatSize(transfer.size));
    entry.bar?.show(formatProgress(transfer.done, transfer.size));
    setText(cells.status, statusText(transfer));
    setText(cells.seeds, transfer.seeds);
    setText(cells.peers, transfer.peers);
    setText(cells.down, formatSpeed(transfer.downloadRate));
    setText(cells.up, formatSpeed(transfer.uploadRate));
    setText(cells.http, httpText(transfer));
  });

  const poll = poller(async () => {
    try {
      const answer = await context.api.get(`api/v1/transfers${query({active, offset, limit: pageSize})}`);
      if (answer.transfers.length === 0 && offset > 0 && answer.total > 0) {
        offset = lastPageOffset(answer.total, pageSize);
        poll.now();
        return;
      }
      problem.hidden = true;
      rows.show(answer.transfers, (transfer) => transfer.infoHash);
      pager.show(answer.offset, answer.limit, answer.total);
      empty.hidden = answer.total > 0;
    } catch (error) {
      problem.hidden = false;
      setText(problem, error.message);
    }
  }, refreshMs);
  poll.now();

  return {
    title,
    element: pageFrame(title, el('div', {class: 'toolbar'}, pager.element), problem, list.element, empty),
    refresh: poll.now,
    stop: poll.stop,
  };
}
