// The relay client's rules, free of the page, so they can be checked on their own.

// Waits after failed polls: short at first, then no more than every 15 s.
export const BACKOFF_MS = [500, 1000, 2000, 4000, 8000, 15000];

// The server answers a poll within 20 s; this only catches a connection that went silent.
export const POLL_TIMEOUT_MS = 30000;

export function backoff(failures) {
  return BACKOFF_MS[Math.min(Math.max(failures, 0), BACKOFF_MS.length - 1)];
}

export function pollUrl(since) {
  return `/relay/poll?since=${since}`;
}

function isRevision(v) {
  return Number.isSafeInteger(v) && v >= 0;
}

// Reads the answer to a poll that asked for revisions above `asked`, from a page that has seen the
// relay up to `known` (-1: nothing yet). Returns the messages to show (oldest first) and the `known`
// to ask with next, or null when the answer is not a poll result.
// - Asking with -1 (a probe) is answered at once, so it tells that the relay is there. The next poll
//   asks from 0 when nothing has been seen yet, to show what the relay still holds.
// - A relay revision below `known` means the relay started again and counts from 0: ask it anew.
export function readAnswer(asked, known, answer) {
  if (answer === null || typeof answer !== 'object' || !isRevision(answer.rev) || !Array.isArray(answer.msgs)) {
    return null;
  }
  if (known < 0 || answer.rev < known) return { show: [], next: 0 };
  if (asked < 0) return { show: [], next: known };
  const show = answer.msgs.filter(
    (m) => m !== null && typeof m === 'object' && isRevision(m.rev) && m.rev > known && m.rev <= answer.rev);
  return { show, next: answer.rev };
}

// The text shown for a "from" or "msg" value, which may be any JSON value.
export function describe(value) {
  if (typeof value === 'string') return value;
  if (value === null || value === undefined) return '';
  return JSON.stringify(value);
}
