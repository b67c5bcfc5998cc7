// Pieces several pages share: a page's frame, tables, the pager of long lists, copying to the
// clipboard, and a percentage bar.

import {el, setText} from './dom.js';
import {formatCount} from './format.js';
import {tr} from './texts.js';

export function pageFrame(title, ...children) {
  return el('section', {class: 'page'}, el('h2', {}, title), ...children);
}

// A box with a legend, like the window's group boxes.
export function group(title, ...children) {
  return el('fieldset', {class: 'group'}, el('legend', {}, title), ...children);
}

// A table whose head holds these titles; columns gives each cell's class.
export function table(columns) {
  const body = el('tbody');
  const element = el('table', {class: 'list'},
    el('thead', {}, el('tr', {}, columns.map(({title, name}) => el('th', {class: name, scope: 'col'}, title)))),
    body);
  return {element, body};
}

// A row of cells named after the columns, to be filled with setText.
export function row(columns) {
  const cells = {};
  const element = el('tr', {}, columns.map(({name}) => (cells[name] = el('td', {class: name}))));
  return {element, cells};
}

// First, previous, next and last page of a list the API gives in pages, and which items of
// how many are shown.
export class Pager {
  constructor(onOffset) {
    this.offset = 0;
    this.limit = 100;
    this.total = 0;
    const button = (text, title, offset) => {
      const b = el('button', {type: 'button', title, 'aria-label': title}, text);
      b.addEventListener('click', () => onOffset(offset()));
      return b;
    };
    this.first = button('«', tr('Dashboard', 'First page'), () => 0);
    this.previous = button('‹', tr('Dashboard', 'Previous page'), () => Math.max(0, this.offset - this.limit));
    this.next = button('›', tr('Dashboard', 'Next page'), () => this.offset + this.limit);
    this.last = button('»', tr('Dashboard', 'Last page'), () => this.lastOffset());
    this.text = el('span', {class: 'range'});
    this.element = el('div', {class: 'pager'}, this.first, this.previous, this.text, this.next, this.last);
  }

  lastOffset() {
    return lastPageOffset(this.total, this.limit);
  }

  show(offset, limit, total) {
    Object.assign(this, {offset, limit, total});
    const from = total === 0 ? 0 : offset + 1;
    const to = Math.min(total, offset + limit);
    setText(this.text, tr('Dashboard', '%1–%2 of %3', formatCount(from), formatCount(to), formatCount(total)));
    this.first.disabled = this.previous.disabled = offset === 0;
    this.next.disabled = this.last.disabled = offset + limit >= total;
  }
}

// Where the last page of total items starts.
export function lastPageOffset(total, limit) {
  return total === 0 ? 0 : Math.floor((total - 1) / limit) * limit;
}

// A poll of a list while its page is shown: read now, then every interval after the answer
// (never, for a null interval), and again at once when asked; one read at a time, so a slow
// answer is never overtaken by the next.
export function poller(read, interval) {
  let timer = null;
  let stopped = false;
  let reading = false;
  let again = false;
  const run = async () => {
    clearTimeout(timer);
    timer = null;
    if (reading) {
      again = true;
      return;
    }
    reading = true;
    await read();
    reading = false;
    if (stopped)
      return;
    if (again) {
      again = false;
      run();
    } else if (interval !== null) {
      timer = setTimeout(run, interval);
    }
  };
  return {
    now: () => { if (!stopped) run(); },
    stop: () => { stopped = true; clearTimeout(timer); },
  };
}

// The rows of a table kept by key, in the order of the latest answer. A row keeps its
// element from answer to answer, and rows already in their places stay in the DOM untouched,
// so the selection and the scroll stay.
export class KeyedRows {
  constructor(body, make, fill) {
    Object.assign(this, {body, make, fill});
    this.rows = new Map();
  }

  show(items, keyOf) {
    const next = new Map();
    for (const item of items) {
      const key = keyOf(item);
      const entry = this.rows.get(key) ?? this.make(item);
      this.fill(entry, item);
      next.set(key, entry);
    }
    this.rows = next;
    const wanted = [...next.values()].map((entry) => entry.element);
    const present = [...this.body.children];
    if (wanted.length !== present.length || wanted.some((node, i) => node !== present[i]))
      this.body.replaceChildren(...wanted);
  }

  get(key) {
    return this.rows.get(key);
  }
}

// Puts text on the clipboard. A page reached over plain HTTP from another machine is no
// secure context, where browsers offer no clipboard API; the older copy command works there.
export async function copyText(text) {
  if (navigator.clipboard && window.isSecureContext) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch {
      // The older way below still may.
    }
  }
  const buffer = el('textarea', {class: 'copy-buffer', readonly: true});
  buffer.value = text;
  document.body.append(buffer);
  buffer.select();
  const copied = document.execCommand('copy');
  buffer.remove();
  return copied;
}

// A bar with its percentage written on it, like the window's progress bars.
export function percentBar() {
  const bar = el('progress', {max: 100, value: 0});
  const label = el('span', {class: 'percent'});
  const element = el('span', {class: 'bar'}, bar, label);
  return {
    element,
    show(percent) {
      const value = Math.max(0, Math.min(100, Math.trunc(Number(percent) || 0)));
      if (bar.value !== value)
        bar.value = value;
      setText(label, `${value}%`);
    },
  };
}

// Definition rows (label, value) for the status page's boxes; values[id] is the value's cell.
export function figures(values, rows) {
  return el('dl', {class: 'figures'}, rows.map(([label, id]) => [el('dt', {}, label), (values[id] = el('dd', {dataset: {figure: id}}))]));
}
