// The open-source components the program is built on, as the Credits drawer
// lists them. Credits are shown in English in every language.

export interface CreditEntry {
  name: string;
  badge: string;
  description: string;
  notice: string[];
}

export const CREDITS: readonly CreditEntry[] = [
  {
    name: 'Inter',
    badge: 'SIL OFL 1.1',
    description: 'Variable font used throughout the UI, self-hosted.',
    notice: [
      'Copyright © 2016 The Inter Project Authors.',
      'Licensed under the SIL Open Font License, Version 1.1, and distributed on an "AS IS" basis, without warranties or conditions of any kind.',
    ],
  },
  {
    name: 'GTK and WebKitGTK',
    badge: 'LGPL 2.1+',
    description: 'The desktop shell: the window, the web view and the command channel between them.',
    notice: [
      'Copyright © The GTK Team and the WebKitGTK contributors.',
      'Licensed under the GNU Lesser General Public License, version 2.1 or later; parts of WebKit are under BSD-style licences.',
    ],
  },
  {
    name: 'PulseAudio client library',
    badge: 'LGPL 2.1+',
    description: 'The audio output layer that plays every list out to its sound card.',
    notice: [
      'Copyright © The PulseAudio contributors.',
      'Licensed under the GNU Lesser General Public License, version 2.1 or later.',
    ],
  },
];

export const CREDITS_CLOSING =
  'Plenko builds on further open-source components beyond those named above, among them Svelte, Tailwind CSS, FFmpeg, TagLib, the SoX resampler, Boost, libcurl, OpenSSL, ICU, fmt, spdlog and JSON for Modern C++. ' +
  'They are distributed under the MIT, BSD, Apache 2.0, Boost Software 1.0, Mozilla Public 1.1, curl and Unicode licences and the GNU Lesser General Public License 2.1 or later. ' +
  'Their full licence texts, and the source code of the components whose licence requires it, ship with the respective source packages.';
