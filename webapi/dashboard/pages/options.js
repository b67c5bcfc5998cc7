// Options: the window's options page. "Apply" stores the options through the API, which
// checks them as the window does; what it refuses is said in the page's alert.

import {el, setText} from '../dom.js';
import {tr, translated} from '../texts.js';
import {group, pageFrame} from '../widgets.js';

const page = (text, ...args) => tr('OptionsDialog', text, ...args);

function numberField(id, min, max) {
  return el('input', {id, type: 'number', min, max, step: 1, required: true});
}

export function optionsPage(context) {
  const useDomain = el('input', {type: 'radio', name: 'host', id: 'use-domain'});
  const useIp = el('input', {type: 'radio', name: 'host', id: 'use-ip'});
  const domain = el('input', {type: 'text', id: 'domain-name', spellcheck: 'false'});
  const address = el('select', {id: 'ip-address'});
  const port = numberField('http-port', 1, 65535);
  const upload = numberField('upload-limit', 0, 1024);
  const connections = numberField('connections-limit', 0, 255);
  const sources = numberField('source-limit', 0, 255);
  const alert = el('div', {class: 'alert', role: 'alert', hidden: true},
    el('strong', {}, page('Alert')), el('span', {class: 'text'}));
  const done = el('p', {class: 'answer', role: 'status'});
  const apply = el('button', {type: 'submit', class: 'primary'}, page('Apply'));
  const line = (label, field, hint) => el('div', {class: 'option'}, label, field, hint ? el('span', {class: 'hint'}, hint) : null);
  const form = el('form', {class: 'options', novalidate: true},
    group(page('Server Settings'),
      line(el('label', {class: 'choice'}, useDomain, page('Use Domain:')), domain),
      line(el('label', {class: 'choice'}, useIp, page('Use IP Address:')), address),
      line(el('label', {for: 'http-port'}, page('TCP Port:')), port)),
    group(page('File Settings'),
      line(el('label', {for: 'upload-limit'}, page('Single file upload  limit')), upload, page('KB/S (0-1024),0Without limit')),
      line(el('label', {for: 'connections-limit'}, page('Single file connections limit')), connections, page('Count(0-255)')),
      line(el('label', {for: 'source-limit'}, page('Single file source limit')), sources, page('Count(0-255)'))),
    alert, done,
    el('div', {class: 'buttons'}, apply));

  // Edits not applied yet survive an options event from elsewhere, as the window keeps them.
  let edited = false;
  form.addEventListener('input', () => { edited = true; });

  function toggled() {
    address.disabled = !useIp.checked;
    domain.disabled = !useDomain.checked;
  }
  useDomain.addEventListener('change', toggled);
  useIp.addEventListener('change', toggled);

  function show(options) {
    const addresses = [...(options.localAddresses ?? [])];
    if (options.ipAddress && !addresses.includes(options.ipAddress))
      addresses.unshift(options.ipAddress);
    address.replaceChildren(...addresses.map((value) => el('option', {value}, value)));
    address.value = options.ipAddress ?? '';
    domain.value = options.domainName ?? '';
    (options.useDomain ? useDomain : useIp).checked = true;
    port.value = options.httpPort;
    upload.value = options.uploadLimit;
    connections.value = options.connectionsLimit;
    sources.value = options.sourceLimit;
    toggled();
    edited = false;
  }

  function refuse(text) {
    alert.hidden = false;
    setText(alert.querySelector('.text'), text);
    setText(done, '');
  }

  // The fields as the API takes them. A number field that holds no number is sent as its
  // text, so that the API's answer says what is wrong with it.
  function chosen() {
    const number = (field) => (field.value.trim() !== '' && Number.isFinite(Number(field.value)) ? Number(field.value) : field.value);
    const options = {
      useDomain: useDomain.checked,
      httpPort: number(port),
      uploadLimit: number(upload),
      connectionsLimit: number(connections),
      sourceLimit: number(sources),
    };
    if (useIp.checked)
      options.ipAddress = address.value;
    else
      options.domainName = domain.value;
    return options;
  }

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    alert.hidden = true;
    try {
      show(await context.api.put('api/v1/options', chosen()));
      setText(done, tr('Dashboard', 'The options are applied.'));
    } catch (error) {
      // The API refuses with the window's own texts ("IP format error" …): said in the
      // page's language.
      refuse(translated('OptionsDialog', error.message));
    }
  });

  function refresh() {
    if (edited)
      return;
    context.api.get('api/v1/options').then(show, (error) => refuse(error.message));
  }
  refresh();

  return {
    title: tr('QObject', 'Options'),
    element: pageFrame(tr('QObject', 'Options'), form),
    refresh,
    event(name, data) {
      if (name === 'optionsChanged' && !edited)
        show(data);
    },
  };
}
