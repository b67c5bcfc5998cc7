// The program's events (text/event-stream) read with fetch and a reader of the answer's body:
// EventSource cannot send the Authorization field. A stream that ends or fails is opened
// again after a pause that grows up to half a minute; the server replays nothing, so the
// pages read their lists again when it reopens.

import {ApiError} from './api.js';

// Splits the stream's text into events as the event-stream format defines them: lines end in
// CR LF, LF or CR; a blank line ends an event; "field: value" lines, ":" comments ignored.
export class EventStreamParser {
  constructor(onEvent) {
    this.onEvent = onEvent;
    this.buffer = '';
    this.reset();
  }

  reset() {
    this.name = '';
    this.data = [];
    this.id = '';
  }

  push(text) {
    this.buffer += text;
    let start = 0;
    for (;;) {
      const end = this.buffer.slice(start).search(/[\r\n]/);
      if (end < 0)
        break;
      const at = start + end;
      // A CR at the very end may be the first half of CR LF: wait for the next chunk.
      if (this.buffer[at] === '\r' && at + 1 === this.buffer.length)
        break;
      this.line(this.buffer.slice(start, at));
      start = at + (this.buffer[at] === '\r' && this.buffer[at + 1] === '\n' ? 2 : 1);
    }
    this.buffer = this.buffer.slice(start);
  }

  line(line) {
    if (line === '') {
      if (this.data.length)
        this.onEvent(this.name || 'message', this.data.join('\n'), this.id);
      this.reset();
      return;
    }
    if (line.startsWith(':'))
      return;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' '))
      value = value.slice(1);
    if (field === 'event')
      this.name = value;
    else if (field === 'data')
      this.data.push(value);
    else if (field === 'id')
      this.id = value;
  }
}

const firstPauseMs = 1000;
const longestPauseMs = 30000;

export class LiveEvents {
  // onEvent(name, data) for each event; onState('open' | 'closed', error) when the stream
  // opens or is lost.
  constructor(api, onEvent, onState) {
    this.api = api;
    this.onEvent = onEvent;
    this.onState = onState;
    this.controller = null;
    this.pauseMs = firstPauseMs;
    this.retry = null;
    this.stopped = true;
  }

  start() {
    this.stopped = false;
    this.open();
  }

  stop() {
    this.stopped = true;
    clearTimeout(this.retry);
    this.controller?.abort();
    this.controller = null;
  }

  async open() {
    this.controller = new AbortController();
    try {
      const answer = await fetch('/api/v1/events', {
        headers: this.api.headers({Accept: 'text/event-stream'}),
        cache: 'no-store',
        signal: this.controller.signal,
      });
      if (!answer.ok || !answer.body) {
        const data = await answer.json().catch(() => ({}));
        throw this.api.failure(answer.status, data.error || answer.statusText);
      }
      await this.read(answer.body);
      this.lost(new ApiError(0, 'the event stream ended'));
    } catch (error) {
      this.lost(error);
    }
  }

  async read(body) {
    const parser = new EventStreamParser((name, data) => this.dispatch(name, data));
    const reader = body.pipeThrough(new TextDecoderStream()).getReader();
    let opened = false;
    for (;;) {
      const {value, done} = await reader.read();
      if (done)
        return;
      if (!opened) {
        opened = true;
        this.pauseMs = firstPauseMs;
        this.onState('open');
      }
      parser.push(value);
    }
  }

  dispatch(name, data) {
    let value;
    try {
      value = JSON.parse(data);
    } catch {
      console.warn(`The event ${name} carried no JSON:`, data);
      return;
    }
    this.onEvent(name, value);
  }

  lost(error) {
    if (this.stopped)
      return;
    this.onState('closed', error);
    if (error instanceof ApiError && error.needsSignIn)
      return;
    this.retry = setTimeout(() => this.open(), this.pauseMs);
    this.pauseMs = Math.min(this.pauseMs * 2, longestPauseMs);
  }
}
