// The task pane's rules for following the relay: which messages to show and what to ask next.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BACKOFF_MS, backoff, describe, readAnswer } from '../../resources/web/relay.js';

const m = (rev, from = 'a', msg = 'x') => ({ rev, from, msg });

const answers = [
  // name, asked, known, answer, shown revisions, next known
  ['first probe learns the relay, then asks for its history', -1, -1, { rev: 7, msgs: [] }, [], 0],
  ['first probe of an empty relay', -1, -1, { rev: 0, msgs: [] }, [], 0],
  ['history', 0, 0, { rev: 3, msgs: [m(1), m(2), m(3)] }, [1, 2, 3], 3],
  ['one new message', 3, 3, { rev: 4, msgs: [m(4)] }, [4], 4],
  ['a quiet poll times out', 4, 4, { rev: 4, msgs: [] }, [], 4],
  ['a fresh relay times out', 0, 0, { rev: 0, msgs: [] }, [], 0],
  ['fell far behind: what is left', 5, 5, { rev: 205, msgs: [m(106), m(205)] }, [106, 205], 205],
  ['nothing already seen is shown twice', 4, 4, { rev: 5, msgs: [m(3), m(4), m(5)] }, [5], 5],
  ['messages without a revision are left out', 0, 0, { rev: 2, msgs: [null, { from: 'a' }, m(-1), m(1.5), m(2)] }, [2], 2],
  ['probe after a failure: go on from what was seen', -1, 4, { rev: 6, msgs: [] }, [], 4],
  ['probe after a failure: nothing new', -1, 4, { rev: 4, msgs: [] }, [], 4],
  ['probe finds the relay started again: ask it from 0', -1, 9, { rev: 2, msgs: [] }, [], 0],
  ['poll finds the relay started again: ask it from 0', 9, 9, { rev: 1, msgs: [] }, [], 0],
  ['poll finds the relay started again with no messages yet', 9, 9, { rev: 0, msgs: [] }, [], 0],
];

for (const [name, asked, known, answer, shown, next] of answers) {
  test(`poll answer: ${name}`, () => {
    const read = readAnswer(asked, known, answer);
    assert.deepEqual(read.show.map((x) => x.rev), shown);
    assert.equal(read.next, next);
  });
}

const notAnswers = [null, 'rev', [], {}, { rev: 1 }, { msgs: [] }, { rev: -1, msgs: [] }, { rev: '3', msgs: [] },
  { rev: 2 ** 53, msgs: [] }, { rev: 1, msgs: {} }];

test('anything but a poll result is refused, and then counts as a failure', () => {
  for (const a of notAnswers) assert.equal(readAnswer(0, 0, a), null, JSON.stringify(a));
});

test('failed polls wait longer each time up to the last step, never less than the first', () => {
  assert.equal(backoff(-3), BACKOFF_MS[0]);
  for (let i = 1; i < BACKOFF_MS.length; i++) assert.ok(backoff(i) > backoff(i - 1));
  assert.equal(backoff(1000), BACKOFF_MS.at(-1));
});

test('any JSON value of a message reads as text', () => {
  const cases = [['<b>hi</b>', '<b>hi</b>'], [null, ''], [undefined, ''], [42, '42'], [true, 'true'],
    [{ a: [1, 'b'] }, '{"a":[1,"b"]}'], [['x'], '["x"]']];
  for (const [value, text] of cases) assert.equal(describe(value), text);
});
