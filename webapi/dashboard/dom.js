// Building the page's elements. Every text from the server (names, paths, messages) goes in
// as a text node, never as markup, so a file named like a tag shows as that text.

// An element: el('td', {class: 'size', title: '…'}, 'text', otherNode, …). Attribute values
// are set with setAttribute; children that are strings or numbers become text nodes; null
// and undefined children are left out.
export function el(tag, attributes = {}, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === undefined || value === null || value === false)
      continue;
    if (name === 'class')
      element.className = value;
    else if (name === 'dataset')
      Object.assign(element.dataset, value);
    else
      element.setAttribute(name, value === true ? '' : String(value));
  }
  append(element, children);
  return element;
}

export function append(parent, children) {
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null)
      continue;
    parent.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return parent;
}

// Replaces an element's text when it changed, so that an unchanged cell costs no layout.
export function setText(element, text) {
  const value = text === undefined || text === null ? '' : String(text);
  if (element.textContent !== value)
    element.textContent = value;
}

// Shows a file's path in a cell that takes the table's spare width: the folders lose their
// end first when it is narrow, so that the file's name stays whole; the whole path is the
// cell's tip.
export function setPath(element, path) {
  const value = path === undefined || path === null ? '' : String(path);
  if (element.dataset.shown === value && element.firstChild)
    return;
  const cut = value.lastIndexOf('/') + 1;
  element.dataset.shown = value;
  element.classList.add('path-cell');
  element.title = value;
  element.replaceChildren(el('span', {class: 'path-text'},
    el('span', {class: 'folder'}, value.slice(0, cut)), el('span', {class: 'leaf'}, value.slice(cut))));
}

// A small flag picture for a lower-case country code; nothing for an unknown country. A code
// without a picture hides its image instead of showing a broken one.
export function flag(country) {
  if (!/^[a-z]{2}$/.test(country || ''))
    return null;
  const image = el('img', {class: 'flag', src: `/flags/${country}.png`, alt: country, width: 16, height: 11});
  image.addEventListener('error', () => image.classList.add('hidden'), {once: true});
  return image;
}

// Calls the latest function given at most once per interval: a burst of events becomes one
// call at its start and one at its end.
export function throttle(interval, action) {
  let timer = null;
  let pending = false;
  const run = () => {
    timer = null;
    if (pending) {
      pending = false;
      action();
      timer = setTimeout(run, interval);
    }
  };
  const call = () => {
    pending = true;
    if (timer === null)
      run();
  };
  call.cancel = () => {
    clearTimeout(timer);
    timer = null;
    pending = false;
  };
  return call;
}
