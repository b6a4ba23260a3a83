// The open-source components the program is built on, as the Credits drawer
// lists them, in every language of the picker. Names, licence badges and
// copyright lines are the components' own and stay as they are.

import type { LanguageId } from '../i18n/languages';

export interface CreditEntry {
  name: string;
  badge: string;
  description: string;
  notice: string[];
}

export interface CreditsText {
  entries: CreditEntry[];
  closing: string;
}

const INTER = { name: 'Inter', badge: 'SIL OFL 1.1', copyright: 'Copyright © 2016 The Inter Project Authors.' };
const SHELL = { name: 'GTK and WebKitGTK', badge: 'LGPL 2.1+', copyright: 'Copyright © The GTK Team and the WebKitGTK contributors.' };
const AUDIO = { name: 'PulseAudio client library', badge: 'LGPL 2.1+', copyright: 'Copyright © The PulseAudio contributors.' };
// The further components, by their own names, for the closing paragraph of the other languages.
const OTHERS = 'Svelte, Tailwind CSS, FFmpeg, TagLib, SoX resampler, Boost, libcurl, OpenSSL, ICU, fmt, spdlog, JSON for Modern C++';

interface Words {
  inter: [string, string];
  shell: [string, string];
  audio: [string, string];
  closing: string;
}

function credits(w: Words): CreditsText {
  return {
    entries: [
      { name: INTER.name, badge: INTER.badge, description: w.inter[0], notice: [INTER.copyright, w.inter[1]] },
      { name: SHELL.name, badge: SHELL.badge, description: w.shell[0], notice: [SHELL.copyright, w.shell[1]] },
      { name: AUDIO.name, badge: AUDIO.badge, description: w.audio[0], notice: [AUDIO.copyright, w.audio[1]] },
    ],
    closing: w.closing,
  };
}

export const CREDITS: Readonly<Record<LanguageId, CreditsText>> = {
  en: credits({
    inter: [
      'Variable font used throughout the UI, self-hosted.',
      'Licensed under the SIL Open Font License, Version 1.1, and distributed on an "AS IS" basis, without warranties or conditions of any kind.',
    ],
    shell: [
      'The desktop shell: the window, the web view and the command channel between them.',
      'Licensed under the GNU Lesser General Public License, version 2.1 or later; parts of WebKit are under BSD-style licences.',
    ],
    audio: [
      'The audio output layer that plays every list out to its sound card.',
      'Licensed under the GNU Lesser General Public License, version 2.1 or later.',
    ],
    closing:
      'Plenko builds on further open-source components beyond those named above, among them Svelte, Tailwind CSS, FFmpeg, TagLib, the SoX resampler, Boost, libcurl, OpenSSL, ICU, fmt, spdlog and JSON for Modern C++. ' +
      'They are distributed under the MIT, BSD, Apache 2.0, Boost Software 1.0, Mozilla Public 1.1, curl and Unicode licences and the GNU Lesser General Public License 2.1 or later. ' +
      'Their full licence texts, and the source code of the components whose licence requires it, ship with the respective source packages.',
  }),
  de: credits({
    inter: [
      'Variable Schrift der ganzen Oberfläche, mit dem Programm ausgeliefert.',
      'Lizenziert unter der SIL Open Font License, Version 1.1, und „wie besehen“ verbreitet, ohne Gewährleistungen oder Bedingungen jeglicher Art.',
    ],
    shell: [
      'Die Desktop-Hülle: das Fenster, die Webansicht und der Befehlskanal zwischen beiden.',
      'Lizenziert unter der GNU Lesser General Public License, Version 2.1 oder später; Teile von WebKit stehen unter BSD-artigen Lizenzen.',
    ],
    audio: [
      'Die Audioausgabe, die jede Liste über ihre Soundkarte ausspielt.',
      'Lizenziert unter der GNU Lesser General Public License, Version 2.1 oder später.',
    ],
    closing:
      `Plenko baut auf weiteren Open-Source-Komponenten über die oben genannten hinaus auf, darunter ${OTHERS}. ` +
      'Sie werden unter den Lizenzen MIT, BSD, Apache 2.0, Boost Software 1.0, Mozilla Public 1.1, curl und Unicode sowie der GNU Lesser General Public License 2.1 oder später verbreitet. ' +
      'Ihre vollständigen Lizenztexte und, wo die Lizenz es verlangt, der Quellcode der Komponenten liegen den jeweiligen Quellpaketen bei.',
  }),
  es: credits({
    inter: [
      'Fuente variable de toda la interfaz, incluida con el programa.',
      'Con licencia SIL Open Font License, versión 1.1, y distribuida «TAL CUAL», sin garantías ni condiciones de ningún tipo.',
    ],
    shell: [
      'El entorno de escritorio: la ventana, la vista web y el canal de órdenes entre ambas.',
      'Con licencia GNU Lesser General Public License, versión 2.1 o posterior; partes de WebKit están bajo licencias de tipo BSD.',
    ],
    audio: [
      'La capa de salida de audio que emite cada lista por su tarjeta de sonido.',
      'Con licencia GNU Lesser General Public License, versión 2.1 o posterior.',
    ],
    closing:
      `Plenko se apoya en otros componentes de código abierto además de los nombrados arriba, entre ellos ${OTHERS}. ` +
      'Se distribuyen bajo las licencias MIT, BSD, Apache 2.0, Boost Software 1.0, Mozilla Public 1.1, curl y Unicode y la GNU Lesser General Public License 2.1 o posterior. ' +
      'Sus textos de licencia completos y, cuando la licencia lo exige, el código fuente de los componentes se incluyen en los respectivos paquetes de fuentes.',
  }),
  fr: credits({
    inter: [
      'Police variable de toute l’interface, livrée avec le programme.',
      'Sous licence SIL Open Font License, version 1.1, et distribuée « EN L’ÉTAT », sans garantie ni condition d’aucune sorte.',
    ],
    shell: [
      'L’enveloppe de bureau : la fenêtre, la vue web et le canal de commandes entre les deux.',
      'Sous licence GNU Lesser General Public License, version 2.1 ou ultérieure ; certaines parties de WebKit sont sous licences de type BSD.',
    ],
    audio: [
      'La couche de sortie audio qui diffuse chaque liste sur sa carte son.',
      'Sous licence GNU Lesser General Public License, version 2.1 ou ultérieure.',
    ],
    closing:
      `Plenko s’appuie sur d’autres composants libres au-delà de ceux cités plus haut, parmi lesquels ${OTHERS}. ` +
      'Ils sont distribués sous les licences MIT, BSD, Apache 2.0, Boost Software 1.0, Mozilla Public 1.1, curl et Unicode ainsi que la GNU Lesser General Public License 2.1 ou ultérieure. ' +
      'Leurs textes de licence complets et, lorsque la licence l’exige, le code source des composants accompagnent les paquets source respectifs.',
  }),
  it: credits({
    inter: [
      'Font variabile di tutta l’interfaccia, incluso nel programma.',
      'Concesso in licenza secondo la SIL Open Font License, versione 1.1, e distribuito «COSÌ COM’È», senza garanzie o condizioni di alcun tipo.',
    ],
    shell: [
      'L’ambiente desktop: la finestra, la vista web e il canale dei comandi tra le due.',
      'Concesso in licenza secondo la GNU Lesser General Public License, versione 2.1 o successiva; parti di WebKit sono sotto licenze di tipo BSD.',
    ],
    audio: [
      'Lo strato di uscita audio che manda in onda ogni lista sulla sua scheda audio.',
      'Concesso in licenza secondo la GNU Lesser General Public License, versione 2.1 o successiva.',
    ],
    closing:
      `Plenko si basa su altri componenti open source oltre a quelli citati sopra, tra cui ${OTHERS}. ` +
      'Sono distribuiti con le licenze MIT, BSD, Apache 2.0, Boost Software 1.0, Mozilla Public 1.1, curl e Unicode e con la GNU Lesser General Public License 2.1 o successiva. ' +
      'I testi completi delle licenze e, dove la licenza lo richiede, il codice sorgente dei componenti accompagnano i rispettivi pacchetti sorgente.',
  }),
  nl: credits({
    inter: [
      'Variabel lettertype van de hele interface, met het programma meegeleverd.',
      'In licentie gegeven onder de SIL Open Font License, versie 1.1, en verspreid „ZOALS HET IS”, zonder garanties of voorwaarden van welke aard ook.',
    ],
    shell: [
      'De desktopschil: het venster, de webweergave en het opdrachtkanaal daartussen.',
      'In licentie gegeven onder de GNU Lesser General Public License, versie 2.1 of later; delen van WebKit vallen onder BSD-achtige licenties.',
    ],
    audio: [
      'De audio-uitvoerlaag die elke lijst via zijn geluidskaart uitspeelt.',
      'In licentie gegeven onder de GNU Lesser General Public License, versie 2.1 of later.',
    ],
    closing:
      `Plenko bouwt voort op meer opensourcecomponenten dan hierboven genoemd, waaronder ${OTHERS}. ` +
      'Die worden verspreid onder de licenties MIT, BSD, Apache 2.0, Boost Software 1.0, Mozilla Public 1.1, curl en Unicode en de GNU Lesser General Public License 2.1 of later. ' +
      'Hun volledige licentieteksten en, waar de licentie dat vraagt, de broncode van de componenten worden met de betreffende bronpakketten meegeleverd.',
  }),
  pt: credits({
    inter: [
      'Tipo de letra variável de toda a interface, incluído no programa.',
      'Licenciado ao abrigo da SIL Open Font License, versão 1.1, e distribuído «TAL COMO ESTÁ», sem garantias nem condições de qualquer tipo.',
    ],
    shell: [
      'O ambiente de trabalho: a janela, a vista web e o canal de comandos entre ambas.',
      'Licenciado ao abrigo da GNU Lesser General Public License, versão 2.1 ou posterior; partes do WebKit estão sob licenças do tipo BSD.',
    ],
    audio: [
      'A camada de saída de áudio que emite cada lista pela sua placa de som.',
      'Licenciado ao abrigo da GNU Lesser General Public License, versão 2.1 ou posterior.',
    ],
    closing:
      `O Plenko assenta noutros componentes de código aberto além dos nomeados acima, entre eles ${OTHERS}. ` +
      'São distribuídos ao abrigo das licenças MIT, BSD, Apache 2.0, Boost Software 1.0, Mozilla Public 1.1, curl e Unicode e da GNU Lesser General Public License 2.1 ou posterior. ' +
      'Os textos completos das licenças e, quando a licença o exige, o código-fonte dos componentes acompanham os respetivos pacotes de código-fonte.',
  }),
};
