// The Configuration form: what the page refuses to send, what an accepted
// submission carries, and the tab switcher.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, installerFor, wizardFor, getStarted, fillAuthorization, nextPost, prompt,
  tokenPrefix, validToken, validBackend,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

const filler = (n) => 'x'.repeat(n);

// An accepted form moves the wizard on to install, so each case gets its own process.
const accepted = [
  {
    name: 'the defaults, submitted with Next',
    submit: (page) => page.click('#next-button'),
    body: [['token', validToken], ['backend-url', validBackend], ['edr', 'on']],
  },
  {
    name: 'EDR cleared, submitted with Enter',
    change: async (page) => {
      await page.click('a[role="tab"]:has-text("Components")');
      await page.uncheck('#edr');
      // The agent's box is checked and disabled: a click cannot clear it.
      await page.click('#agent', { force: true });
      assert.equal(await page.isChecked('#agent'), true);
      // Enter submits from a text field, so its pane must be showing.
      await page.click('a[role="tab"]:has-text("Authorization")');
    },
    submit: (page) => page.press('#backend-url', 'Enter'),
    body: [['token', validToken], ['backend-url', validBackend]],
  },
  {
    name: 'Chrome Extension ticked',
    change: async (page) => {
      await page.click('a[role="tab"]:has-text("Components")');
      await page.check('#extension');
    },
    submit: (page) => page.click('#next-button'),
    body: [['token', validToken], ['backend-url', validBackend], ['edr', 'on'], ['extension', 'on']],
  },
];

for (const { name, change, submit, body } of accepted) {
  test(`an accepted form is posted in field order: ${name}`, async (t) => {
    const installer = await installerFor(t);
    const { page } = await wizardFor(t, browser, installer, { screen: 'welcome-screen' });
    await getStarted(page);
    await fillAuthorization(page, { token: validToken, backend: validBackend });
    await change?.(page);

    const sent = await nextPost(page, '/fsm/go/next_install', () => submit(page));
    assert.deepEqual(sent, body);
    await page.waitForSelector('#install-screen', { timeout: prompt });
  });
}

test('an invalid form is never sent', async (t) => {
  const installer = await installerFor(t);
  const { page, requests } = await wizardFor(t, browser, installer, { screen: 'welcome-screen' });
  await getStarted(page);
  const posted = requests.length;
  // The browser fires "invalid" on each failing field instead of submitting.
  await page.evaluate(() => {
    window.invalidFields = [];
    for (const field of document.querySelectorAll('#config-screen input')) {
      field.addEventListener('invalid', () => window.invalidFields.push(field.id));
    }
  });

  const cases = [
    { name: '59 characters', token: tokenPrefix + filler(53), field: 'token', flaw: 'patternMismatch' },
    { name: '61 characters', token: tokenPrefix + filler(55), field: 'token', flaw: 'patternMismatch' },
    { name: 'another prefix', token: '2.0.0,' + filler(54), field: 'token', flaw: 'patternMismatch' },
    { name: 'full stops taken literally', token: '1x0x0,' + filler(54), field: 'token', flaw: 'patternMismatch' },
    { name: 'empty token', token: '', field: 'token', flaw: 'valueMissing' },
    { name: 'backend without a scheme', backend: 'backend.example.com', field: 'backend-url', flaw: 'typeMismatch' },
    { name: 'empty backend', backend: '', field: 'backend-url', flaw: 'valueMissing' },
  ];
  for (const { name, token = validToken, backend = validBackend, field, flaw } of cases) {
    await fillAuthorization(page, { token, backend });
    await page.evaluate(() => { window.invalidFields = []; });
    await page.click('#next-button');
    await page.waitForFunction(() => window.invalidFields.length > 0, null, { timeout: prompt });

    assert.deepEqual(await page.evaluate(() => window.invalidFields), [field], name);
    assert.equal(await page.$eval(`#${field}`, (input, key) => input.validity[key], flaw), true, name);
    assert.equal(requests.length, posted, `${name}: nothing is sent`);
    assert.equal(await page.locator('#config-screen').count(), 1, name);
  }
});

test('switchTab shows the named pane as a flex column and fades it in', async (t) => {
  const installer = await installerFor(t);
  const { page } = await wizardFor(t, browser, installer, { screen: 'welcome-screen' });
  await getStarted(page);
  const display = (id) => page.$eval(id, (pane) => getComputedStyle(pane).display);
  // "hidden" wins over "flex" on the pane that starts hidden.
  assert.equal(await display('#tab-advanced'), 'none');

  const rightAfter = await page.evaluate(() => {
    window.switchTab('advanced');
    const tabs = [...document.querySelectorAll('[role="tab"]')];
    const classes = (id) => [...document.getElementById(id).classList];
    return {
      active: tabs.filter((tab) => tab.classList.contains('tab-active')).map((tab) => tab.textContent),
      standard: classes('tab-standard'),
      advanced: classes('tab-advanced'),
    };
  });
  assert.deepEqual(rightAfter.active, ['Components']);
  assert.ok(rightAfter.standard.includes('hidden'));
  assert.ok(!rightAfter.advanced.includes('hidden'));
  assert.ok(rightAfter.advanced.includes('fade-slide-enter'));
  assert.ok(!rightAfter.advanced.includes('fade-slide-active'), 'the fade starts after the timer');

  await page.waitForSelector('#tab-advanced.fade-slide-enter.fade-slide-active', { timeout: prompt });
  assert.equal(await display('#tab-advanced'), 'flex');
  assert.equal(await page.$eval('#tab-advanced', (pane) => getComputedStyle(pane).flexDirection), 'column');
  assert.equal(await display('#tab-standard'), 'none');

  // The Authorization tab's own onclick brings its pane back.
  await page.click('a[role="tab"]:has-text("Authorization")');
  await page.waitForSelector('#tab-standard.fade-slide-active', { timeout: prompt });
  assert.equal(await display('#tab-standard'), 'flex');
  assert.equal(await display('#tab-advanced'), 'none');
  assert.equal(await page.$eval('#tab-advanced', (pane) => pane.className.includes('fade-slide')), false);
  assert.equal(await page.textContent('[role="tab"].tab-active'), 'Authorization');
});
