import { errorText } from '../backend/errors';
import type { Translate } from '../i18n/translate';

export type FeedbackStatus = 'idle' | 'invalid' | 'invalidEmail' | 'sending' | 'sent' | 'error';

/** The subjects in the order of the list, each with the key of its label. */
export const SUBJECTS = [
  { id: 'general', label: 'feedback.subjectGeneral' },
  { id: 'bug', label: 'feedback.subjectBug' },
  { id: 'feature', label: 'feedback.subjectFeature' },
  { id: 'question', label: 'feedback.subjectQuestion' },
  { id: 'other', label: 'feedback.subjectOther' },
] as const;

export type SubjectId = (typeof SUBJECTS)[number]['id'];

export const SUBJECT_PREFIX = 'Velunda Plenko: ';

/** How long "sent" stays before the form empties itself. */
export const CLEAR_AFTER_SENT_MS = 3000;

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export interface FeedbackPayload {
  name: string;
  company: string;
  email: string;
  subject: string;
  message: string;
}

/** The subject line of a subject in the current language. */
export function subjectLine(t: Translate, id: SubjectId): string {
  const subject = SUBJECTS.find((s) => s.id === id) ?? SUBJECTS[0];
  return SUBJECT_PREFIX + t(subject.label);
}

/**
 * The feedback form. It lives as long as the page, so what the operator typed
 * survives closing and reopening the drawer until it is sent or cleared.
 */
export class FeedbackForm {
  name = $state('');
  company = $state('');
  email = $state('');
  message = $state('');
  subject = $state<SubjectId>('general');
  status = $state<FeedbackStatus>('idle');
  error = $state('');

  #clearTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly send: (payload: FeedbackPayload) => Promise<unknown>,
    private readonly t: Translate,
  ) {}

  clear(): void {
    this.#cancelClear();
    this.name = '';
    this.company = '';
    this.email = '';
    this.message = '';
    this.subject = 'general';
    this.status = 'idle';
    this.error = '';
  }

  /** Typing again after a refusal takes the refusal away. */
  messageEdited(): void {
    if (this.status === 'invalid') this.status = 'idle';
  }

  emailEdited(): void {
    if (this.status === 'invalidEmail') this.status = 'idle';
  }

  async submit(): Promise<void> {
    if (this.status === 'sending') return;
    if (this.message.trim() === '') {
      this.status = 'invalid';
      return;
    }
    const email = this.email.trim();
    if (email !== '' && !EMAIL.test(email)) {
      this.status = 'invalidEmail';
      return;
    }
    // A form still waiting to empty itself after the last message must not
    // be emptied under a new one.
    this.#cancelClear();
    this.status = 'sending';
    this.error = '';
    const payload: FeedbackPayload = {
      name: this.name.trim(),
      company: this.company.trim(),
      email,
      subject: subjectLine(this.t, this.subject),
      message: this.message,
    };
    try {
      await this.send(payload);
    } catch (err) {
      this.status = 'error';
      this.error = errorText(err);
      return;
    }
    this.status = 'sent';
    this.#clearTimer = setTimeout(() => this.clear(), CLEAR_AFTER_SENT_MS);
  }

  #cancelClear(): void {
    if (this.#clearTimer !== undefined) clearTimeout(this.#clearTimer);
    this.#clearTimer = undefined;
  }
}

