// Sizes, rates, progress, durations and times as the window writes them: the same
// thresholds, units and decimals, the numbers in the page language's form.

import {language, tr} from './texts.js';

const KiB = 1024;
const MiB = KiB * 1024;
const GiB = MiB * 1024;
const TiB = GiB * 1024;

const numberForms = new Map();

function number(value, decimals = 0) {
  const id = `${language()}/${decimals}`;
  if (!numberForms.has(id))
    numberForms.set(id, new Intl.NumberFormat(language(), {minimumFractionDigits: decimals, maximumFractionDigits: decimals}));
  return numberForms.get(id).format(value);
}

export function formatSize(bytes) {
  const n = Math.max(0, Number(bytes) || 0);
  if (n >= TiB)
    return tr('QObject', '%1 TB', number(n / TiB, 3));
  if (n >= GiB)
    return tr('QObject', '%1 GB', number(n / GiB, 2));
  if (n >= MiB)
    return tr('QObject', '%1 MB', number(n / MiB, 1));
  if (n >= KiB)
    return tr('QObject', '%1 KB', number(Math.trunc(n / KiB)));
  return tr('QObject', '%1 bytes', number(n));
}

export function formatSpeed(bytesPerSecond) {
  const r = Number(bytesPerSecond) || 0;
  if (r < MiB)
    return tr('QObject', '%1 KB/S', number(Math.trunc(r / KiB)));
  return tr('QObject', '%1 MB/S', number(r / MiB, 1));
}

// A percentage without its sign, as the transfer list's bars read it.
export function formatProgress(done, total) {
  if (Math.trunc(total / 100) === 0)
    return '100';
  return (done / (total / 100)).toFixed(1);
}

export function formatDuration(seconds) {
  const s = Math.max(0, Math.trunc(Number(seconds) || 0));
  const days = Math.trunc(s / 86400);
  const hours = Math.trunc((s % 86400) / 3600);
  const minutes = Math.trunc((s % 3600) / 60);
  const secs = s % 60;
  if (days > 0)
    return tr('StatusInfoDialog', '%1 Days %2 Hours %3 Minutes', days, hours, minutes);
  if (hours > 0)
    return tr('StatusInfoDialog', '%1 Hours %2 Minutes', hours, minutes);
  if (minutes > 0)
    return tr('StatusInfoDialog', '%1 Minutes %2 Secs', minutes, secs);
  return tr('StatusInfoDialog', '%1 Secs', secs);
}

// An ISO 8601 time of the API in the browser's time zone; empty for none.
export function formatTime(iso) {
  if (!iso)
    return '';
  const time = new Date(iso);
  if (Number.isNaN(time.getTime()))
    return '';
  return time.toLocaleString(language(), {
    year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false,
  });
}

export function formatCount(value) {
  return number(Number(value) || 0);
}
