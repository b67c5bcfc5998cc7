// The public directories: the form that publishes a new one, and the list, each directory
// with its counts and the window's directory menu (export its links, update, delete).

import {el, setText, throttle} from '../dom.js';
import {formatCount} from '../format.js';
import {routeHash} from '../address.js';
import {tr} from '../texts.js';
import {group, pageFrame, row, table} from '../widgets.js';
import {downloadLinks} from './export.js';

const own = (text, ...args) => tr('Dashboard', text, ...args);
const windowText = (text) => tr('MainWindow', text);

const directoryColumns = () => [
  {name: 'path', title: tr('QObject', 'Directory')},
  {name: 'count', title: own('Media files')},
  {name: 'published', title: tr('FileManagerDialog', 'Publiced')},
  {name: 'actions', title: ''},
];

export function directoriesPage(context, parameters, route) {
  const input = el('input', {id: 'new-directory', type: 'text', required: true, spellcheck: 'false',
    placeholder: '/srv/media/films', autocomplete: 'off'});
  const answer = el('p', {class: 'answer', role: 'status'});
  const form = el('form', {class: 'new-directory'},
    el('label', {for: 'new-directory'}, tr('NewPublicDialog', 'Public directory:')),
    input,
    el('button', {type: 'submit', class: 'primary'}, tr('NewPublicDialog', 'Ok')));
  const columns = directoryColumns();
  const list = table(columns);
  const empty = el('p', {class: 'empty'}, own('No public directory yet.'));
  const element = pageFrame(tr('QObject', 'Public Directory List'),
    group(tr('NewPublicDialog', 'New public Directory'), form, answer),
    list.element, empty);

  const say = (text, problem) => {
    setText(answer, text);
    answer.classList.toggle('problem', problem);
  };

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const path = input.value.trim();
    try {
      const done = await context.api.post('api/v1/directories', {path});
      say(done.message, false);
      context.navigate('files', {dir: done.path});
    } catch (error) {
      say(error.message, true);
    }
  });

  async function act(method, path, call) {
    try {
      const done = await context.api[method](call, {path});
      context.notify(done.message);
    } catch (error) {
      context.notify(error.message, 'problem');
    }
    refresh();
  }

  // Delete asks once more in the row itself: a directory removed by mistake must be hashed
  // again in full.
  function deleteButton(path) {
    const button = el('button', {type: 'button', class: 'danger'}, windowText('Delete Publiced Directory'));
    button.addEventListener('click', () => {
      if (button.dataset.armed) {
        act('delete', path, 'api/v1/directories');
        return;
      }
      button.dataset.armed = 'yes';
      setText(button, own('Really delete?'));
      setTimeout(() => {
        delete button.dataset.armed;
        setText(button, windowText('Delete Publiced Directory'));
      }, 5000);
    });
    return button;
  }

  function actions(path) {
    const exportButton = (type, text) => {
      const button = el('button', {type: 'button'}, windowText(text));
      button.addEventListener('click', () => downloadLinks(context, {type, directory: path}));
      return button;
    };
    const update = el('button', {type: 'button'}, windowText('Update Publiced Directory'));
    update.addEventListener('click', () => act('post', path, 'api/v1/directories/update'));
    return [exportButton('http', 'Export Http Link'), exportButton('magnet', 'Export Magnet'),
      exportButton('zrim', 'Export ZRIM Link'), update, deleteButton(path)];
  }

  const rows = new Map();

  function show(directories) {
    const shown = new Map();
    for (const directory of directories) {
      let entry = rows.get(directory.path);
      if (!entry) {
        entry = row(columns);
        entry.cells.path.append(el('a', {href: routeHash('files', {dir: directory.path})}, directory.path));
        entry.cells.actions.append(...actions(directory.path));
      }
      setText(entry.cells.count, formatCount(directory.mediaFiles));
      setText(entry.cells.published, formatCount(directory.publishedFiles));
      shown.set(directory.path, entry);
    }
    rows.clear();
    for (const [path, entry] of shown)
      rows.set(path, entry);
    list.body.replaceChildren(...[...shown.values()].map((entry) => entry.element));
    empty.hidden = directories.length > 0;
  }

  // The counts change with every file hashed: read the list again, at most once a second.
  const readList = throttle(1000, async () => {
    try {
      show((await context.api.get('api/v1/directories')).directories);
    } catch (error) {
      context.notify(error.message, 'problem');
    }
  });

  function refresh() {
    readList();
  }

  show(context.directories());
  refresh();
  if (route === 'new')
    queueMicrotask(() => input.focus());

  return {
    title: tr('QObject', route === 'new' ? 'New public Directory' : 'Public Directory List'),
    element,
    refresh,
    stop: () => readList.cancel(),
    event(name) {
      if (['directoryAdded', 'directoryRemoved', 'filePublished', 'fileFailed', 'fileQueued', 'fileRemoved'].includes(name))
        readList();
    },
  };
}
