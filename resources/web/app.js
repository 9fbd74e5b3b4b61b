// The task pane: shows the relay's messages as they arrive and sends new ones.
import { POLL_TIMEOUT_MS, backoff, describe, pollUrl, readAnswer } from './relay.js';

const KEEP_ON_PAGE = 200;  // the relay keeps 100; the page keeps a little more, not everything forever
const NAME_KEY = 'ruzuv.from';

const el = (id) => document.getElementById(id);
const list = el('messages');
const empty = el('empty');
const statusBox = el('status');
const statusText = el('status-text');
const form = el('send');
const fromInput = el('from');
const msgInput = el('msg');
const sendButton = el('send-button');
const sendError = el('send-error');

// Only changes are written: the status is a live region, and screen readers speak every write.
function setStatus(state, text) {
  if (statusBox.dataset.state === state && statusText.textContent === text) return;
  statusBox.dataset.state = state;
  statusText.textContent = text;
}

function myName() {
  return fromInput.value.trim() || fromInput.placeholder;
}

// Messages are shown through textContent only: nothing a sender writes is ever read as markup.
function render(m) {
  const li = document.createElement('li');
  li.className = 'msg';
  li.dataset.rev = String(m.rev);
  const from = describe(m.from);
  if (from === myName()) li.classList.add('mine');

  const head = document.createElement('div');
  head.className = 'head';
  const who = document.createElement('span');
  who.className = 'from';
  who.textContent = from || 'Anonymous';
  const rev = document.createElement('span');
  rev.className = 'rev';
  rev.textContent = `#${m.rev}`;
  head.append(who, rev);

  const body = document.createElement(typeof m.msg === 'string' ? 'p' : 'pre');
  body.className = typeof m.msg === 'string' ? 'text' : 'text json';
  body.textContent = describe(m.msg);

  li.append(head, body);
  return li;
}

function show(msgs) {
  if (msgs.length === 0) return;
  const box = list.parentElement;  // the scrolling area
  const atBottom = box.scrollHeight - box.scrollTop - box.clientHeight < 48;
  const frag = document.createDocumentFragment();
  for (const m of msgs) frag.append(render(m));
  list.append(frag);
  while (list.childElementCount > KEEP_ON_PAGE) list.firstElementChild.remove();
  empty.hidden = true;
  // Follow new messages, unless the reader has scrolled up to read older ones.
  if (atBottom) box.scrollTop = box.scrollHeight;
}

async function fetchJson(url, init, timeoutMs) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    const res = await fetch(url, { cache: 'no-store', ...init, signal: abort.signal });
    if (!res.ok) throw new Error(`the relay answered ${res.status}`);
    return await res.json();
  } finally {
    clearTimeout(timer);
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One poll at a time: the next starts only after the previous one has been answered or has failed.
// After a failure the next poll is a probe, answered at once, so the pane shows "Connected" as soon
// as the relay is back rather than when its next message comes.
async function follow() {
  let known = -1;
  let probe = true;
  let failures = 0;
  for (;;) {
    const asked = probe ? -1 : known;
    let read = null;
    try {
      read = readAnswer(asked, known, await fetchJson(pollUrl(asked), {}, POLL_TIMEOUT_MS));
    } catch {
      read = null;
    }
    if (read === null) {
      const wait = backoff(failures++);
      probe = true;
      setStatus('offline', `Not connected. Trying again in ${Math.ceil(wait / 1000)} s…`);
      await sleep(wait);
      continue;
    }
    failures = 0;
    probe = false;
    setStatus('live', 'Connected');
    show(read.show);
    known = read.next;
  }
}

function showSendError(text) {
  sendError.textContent = text;
  sendError.hidden = !text;
  msgInput.setAttribute('aria-invalid', text ? 'true' : 'false');
}

async function send(event) {
  event.preventDefault();
  const text = msgInput.value;
  if (text.trim() === '') {
    showSendError('Write a message first.');
    msgInput.focus();
    return;
  }
  sendButton.disabled = true;
  form.setAttribute('aria-busy', 'true');
  try {
    await fetchJson('/relay/send', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ from: myName(), msg: text }),
    }, POLL_TIMEOUT_MS);
    msgInput.value = '';
    showSendError('');
  } catch (err) {
    showSendError(`Not sent: ${err instanceof Error && err.name !== 'AbortError' ? err.message : 'no answer'}.`);
  } finally {
    sendButton.disabled = false;
    form.removeAttribute('aria-busy');
    msgInput.focus();
  }
}

// Storage can be switched off (private windows, some Office hosts): the name then lasts for the visit.
function rememberName() {
  try {
    fromInput.value = localStorage.getItem(NAME_KEY) ?? '';
    fromInput.addEventListener('change', () => localStorage.setItem(NAME_KEY, fromInput.value.trim()));
  } catch {
    // nothing to remember with
  }
}

msgInput.addEventListener('keydown', (e) => {
  if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
    e.preventDefault();
    if (!sendButton.disabled) sendButton.click();
  }
});
msgInput.addEventListener('input', () => { if (!sendError.hidden) showSendError(''); });
form.addEventListener('submit', send);

// Inside PowerPoint, Office.js may be present; the pane needs nothing from it but the host's name.
if (window.Office && typeof window.Office.onReady === 'function') {
  window.Office.onReady((info) => {
    if (info && info.host) document.documentElement.dataset.host = String(info.host);
  });
}

rememberName();
follow();
