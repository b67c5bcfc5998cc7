// Status information: the window's three boxes (totals and rates, the per-file limits, what
// is published) and the services, updated by the status event every second. The totals and
// the upload rate add what BitTorrent and HTTP send, as the window's do.

import {setText} from '../dom.js';
import {formatCount, formatDuration, formatSize, formatSpeed} from '../format.js';
import {tr} from '../texts.js';
import {figures, group, pageFrame} from '../widgets.js';

const page = (text, ...args) => tr('StatusInfoDialog', text, ...args);
const own = (text, ...args) => tr('Dashboard', text, ...args);

export function statusPage(context) {
  const values = {};
  const element = pageFrame(tr('QObject', 'Status information'),
    group(page('Server info'), figures(values, [
      [page('Total upload:'), 'totalUpload'],
      [page('Total download:'), 'totalDownload'],
      [page('Upload Rate:'), 'uploadRate'],
      [page('Download Rate:'), 'downloadRate'],
      [page('Time actived:'), 'uptime'],
    ])),
    group(page('Server file info'), figures(values, [
      [page('Single file connections limit:'), 'connectionsLimit'],
      [page('Single file source limit:'), 'sourceLimit'],
    ])),
    group(page('Server public info'), figures(values, [
      [page('Directory total publiced:'), 'directories'],
      [page('File total publiced:'), 'files'],
      [own('Waiting to be hashed:'), 'waiting'],
      [own('Hashing failed:'), 'failed'],
    ])),
    group(own('Services'), figures(values, [
      [own('HTTP service:'), 'http'],
      [own('BitTorrent port:'), 'bittorrent'],
      [own('Connected peers:'), 'peers'],
      [own('HTTP viewers:'), 'viewers'],
      [own('Version:'), 'version'],
    ])));

  function httpText(http) {
    if (http.serving)
      return own('Serving on port %1', http.port);
    return http.problem || own('Stopped');
  }

  function show(status) {
    const http = status.http ?? {};
    setText(values.totalUpload, formatSize((http.bytesSent ?? 0) + status.uploaded));
    setText(values.totalDownload, formatSize(status.downloaded));
    setText(values.uploadRate, formatSpeed(status.uploadRate + (http.rate ?? 0)));
    setText(values.downloadRate, formatSpeed(status.downloadRate));
    setText(values.uptime, formatDuration(status.uptimeSeconds));
    setText(values.directories, page('%1 pcs', formatCount(status.publicDirectories)));
    setText(values.files, page('%1 / %2 pcs', formatCount(status.publishedFiles), formatCount(status.mediaFiles)));
    setText(values.waiting, formatCount(status.waitingFiles));
    setText(values.failed, formatCount(status.failedFiles));
    setText(values.http, httpText(http));
    values.http.classList.toggle('problem', !http.serving && Boolean(http.problem));
    setText(values.bittorrent, status.bittorrentPort);
    setText(values.peers, formatCount(status.peers));
    setText(values.viewers, formatCount(status.viewers));
    setText(values.version, status.version);
  }

  function showLimits(options) {
    setText(values.connectionsLimit, page('%1 pcs', options.connectionsLimit));
    setText(values.sourceLimit, page('%1 pcs', options.sourceLimit));
  }

  function refresh() {
    context.api.get('api/v1/status').then(show, (error) => context.notify(error.message, 'problem'));
    context.api.get('api/v1/options').then(showLimits, (error) => context.notify(error.message, 'problem'));
  }

  if (context.lastStatus())
    show(context.lastStatus());
  refresh();

  return {
    title: tr('QObject', 'Status information'),
    element,
    refresh,
    event(name, data) {
      if (name === 'status')
        show(data);
      else if (name === 'optionsChanged')
        showLimits(data);
    },
  };
}
