// The dashboard: sign-in, then the window's pages over the program's API, kept live by its
// events. One page is shown at a time, chosen by the address's fragment (#/status …), so the
// browser's back button and a reload keep the page.

import {Api, ApiError, forgetToken, storedToken, storeToken} from './api.js';
import {el} from './dom.js';
import {LiveEvents} from './events.js';
import {Shell} from './shell.js';
import {chooseLanguage, loadTexts, tr} from './texts.js';

const signInMessages = {
  401: () => tr('Dashboard', 'Wrong token'),
};

function describe(error) {
  if (error.status === 0)
    return tr('Dashboard', 'The server cannot be reached: %1', error.message);
  return signInMessages[error.status]?.() ?? error.message;
}

function showSignIn(message) {
  const input = el('input', {id: 'token', type: 'password', autocomplete: 'off', spellcheck: 'false', required: true});
  const problem = el('p', {class: 'problem', role: 'alert'}, message || '');
  const form = el('form', {class: 'sign-in'},
    el('h1', {}, tr('MainWindow', 'ZRIM Source Server')),
    el('label', {for: 'token'}, tr('Dashboard', 'API token:')),
    input,
    el('button', {type: 'submit', class: 'primary'}, tr('Dashboard', 'Sign in')),
    problem,
    el('p', {class: 'hint'}, tr('Dashboard', 'Make a token on the server with:'), ' ',
      el('code', {}, 'zrim-source-server --api-token')));
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    problem.textContent = '';
    const token = input.value.trim();
    try {
      await new Api(token).get('api/v1/status');
      storeToken(token);
      showDashboard(token);
    } catch (error) {
      problem.textContent = describe(error);
    }
  });
  document.body.replaceChildren(form);
  input.focus();
}

function showDashboard(token) {
  const api = new Api(token);
  let shell = null;
  const events = new LiveEvents(api, (name, data) => shell.event(name, data), (state, error) => shell.connection(state, error));
  const signOut = (message) => {
    events.stop();
    shell.stop();
    forgetToken();
    showSignIn(message);
  };
  api.onSignInNeeded = (error) => signOut(describe(error));
  shell = new Shell(api, () => signOut());
  document.body.replaceChildren(shell.element);
  shell.start();
  events.start();
}

async function start() {
  await loadTexts(chooseLanguage(navigator.languages));
  document.title = tr('MainWindow', 'ZRIM Source Server');
  const token = storedToken();
  if (!token) {
    showSignIn();
    return;
  }
  try {
    await new Api(token).get('api/v1/status');
    showDashboard(token);
  } catch (error) {
    if (error instanceof ApiError && error.needsSignIn)
      forgetToken();
    showSignIn(describe(error));
  }
}

start();
