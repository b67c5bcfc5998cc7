// Export links: the window's export page. The links come from the API and are saved by the
// browser as the file the window writes on the desktop.

import {el} from '../dom.js';
import {query} from '../api.js';
import {tr} from '../texts.js';
import {group, pageFrame} from '../widgets.js';

const page = (text, ...args) => tr('ExportLinksDialog', text, ...args);
const own = (text, ...args) => tr('Dashboard', text, ...args);

export const exportFileName = 'R2EDizez.txt';

// "2024-05-01T00:00:00" of a datetime-local field, in the browser's time zone, as the API's
// UTC time; empty when the field is empty.
function apiTime(localText) {
  if (!localText)
    return '';
  const time = new Date(localText);
  return Number.isNaN(time.getTime()) ? '' : time.toISOString().replace(/\.\d{3}Z$/, 'Z');
}

// A datetime-local value for today at the given time of day.
function today(hours, minutes, seconds) {
  const now = new Date();
  const pad = (n) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}T${pad(hours)}:${pad(minutes)}:${pad(seconds)}`;
}

// Fetches the links and hands them to the browser as a file to save. The count said is the
// number of lines, as the window says it.
export async function downloadLinks(context, {type, directory, from, to}) {
  try {
    const blob = await context.api.text(`api/v1/links${query({type, directory, from, to})}`);
    const lines = (await blob.text()).split('\r\n').filter((line) => line !== '').length;
    const address = URL.createObjectURL(blob);
    const link = el('a', {href: address, download: exportFileName, class: 'hidden'});
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(address), 60000);
    context.notify(tr('FileManagerDialog', '%1 links exported to %2', lines, exportFileName));
  } catch (error) {
    context.notify(error.message, 'problem');
  }
}

export function exportPage(context) {
  const radio = (value, text, checked) => el('label', {class: 'choice'},
    el('input', {type: 'radio', name: 'link-type', value, checked}), page(text));
  const formats = [radio('http', 'HTTP:// Format', true), radio('magnet', 'Magnet Format'), radio('zrim', 'ZRIM:// Format')];
  const useRange = el('input', {type: 'checkbox', id: 'use-range'});
  const start = el('input', {type: 'datetime-local', id: 'start-time', step: 1, value: today(0, 0, 0), disabled: true});
  const end = el('input', {type: 'datetime-local', id: 'end-time', step: 1, value: today(23, 59, 59), disabled: true});
  const directory = el('select', {id: 'export-directory'});
  const ok = el('button', {type: 'submit', class: 'primary'}, page('Ok'));
  const form = el('form', {class: 'export'},
    group(page('Choose export format'), el('div', {class: 'choices'}, formats)),
    el('fieldset', {class: 'group'},
      el('legend', {}, el('label', {class: 'choice'}, useRange, page('Export By Time Range'))),
      el('div', {class: 'range'},
        el('label', {for: 'start-time'}, page('Start Time:')), start,
        el('label', {for: 'end-time'}, page('End Time:')), end)),
    group(tr('QObject', 'Directory'), directory),
    el('div', {class: 'buttons'}, ok));

  function showDirectories(directories) {
    const chosen = directory.value;
    directory.replaceChildren(el('option', {value: ''}, own('All public directories')),
      ...directories.map(({path}) => el('option', {value: path}, path)));
    directory.value = directories.some(({path}) => path === chosen) ? chosen : '';
  }

  useRange.addEventListener('change', () => {
    start.disabled = end.disabled = !useRange.checked;
  });
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    ok.disabled = true;
    const type = form.querySelector('input[name="link-type"]:checked')?.value ?? 'http';
    await downloadLinks(context, {
      type,
      directory: directory.value,
      from: useRange.checked ? apiTime(start.value) : '',
      to: useRange.checked ? apiTime(end.value) : '',
    });
    ok.disabled = false;
  });

  showDirectories(context.directories());
  const stopListening = context.onDirectories(showDirectories);

  return {
    title: tr('QObject', 'Export links'),
    element: pageFrame(tr('QObject', 'Export links'), form),
    stop: stopListening,
  };
}
