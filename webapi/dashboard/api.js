// The calls of the program's API, each with the operator's token in the Authorization field
// (never in a URL, where histories and logs would keep it). The token lives in this tab's
// sessionStorage only: closing the tab forgets it.

const tokenKey = 'zrimApiToken';

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }

  // The token is wrong, was replaced, or none has been made: signing in again is the way on.
  get needsSignIn() {
    return this.status === 401 || (this.status === 403 && /API token/.test(this.message));
  }
}

export function storedToken() {
  return sessionStorage.getItem(tokenKey) || '';
}

export function storeToken(token) {
  sessionStorage.setItem(tokenKey, token);
}

export function forgetToken() {
  sessionStorage.removeItem(tokenKey);
}

// The query text of a call's parameters; empty values are left out.
export function query(parameters) {
  const search = new URLSearchParams();
  for (const [name, value] of Object.entries(parameters)) {
    if (value !== undefined && value !== null && value !== '')
      search.set(name, String(value));
  }
  const text = search.toString();
  return text ? `?${text}` : '';
}

export class Api {
  constructor(token) {
    this.token = token;
    // Told of every answer that needs a new sign-in, whichever page made the call.
    this.onSignInNeeded = () => {};
  }

  headers(extra = {}) {
    return {Authorization: `Bearer ${this.token}`, ...extra};
  }

  // A JSON call: the answer's object, or an ApiError with the server's text.
  async call(method, path, body) {
    const options = {method, headers: this.headers({Accept: 'application/json'}), cache: 'no-store'};
    if (body !== undefined) {
      options.headers['Content-Type'] = 'application/json';
      options.body = JSON.stringify(body);
    }
    const answer = await this.fetch(path, options);
    const data = await answer.json().catch(() => ({}));
    if (!answer.ok)
      throw this.failure(answer.status, data.error || answer.statusText);
    return data;
  }

  // A call whose answer is text (the export's lines).
  async text(path) {
    const answer = await this.fetch(path, {headers: this.headers({Accept: 'text/plain'}), cache: 'no-store'});
    if (!answer.ok) {
      const data = await answer.json().catch(() => ({}));
      throw this.failure(answer.status, data.error || answer.statusText);
    }
    return answer.blob();
  }

  async fetch(path, options) {
    try {
      return await fetch(path, options);
    } catch (error) {
      throw new ApiError(0, error.message || String(error));
    }
  }

  failure(status, message) {
    const error = new ApiError(status, message);
    if (error.needsSignIn)
      this.onSignInNeeded(error);
    return error;
  }

  get(path) {
    return this.call('GET', path);
  }

  post(path, body) {
    return this.call('POST', path, body);
  }

  put(path, body) {
    return this.call('PUT', path, body);
  }

  delete(path, body) {
    return this.call('DELETE', path, body);
  }
}
