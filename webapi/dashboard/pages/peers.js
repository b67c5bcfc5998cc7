// Online users: the connected BitTorrent peers (the window's columns, a flag before the
// address) and the HTTP viewers fetching a file now, read again every two seconds.

import {el, flag, setPath, setText} from '../dom.js';
import {query} from '../api.js';
import {formatSize, formatSpeed, formatTime} from '../format.js';
import {tr} from '../texts.js';
import {KeyedRows, lastPageOffset, Pager, pageFrame, poller, row, table} from '../widgets.js';

const refreshMs = 2000;
const pageSize = 100;

const connectionNames = {
  bittorrent: 'Standard bittorrent',
  webseed: 'Web seed',
  httpseed: 'Http seed',
  utp: 'Bittorrent utp',
};

export function connectionText(connection) {
  return connectionNames[connection] ? tr('OnlineUserDialog', connectionNames[connection]) : '';
}

// The address cell: the country's flag, then the address.
function addressCell(cell, address, country) {
  if (cell.dataset.address === address && cell.dataset.country === country)
    return;
  cell.dataset.address = address;
  cell.dataset.country = country;
  cell.replaceChildren(...[flag(country), el('span', {}, address)].filter(Boolean));
  cell.title = country ? country.toUpperCase() : '';
}

export function peersPage(context) {
  const shared = (text) => tr('QObject', text);
  const peerColumns = [
    {name: 'ip', title: shared('IP')},
    {name: 'file', title: shared('FileName')},
    {name: 'connection', title: shared('Connection')},
    {name: 'client', title: shared('Client')},
    {name: 'progress', title: shared('Progress')},
    {name: 'down', title: shared('Down Speed')},
    {name: 'up', title: shared('Up Speed')},
    {name: 'downloaded', title: shared('Downloaded')},
    {name: 'uploaded', title: shared('Uploaded')},
  ];
  const viewerColumns = [
    {name: 'ip', title: shared('IP')},
    {name: 'file', title: shared('FileName')},
    {name: 'up', title: shared('Up Speed')},
    {name: 'uploaded', title: shared('Uploaded')},
    {name: 'since', title: tr('Dashboard', 'Since')},
  ];
  let offset = 0;
  const pager = new Pager((next) => {
    offset = next;
    poll.now();
  });
  const peers = table(peerColumns);
  const viewers = table(viewerColumns);
  peers.element.classList.add('peers');
  viewers.element.classList.add('viewers');
  const problem = el('p', {class: 'problem', role: 'alert', hidden: true});
  const noPeers = el('p', {class: 'empty', hidden: true}, tr('Dashboard', 'Nothing to show now.'));
  const noViewers = el('p', {class: 'empty', hidden: true}, tr('Dashboard', 'Nothing to show now.'));

  // A peer is the same while its address, file and connection are.
  const peerRows = new KeyedRows(peers.body, () => row(peerColumns), (entry, peer) => {
    const {cells} = entry;
    addressCell(cells.ip, peer.address, peer.country);
    setPath(cells.file, peer.path);
    setText(cells.connection, connectionText(peer.connection));
    setText(cells.client, peer.client);
    setText(cells.progress, `${(100 * (peer.progress || 0)).toFixed(1)}%`);
    setText(cells.down, formatSpeed(peer.downloadRate));
    setText(cells.up, formatSpeed(peer.uploadRate));
    setText(cells.downloaded, formatSize(peer.downloaded));
    setText(cells.uploaded, formatSize(peer.uploaded));
  });
  const viewerRows = new KeyedRows(viewers.body, () => row(viewerColumns), (entry, viewer) => {
    const {cells} = entry;
    addressCell(cells.ip, viewer.address, viewer.country);
    setPath(cells.file, viewer.path);
    setText(cells.up, formatSpeed(viewer.rate));
    setText(cells.uploaded, formatSize(viewer.bytesSent));
    setText(cells.since, formatTime(viewer.since));
  });

  const poll = poller(async () => {
    try {
      const answer = await context.api.get(`api/v1/peers${query({offset, limit: pageSize})}`);
      if (answer.peers.length === 0 && offset > 0 && answer.total > 0) {
        offset = lastPageOffset(answer.total, pageSize);
        poll.now();
        return;
      }
      problem.hidden = true;
      peerRows.show(answer.peers, (peer) => `${peer.address}|${peer.infoHash}|${peer.connection}|${peer.client}`);
      // An answer keeps its number while it lasts.
      viewerRows.show(answer.viewers, (viewer) => viewer.id);
      pager.show(answer.offset, answer.limit, answer.total);
      noPeers.hidden = answer.total > 0;
      noViewers.hidden = answer.viewers.length > 0;
    } catch (error) {
      problem.hidden = false;
      setText(problem, error.message);
    }
  }, refreshMs);
  poll.now();

  const title = tr('QObject', 'Online users');
  return {
    title,
    element: pageFrame(title, problem,
      el('h3', {}, tr('Dashboard', 'BitTorrent peers')), el('div', {class: 'toolbar'}, pager.element), peers.element, noPeers,
      el('h3', {}, tr('Dashboard', 'HTTP viewers')), viewers.element, noViewers),
    refresh: poll.now,
    stop: poll.stop,
  };
}
