// The add-in manifest: valid against the schema subset beside this file, shaped as PowerPoint needs it,
// and pointing only at files the local server really serves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DOMParser } from '@xmldom/xmldom';

const here = dirname(fileURLToPath(import.meta.url));
const resourceDir = join(here, '..', '..', 'resources');
const manifestPath = join(resourceDir, 'manifest.xml');
const webRoot = join(resourceDir, 'web');
const schema = join(here, 'manifest-schema', 'officeapp.xsd');
const ORIGIN = 'http://127.0.0.1:3990';

const NS = {
  o: 'http://schemas.microsoft.com/office/appforoffice/1.1',
  ov: 'http://schemas.microsoft.com/office/taskpaneappversionoverrides',
  bt: 'http://schemas.microsoft.com/office/officeappbasictypes/1.0',
  xsi: 'http://www.w3.org/2001/XMLSchema-instance',
};

const manifestText = readFileSync(manifestPath, 'utf8');

function validate(text) {
  const dir = mkdtempSync(join(tmpdir(), 'manifest-'));
  try {
    const file = join(dir, 'manifest.xml');
    writeFileSync(file, text);
    const r = spawnSync('xmllint', ['--noout', '--nonet', '--schema', schema, file], { encoding: 'utf8' });
    if (r.error) throw new Error(`xmllint could not run (Debian package libxml2-utils): ${r.error.message}`);
    return { ok: r.status === 0, log: r.stderr };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('manifest is well-formed and valid against the schema', () => {
  execFileSync('xmllint', ['--noout', '--nonet', manifestPath]);
  const r = validate(manifestText);
  assert.ok(r.ok, r.log);
});

// Each case breaks one rule the schema holds; the schema must notice every one.
const breakages = [
  ['Id that is not a GUID', '<Id>6f0d8f8e-3f4e-4b8e-9a55-1f6f3b1c2d40</Id>', '<Id>ruzuv</Id>'],
  ['version of five numbers', '<Version>1.0.0.0</Version>', '<Version>1.0.0.0.0</Version>'],
  ['version with a letter', '<Version>1.0.0.0</Version>', '<Version>1.0a</Version>'],
  ['Version after ProviderName', '<Version>1.0.0.0</Version>\n  <ProviderName>Lumbrevane</ProviderName>',
    '<ProviderName>Lumbrevane</ProviderName>\n  <Version>1.0.0.0</Version>'],
  ['no DefaultSettings', /<DefaultSettings>[\s\S]*?<\/DefaultSettings>/, ''],
  ['no Permissions', /<Permissions>.*<\/Permissions>/, ''],
  ['Hosts after DefaultSettings', /(<Hosts>\s*<Host Name="Presentation"\/>\s*<\/Hosts>)(\s*)(<DefaultSettings>[\s\S]*?<\/DefaultSettings>)/,
    '$3$2$1'],
  ['not a task-pane add-in', 'xsi:type="TaskPaneApp"', 'xsi:type="ContentApp"'],
  ['no add-in type', ' xsi:type="TaskPaneApp"', ''],
  ['unknown host', '<Host Name="Presentation"/>', '<Host Name="Slides"/>'],
  ['icon size Office has no slot for', '<bt:Image size="16" resid="Icon.16"/>', '<bt:Image size="17" resid="Icon.16"/>'],
  ['icon naming no image', '<bt:Image size="80" resid="Icon.80"/>', '<bt:Image size="80" resid="Icon.99"/>'],
  ['label naming a long string', '<Label resid="Ruzuv.Label"/>', '<Label resid="Button.Tooltip"/>'],
  ['task pane naming no URL', '<SourceLocation resid="Taskpane.Url"/>', '<SourceLocation resid="Taskpane.Page"/>'],
  ['no function file', /<FunctionFile [^>]*\/>/, ''],
  ['action without its page', /<SourceLocation resid="Taskpane.Url"\/>\s*<\/Action>/, '</Action>'],
  ['button without a supertip', /<Supertip>[\s\S]*?<\/Supertip>/, ''],
  ['two resources with one id', '<bt:Image id="Icon.32"', '<bt:Image id="Icon.16"'],
  ['group and button with one id', 'id="Ruzuv.ShowTaskpane"', 'id="Ruzuv.Group"'],
  ['resid longer than 32 characters', /resid="Button.Tooltip"/, `resid="${'B'.repeat(33)}"`],
  ['display name longer than 125 characters', '<DisplayName DefaultValue="Ruzuv"/>', `<DisplayName DefaultValue="${'R'.repeat(126)}"/>`],
];

for (const [name, from, to] of breakages) {
  test(`schema refuses a manifest with ${name}`, () => {
    const broken = manifestText.replace(from, to);
    assert.notEqual(broken, manifestText, 'the case no longer changes the manifest');
    assert.ok(!validate(broken).ok, 'the schema accepted it');
  });
}

const doc = new DOMParser().parseFromString(manifestText, 'text/xml');
const root = doc.documentElement;
const all = (ns, name, under = root) => Array.from(under.getElementsByTagNameNS(NS[ns], name));
const one = (ns, name, under = root) => {
  const found = all(ns, name, under);
  assert.equal(found.length, 1, `exactly one ${name}`);
  return found[0];
};
const xsiType = (e) => e.getAttributeNS(NS.xsi, 'type');
const children = (e, ns, name) =>
  Array.from(e.childNodes).filter((n) => n.nodeType === 1 && n.namespaceURI === NS[ns] && n.localName === name);

// The resources of VersionOverrides by kind and id.
function resourceMap(kind, item) {
  const map = new Map();
  for (const e of all('bt', item, one('bt', kind))) map.set(e.getAttribute('id'), e.getAttribute('DefaultValue'));
  return map;
}
const urls = resourceMap('Urls', 'Url');
const images = resourceMap('Images', 'Image');
const shortStrings = resourceMap('ShortStrings', 'String');

test('a PowerPoint task pane with a Ruzuv button on the Home tab', () => {
  assert.equal(root.localName, 'OfficeApp');
  assert.equal(xsiType(root), 'TaskPaneApp');
  assert.deepEqual(children(one('o', 'Hosts'), 'o', 'Host').map((h) => h.getAttribute('Name')), ['Presentation']);
  assert.equal(one('o', 'DisplayName').getAttribute('DefaultValue'), 'Ruzuv');

  const overrides = one('ov', 'VersionOverrides');
  assert.equal(xsiType(overrides), 'VersionOverridesV1_0');
  const hosts = children(one('ov', 'Hosts', overrides), 'ov', 'Host');
  assert.deepEqual(hosts.map(xsiType), ['Presentation']);

  const tab = one('ov', 'OfficeTab');
  assert.equal(tab.getAttribute('id'), 'TabHome');
  const buttons = all('ov', 'Control', tab).filter((c) => xsiType(c) === 'Button');
  assert.equal(buttons.length, 1);
  const label = children(buttons[0], 'ov', 'Label')[0].getAttribute('resid');
  assert.equal(shortStrings.get(label), 'Ruzuv');
  const action = one('ov', 'Action', buttons[0]);
  assert.equal(xsiType(action), 'ShowTaskpane');
  const page = one('ov', 'SourceLocation', action).getAttribute('resid');
  assert.equal(urls.get(page), `${ORIGIN}/`);
  assert.equal(one('o', 'SourceLocation').getAttribute('DefaultValue'), `${ORIGIN}/`);
});

// Where a URL of the local server leads: the file the server answers it with.
function servedFile(url) {
  assert.ok(url.startsWith(`${ORIGIN}/`), `${url} is not on ${ORIGIN}`);
  const path = new URL(url).pathname;
  const file = join(webRoot, path === '/' ? 'index.html' : decodeURIComponent(path.replace(/^\/+/, '')));
  assert.ok(file.startsWith(webRoot + '/'), `${url} leaves the web folder`);
  assert.ok(statSync(file, { throwIfNoEntry: false })?.isFile(), `${url}: no file ${file}`);
  return file;
}

function pngSize(file) {
  const b = readFileSync(file);
  assert.ok(b.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])), `${file} is no PNG`);
  assert.equal(b.toString('latin1', 12, 16), 'IHDR');
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

test('every URL in the manifest is a file of the web folder', () => {
  const values = [];
  for (const e of Array.from(doc.getElementsByTagName('*'))) {
    for (const a of ['DefaultValue', 'Value']) {
      const v = e.getAttribute(a);
      if (v && /^[a-z][a-z0-9+.-]*:/i.test(v)) values.push(v);
    }
  }
  assert.ok(values.length >= 6);
  for (const v of values) servedFile(v);
});

test('every icon is a PNG of the size it is listed at', () => {
  const expected = [
    [one('o', 'IconUrl').getAttribute('DefaultValue'), 32],
    [one('o', 'HighResolutionIconUrl').getAttribute('DefaultValue'), 64],
  ];
  for (const icon of all('ov', 'Icon')) {
    for (const img of children(icon, 'bt', 'Image')) {
      expected.push([images.get(img.getAttribute('resid')), Number(img.getAttribute('size'))]);
    }
  }
  for (const [url, size] of expected) {
    assert.deepEqual(pngSize(servedFile(url)), [size, size], url);
  }
});
