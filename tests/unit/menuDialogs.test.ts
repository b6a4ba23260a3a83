import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FeedbackForm, type FeedbackPayload } from '../../src/lib/dialogs/feedbackForm.svelte';
import { applyManualTheme, manualAddress, manualThemeCss } from '../../src/lib/dialogs/manualPage';
import { groupSerial } from '../../src/lib/dialogs/serial';
import { LocaleStore } from '../../src/lib/i18n/localeStore.svelte';
import { LICENCE } from '../../src/lib/content/licence';
import { LANGUAGES } from '../../src/lib/i18n/languages';
import { fakeMirror } from './fakes';

describe('machine serial grouping', () => {
  it.each([
    ['', ''],
    ['AB', 'AB'],
    ['ABCD', 'ABCD'],
    ['ABCDE', 'ABCD-E'],
    ['ABCDEFGHIJ', 'ABCD-EFGH-IJ'],
    ['ABCDEFGHIJKL', 'ABCD-EFGH-IJKL'],
    ['PLNK0123456789ABCDEF01234567', 'PLNK-0123-4567-89AB-CDEF-0123-4567'],
  ])('%j is shown as %j', (serial, shown) => {
    expect(groupSerial(serial)).toBe(shown);
  });
});

describe('manual page', () => {
  it('takes its address only from the seven language ids', () => {
    for (const { id } of LANGUAGES) expect(manualAddress(id)).toBe(`./manual/user_manual_${id}.html`);
    for (const bad of ['xx', '../../etc/passwd', 'en.html?', '', null, 7, 'EN']) {
      expect(manualAddress(bad)).toBe('./manual/user_manual_en.html');
    }
  });

  it('builds the theme rule from the live variables, trimmed, and nothing without an accent', () => {
    const vars: Record<string, string> = {
      '--accent': ' #3366ff ',
      '--bg': '#ffffff',
      '--bg-card': ' #f4f4f5',
      '--fg': '#111111 ',
      '--fg-muted': '#666666',
      '--border': '#dddddd',
    };
    const css = manualThemeCss((n) => vars[n] ?? '')!;
    expect(css).toContain('--accent: #3366ff;');
    expect(css).toContain('--accent2: color-mix(in srgb, #3366ff 72%, #000);');
    expect(css).toContain('--bg-card: #f4f4f5;');
    expect(css).toContain('--fg: #111111;');
    expect(css).toMatch(/scrollbar-width: thin/);
    expect(manualThemeCss((n) => (n === '--accent' ? '   ' : vars[n]))).toBeNull();
  });

  it('puts one style element into the frame document and rewrites it on every change', () => {
    const doc = document.implementation.createHTMLDocument('manual');
    const root = document.documentElement;
    root.style.setProperty('--accent', '#ff0000');
    applyManualTheme(doc, root);
    root.style.setProperty('--accent', '#00ff00');
    applyManualTheme(doc, root);
    const styles = doc.head.querySelectorAll('style#vl-manual-theme');
    expect(styles.length).toBe(1);
    expect(styles[0].textContent).toContain('--accent: #00ff00;');
    root.style.removeProperty('--accent');
    applyManualTheme(doc, root);
    expect(doc.head.querySelector('style#vl-manual-theme')!.textContent).toContain('#00ff00');
  });
});

describe('licence texts', () => {
  it('every language has intro, uniquely titled sections and a copyright line', () => {
    for (const { id } of LANGUAGES) {
      const t = LICENCE[id];
      expect(t.intro.length, id).toBeGreaterThan(0);
      const titles = t.sections.map((s) => s.title);
      expect(new Set(titles).size, id).toBe(titles.length);
      expect(t.sections.length, id).toBe(LICENCE.en.sections.length);
      expect(t.sections.every((s) => s.body.length > 0 && s.body.every((p) => p.trim() !== '')), id).toBe(true);
      expect(t.copyright, id).toMatch(/^© 2021–\d{4} Korvane\. /);
    }
  });
});

describe('feedback form', () => {
  let sent: FeedbackPayload[];
  let answer: () => Promise<unknown>;
  let form: FeedbackForm;
  let locale: LocaleStore;

  beforeEach(() => {
    vi.useFakeTimers();
    locale = new LocaleStore(fakeMirror().mirror);
    sent = [];
    answer = () => Promise.resolve(null);
    form = new FeedbackForm((p) => {
      sent.push(p);
      return answer();
    }, locale.t);
  });
  afterEach(() => vi.useRealTimers());

  it('refuses a message of white space and takes the refusal back when the message is typed in', async () => {
    form.message = '  \n\t ';
    await form.submit();
    expect(form.status).toBe('invalid');
    form.emailEdited();
    expect(form.status).toBe('invalid');
    form.messageEdited();
    expect(form.status).toBe('idle');
    expect(sent).toEqual([]);
  });

  it.each([
    ['', true],
    ['   ', true],
    [' op@studio.fm ', true],
    ['a@b.c', true],
    ['op@studio', false],
    ['op@studio.', false],
    ['op studio@x.fm', false],
    ['@studio.fm', false],
    ['op@@studio.fm', false],
  ])('e-mail %j accepted: %s', async (email, ok) => {
    form.message = 'hi';
    form.email = email;
    await form.submit();
    expect(form.status).toBe(ok ? 'sent' : 'invalidEmail');
    expect(sent.length).toBe(ok ? 1 : 0);
    if (ok) expect(sent[0].email).toBe(email.trim());
  });

  it('sends trimmed fields, the message exactly as typed and the subject in the current language', async () => {
    locale.set('de');
    Object.assign(form, { name: ' Ana ', company: ' Radio 7 ', email: '', message: '  two\nlines  ', subject: 'bug' });
    await form.submit();
    expect(sent).toEqual([
      { name: 'Ana', company: 'Radio 7', email: '', subject: 'Velunda Plenko: Fehlerbericht', message: '  two\nlines  ' },
    ]);
    expect(Object.keys(sent[0])).toEqual(['name', 'company', 'email', 'subject', 'message']);
  });

  it('sends once however often Send is pressed while sending', async () => {
    let release!: () => void;
    answer = () => new Promise<void>((r) => (release = r));
    form.message = 'once';
    const first = form.submit();
    await form.submit();
    await form.submit();
    expect(form.status).toBe('sending');
    release();
    await first;
    expect(sent.length).toBe(1);
    expect(form.status).toBe('sent');
  });

  it('empties itself 3 s after sending, even when a refusal came in between', async () => {
    Object.assign(form, { name: 'N', company: 'C', email: 'a@b.cd', message: 'm', subject: 'other' });
    await form.submit();
    vi.advanceTimersByTime(2999);
    expect(form.message).toBe('m');
    vi.advanceTimersByTime(1);
    expect([form.name, form.company, form.email, form.message, form.subject, form.status, form.error]).toEqual([
      '', '', '', '', 'general', 'idle', '',
    ]);
  });

  it('does not empty a second message that is still being sent', async () => {
    form.message = 'first';
    await form.submit();
    let release!: () => void;
    answer = () => new Promise<void>((r) => (release = r));
    form.message = 'second';
    const second = form.submit();
    vi.advanceTimersByTime(5000);
    expect(form.status).toBe('sending');
    expect(form.message).toBe('second');
    release();
    await second;
    expect(form.status).toBe('sent');
  });

  it('keeps the form and shows the error text when sending fails', async () => {
    answer = () => Promise.reject('mail server refused the login');
    Object.assign(form, { name: 'N', message: 'keep me' });
    await form.submit();
    expect(form.status).toBe('error');
    expect(form.error).toBe('mail server refused the login');
    expect(form.message).toBe('keep me');
    answer = () => Promise.reject(new Error('timed out'));
    await form.submit();
    expect(form.error).toBe('timed out');
    form.clear();
    expect([form.name, form.message, form.status, form.error]).toEqual(['', '', 'idle', '']);
  });
});
