// The end-user licence agreement, one entry per language of the picker.

import type { LanguageId } from '../i18n/languages';
import { COPYRIGHT } from '../version';

export interface LicenceSection {
  title: string;
  body: string[];
}

export interface LicenceText {
  intro: string[];
  sections: LicenceSection[];
  copyright: string;
}

export const LICENCE: Readonly<Record<LanguageId, LicenceText>> = {
  en: {
    intro: [
      'This End-User Licence Agreement ("Agreement") is between you and Korvane ("the Maker") and covers Velunda Plenko ("the Software"), including its user manual and any updates the Maker provides.',
      'By installing or using the Software you accept this Agreement. If you do not accept it, do not install or use the Software.',
    ],
    sections: [
      {
        title: 'Licence',
        body: [
          'The Maker grants you a non-exclusive, non-transferable licence to install and use the Software on computers that you own or control, for your own broadcast, production and event work.',
        ],
      },
      {
        title: 'Restrictions',
        body: [
          'You may not sell, rent, lend or sublicense the Software, and you may not remove or change its copyright notices. You may not reverse engineer, decompile or disassemble the Software, except where applicable law expressly allows it despite this restriction.',
        ],
      },
      {
        title: 'Ownership',
        body: [
          'The Software is licensed, not sold. The Maker and its licensors keep all rights, title and interest in the Software. Your audio files, artwork and libraries remain yours; the Software only reads and writes them where you tell it to.',
        ],
      },
      {
        title: 'Open-source components',
        body: [
          'The Software contains open-source components that are licensed to you under their own licences, listed under Credits. Nothing in this Agreement limits the rights those licences give you.',
        ],
      },
      {
        title: 'No warranty',
        body: [
          'The Software is provided "as is", without warranty of any kind, express or implied, including the warranties of merchantability, fitness for a particular purpose and non-infringement. You are responsible for testing the Software in your own setup before you rely on it on air.',
        ],
      },
      {
        title: 'Limitation of liability',
        body: [
          'To the extent permitted by law, the Maker is not liable for any indirect, incidental or consequential damages, including loss of data, loss of airtime or loss of revenue, arising from the use of or the inability to use the Software.',
        ],
      },
      {
        title: 'Termination',
        body: [
          'This Agreement ends automatically if you break any of its terms. When it ends, you must stop using the Software and remove all copies of it.',
        ],
      },
    ],
    copyright: `${COPYRIGHT}. All rights reserved.`,
  },
  de: {
    intro: [
      'Diese Endbenutzer-Lizenzvereinbarung („Vereinbarung“) wird zwischen Ihnen und Korvane („der Hersteller“) geschlossen und gilt für Velunda Plenko („die Software“) einschließlich des Benutzerhandbuchs und aller Updates, die der Hersteller bereitstellt.',
      'Mit der Installation oder Nutzung der Software nehmen Sie diese Vereinbarung an. Wenn Sie sie nicht annehmen, installieren und nutzen Sie die Software nicht.',
    ],
    sections: [
      {
        title: 'Lizenz',
        body: [
          'Der Hersteller gewährt Ihnen eine nicht ausschließliche, nicht übertragbare Lizenz, die Software auf Computern, die Ihnen gehören oder die Sie kontrollieren, für Ihre eigene Sende-, Produktions- und Veranstaltungsarbeit zu installieren und zu nutzen.',
        ],
      },
      {
        title: 'Einschränkungen',
        body: [
          'Sie dürfen die Software weder verkaufen, vermieten, verleihen noch unterlizenzieren, und Sie dürfen ihre Urheberrechtsvermerke weder entfernen noch ändern. Sie dürfen die Software nicht zurückentwickeln, dekompilieren oder disassemblieren, außer soweit geltendes Recht dies trotz dieser Einschränkung ausdrücklich erlaubt.',
        ],
      },
      {
        title: 'Eigentum',
        body: [
          'Die Software wird lizenziert, nicht verkauft. Alle Rechte an der Software verbleiben beim Hersteller und seinen Lizenzgebern. Ihre Audiodateien, Cover und Bibliotheken bleiben Ihr Eigentum; die Software liest und schreibt sie nur dort, wo Sie es veranlassen.',
        ],
      },
      {
        title: 'Open-Source-Komponenten',
        body: [
          'Die Software enthält Open-Source-Komponenten, die Ihnen unter ihren eigenen Lizenzen überlassen werden; sie sind unter „Credits“ aufgeführt. Diese Vereinbarung schränkt die Rechte aus jenen Lizenzen nicht ein.',
        ],
      },
      {
        title: 'Keine Gewährleistung',
        body: [
          'Die Software wird „wie besehen“ bereitgestellt, ohne ausdrückliche oder stillschweigende Gewährleistung jeglicher Art, einschließlich der Gewährleistung der Marktgängigkeit, der Eignung für einen bestimmten Zweck und der Nichtverletzung von Rechten. Sie sind dafür verantwortlich, die Software in Ihrer eigenen Umgebung zu testen, bevor Sie sich im Sendebetrieb auf sie verlassen.',
        ],
      },
      {
        title: 'Haftungsbeschränkung',
        body: [
          'Soweit gesetzlich zulässig, haftet der Hersteller nicht für indirekte, zufällige oder Folgeschäden, einschließlich Datenverlust, Sendeausfall oder Umsatzeinbußen, die aus der Nutzung oder der Unmöglichkeit der Nutzung der Software entstehen.',
        ],
      },
      {
        title: 'Beendigung',
        body: [
          'Diese Vereinbarung endet automatisch, wenn Sie gegen eine ihrer Bestimmungen verstoßen. Mit ihrem Ende müssen Sie die Nutzung der Software einstellen und alle Kopien entfernen.',
        ],
      },
    ],
    copyright: `${COPYRIGHT}. Alle Rechte vorbehalten.`,
  },
  es: {
    intro: [
      'Este Acuerdo de Licencia de Usuario Final («Acuerdo») se celebra entre usted y Korvane («el Fabricante») y cubre Velunda Plenko («el Software»), incluido su manual de usuario y cualquier actualización que proporcione el Fabricante.',
      'Al instalar o usar el Software, usted acepta este Acuerdo. Si no lo acepta, no instale ni use el Software.',
    ],
    sections: [
      {
        title: 'Licencia',
        body: [
          'El Fabricante le concede una licencia no exclusiva e intransferible para instalar y usar el Software en ordenadores de su propiedad o bajo su control, para su propio trabajo de emisión, producción y eventos.',
        ],
      },
      {
        title: 'Restricciones',
        body: [
          'No puede vender, alquilar, prestar ni sublicenciar el Software, ni eliminar o modificar sus avisos de copyright. No puede aplicar ingeniería inversa, descompilar ni desensamblar el Software, salvo en la medida en que la ley aplicable lo permita expresamente pese a esta restricción.',
        ],
      },
      {
        title: 'Propiedad',
        body: [
          'El Software se licencia, no se vende. El Fabricante y sus licenciantes conservan todos los derechos sobre el Software. Sus archivos de audio, carátulas y bibliotecas siguen siendo suyos; el Software solo los lee y escribe donde usted se lo indica.',
        ],
      },
      {
        title: 'Componentes de código abierto',
        body: [
          'El Software contiene componentes de código abierto que se le licencian bajo sus propias licencias, enumeradas en «Credits». Nada de este Acuerdo limita los derechos que esas licencias le otorgan.',
        ],
      },
      {
        title: 'Sin garantía',
        body: [
          'El Software se proporciona «tal cual», sin garantía de ningún tipo, expresa o implícita, incluidas las garantías de comerciabilidad, idoneidad para un fin determinado y no infracción. Usted es responsable de probar el Software en su propia instalación antes de confiar en él en antena.',
        ],
      },
      {
        title: 'Limitación de responsabilidad',
        body: [
          'En la medida en que la ley lo permita, el Fabricante no será responsable de daños indirectos, incidentales o consecuentes, incluida la pérdida de datos, de tiempo de emisión o de ingresos, derivados del uso o de la imposibilidad de usar el Software.',
        ],
      },
      {
        title: 'Terminación',
        body: [
          'Este Acuerdo termina automáticamente si usted incumple cualquiera de sus condiciones. Al terminar, debe dejar de usar el Software y eliminar todas sus copias.',
        ],
      },
    ],
    copyright: `${COPYRIGHT}. Todos los derechos reservados.`,
  },
  fr: {
    intro: [
      'Le présent Contrat de licence utilisateur final (« Contrat ») est conclu entre vous et Korvane (« l’Éditeur ») et porte sur Velunda Plenko (« le Logiciel »), y compris son manuel d’utilisation et toute mise à jour fournie par l’Éditeur.',
      'En installant ou en utilisant le Logiciel, vous acceptez ce Contrat. Si vous ne l’acceptez pas, n’installez pas et n’utilisez pas le Logiciel.',
    ],
    sections: [
      {
        title: 'Licence',
        body: [
          'L’Éditeur vous accorde une licence non exclusive et non transférable pour installer et utiliser le Logiciel sur des ordinateurs qui vous appartiennent ou que vous contrôlez, pour vos propres travaux de diffusion, de production et d’événementiel.',
        ],
      },
      {
        title: 'Restrictions',
        body: [
          'Vous ne pouvez ni vendre, ni louer, ni prêter, ni concéder en sous-licence le Logiciel, ni supprimer ou modifier ses mentions de droits d’auteur. Vous ne pouvez pas désosser, décompiler ou désassembler le Logiciel, sauf dans la mesure où la loi applicable l’autorise expressément malgré cette restriction.',
        ],
      },
      {
        title: 'Propriété',
        body: [
          'Le Logiciel est concédé sous licence, non vendu. L’Éditeur et ses concédants conservent tous les droits sur le Logiciel. Vos fichiers audio, pochettes et bibliothèques restent les vôtres ; le Logiciel ne les lit et ne les écrit que là où vous le lui demandez.',
        ],
      },
      {
        title: 'Composants open source',
        body: [
          'Le Logiciel contient des composants open source qui vous sont concédés sous leurs propres licences, énumérées sous « Credits ». Rien dans ce Contrat ne limite les droits que ces licences vous accordent.',
        ],
      },
      {
        title: 'Absence de garantie',
        body: [
          'Le Logiciel est fourni « en l’état », sans garantie d’aucune sorte, expresse ou implicite, y compris les garanties de qualité marchande, d’adéquation à un usage particulier et d’absence de contrefaçon. Il vous appartient de tester le Logiciel dans votre propre installation avant de vous y fier à l’antenne.',
        ],
      },
      {
        title: 'Limitation de responsabilité',
        body: [
          'Dans la mesure permise par la loi, l’Éditeur n’est pas responsable des dommages indirects, accessoires ou consécutifs, y compris la perte de données, de temps d’antenne ou de revenus, résultant de l’utilisation ou de l’impossibilité d’utiliser le Logiciel.',
        ],
      },
      {
        title: 'Résiliation',
        body: [
          'Ce Contrat prend fin automatiquement si vous manquez à l’une de ses conditions. À sa fin, vous devez cesser d’utiliser le Logiciel et en supprimer toutes les copies.',
        ],
      },
    ],
    copyright: `${COPYRIGHT}. Tous droits réservés.`,
  },
  it: {
    intro: [
      'Il presente Contratto di licenza con l’utente finale («Contratto») è stipulato tra te e Korvane («il Produttore») e riguarda Velunda Plenko («il Software»), compreso il manuale d’uso e ogni aggiornamento fornito dal Produttore.',
      'Installando o usando il Software accetti il presente Contratto. Se non lo accetti, non installare né usare il Software.',
    ],
    sections: [
      {
        title: 'Licenza',
        body: [
          'Il Produttore ti concede una licenza non esclusiva e non trasferibile per installare e usare il Software su computer di tua proprietà o sotto il tuo controllo, per il tuo lavoro di messa in onda, produzione ed eventi.',
        ],
      },
      {
        title: 'Limitazioni',
        body: [
          'Non puoi vendere, noleggiare, prestare o concedere in sublicenza il Software, né rimuovere o modificare le sue note di copyright. Non puoi decodificare, decompilare o disassemblare il Software, salvo nella misura in cui la legge applicabile lo consenta espressamente nonostante questa limitazione.',
        ],
      },
      {
        title: 'Proprietà',
        body: [
          'Il Software è concesso in licenza, non venduto. Il Produttore e i suoi licenzianti conservano tutti i diritti sul Software. I tuoi file audio, le copertine e le librerie restano tuoi; il Software li legge e li scrive solo dove glielo indichi.',
        ],
      },
      {
        title: 'Componenti open source',
        body: [
          'Il Software contiene componenti open source concessi in licenza secondo le loro licenze, elencate in «Credits». Nulla nel presente Contratto limita i diritti che tali licenze ti conferiscono.',
        ],
      },
      {
        title: 'Nessuna garanzia',
        body: [
          'Il Software è fornito «così com’è», senza garanzie di alcun tipo, esplicite o implicite, comprese le garanzie di commerciabilità, idoneità a uno scopo particolare e non violazione. Sei responsabile di provare il Software nella tua configurazione prima di affidarti a esso in onda.',
        ],
      },
      {
        title: 'Limitazione di responsabilità',
        body: [
          'Nei limiti consentiti dalla legge, il Produttore non è responsabile di danni indiretti, incidentali o consequenziali, inclusa la perdita di dati, di tempo di trasmissione o di ricavi, derivanti dall’uso o dall’impossibilità di usare il Software.',
        ],
      },
      {
        title: 'Risoluzione',
        body: [
          'Il presente Contratto si risolve automaticamente se ne violi una qualsiasi condizione. Alla risoluzione devi smettere di usare il Software e rimuoverne tutte le copie.',
        ],
      },
    ],
    copyright: `${COPYRIGHT}. Tutti i diritti riservati.`,
  },
  nl: {
    intro: [
      'Deze licentieovereenkomst voor eindgebruikers („Overeenkomst”) wordt gesloten tussen u en Korvane („de Maker”) en geldt voor Velunda Plenko („de Software”), met inbegrip van de gebruikershandleiding en alle updates die de Maker levert.',
      'Door de Software te installeren of te gebruiken aanvaardt u deze Overeenkomst. Aanvaardt u haar niet, installeer en gebruik de Software dan niet.',
    ],
    sections: [
      {
        title: 'Licentie',
        body: [
          'De Maker verleent u een niet-exclusieve, niet-overdraagbare licentie om de Software te installeren en te gebruiken op computers die u bezit of beheert, voor uw eigen uitzend-, productie- en evenementenwerk.',
        ],
      },
      {
        title: 'Beperkingen',
        body: [
          'U mag de Software niet verkopen, verhuren, uitlenen of in sublicentie geven, en u mag de auteursrechtvermeldingen niet verwijderen of wijzigen. U mag de Software niet reverse-engineeren, decompileren of disassembleren, behalve voor zover het toepasselijke recht dat ondanks deze beperking uitdrukkelijk toestaat.',
        ],
      },
      {
        title: 'Eigendom',
        body: [
          'De Software wordt in licentie gegeven, niet verkocht. Alle rechten op de Software blijven bij de Maker en zijn licentiegevers. Uw audiobestanden, hoesafbeeldingen en bibliotheken blijven van u; de Software leest en schrijft ze alleen waar u dat aangeeft.',
        ],
      },
      {
        title: 'Opensourcecomponenten',
        body: [
          'De Software bevat opensourcecomponenten die u onder hun eigen licenties worden verstrekt; ze staan vermeld onder „Credits”. Niets in deze Overeenkomst beperkt de rechten die die licenties u geven.',
        ],
      },
      {
        title: 'Geen garantie',
        body: [
          'De Software wordt geleverd „zoals hij is”, zonder enige uitdrukkelijke of stilzwijgende garantie, met inbegrip van garanties van verkoopbaarheid, geschiktheid voor een bepaald doel en niet-inbreuk. U bent er zelf verantwoordelijk voor de Software in uw eigen opstelling te testen voordat u er in de uitzending op vertrouwt.',
        ],
      },
      {
        title: 'Beperking van aansprakelijkheid',
        body: [
          'Voor zover de wet dat toestaat, is de Maker niet aansprakelijk voor indirecte, incidentele of gevolgschade, waaronder verlies van gegevens, zendtijd of inkomsten, die voortvloeit uit het gebruik of het niet kunnen gebruiken van de Software.',
        ],
      },
      {
        title: 'Beëindiging',
        body: [
          'Deze Overeenkomst eindigt automatisch als u een van haar bepalingen schendt. Bij beëindiging moet u stoppen met het gebruik van de Software en alle kopieën verwijderen.',
        ],
      },
    ],
    copyright: `${COPYRIGHT}. Alle rechten voorbehouden.`,
  },
  pt: {
    intro: [
      'Este Contrato de Licença de Utilizador Final («Contrato») é celebrado entre si e a Korvane («o Fabricante») e abrange o Velunda Plenko («o Software»), incluindo o manual do utilizador e quaisquer atualizações fornecidas pelo Fabricante.',
      'Ao instalar ou utilizar o Software, aceita este Contrato. Se não o aceitar, não instale nem utilize o Software.',
    ],
    sections: [
      {
        title: 'Licença',
        body: [
          'O Fabricante concede-lhe uma licença não exclusiva e intransmissível para instalar e utilizar o Software em computadores que possua ou controle, para o seu próprio trabalho de emissão, produção e eventos.',
        ],
      },
      {
        title: 'Restrições',
        body: [
          'Não pode vender, alugar, emprestar nem sublicenciar o Software, nem remover ou alterar os seus avisos de direitos de autor. Não pode fazer engenharia inversa, descompilar ou desmontar o Software, exceto na medida em que a lei aplicável o permita expressamente apesar desta restrição.',
        ],
      },
      {
        title: 'Propriedade',
        body: [
          'O Software é licenciado, não vendido. O Fabricante e os seus licenciantes mantêm todos os direitos sobre o Software. Os seus ficheiros de áudio, capas e bibliotecas continuam a ser seus; o Software só os lê e escreve onde lhe indicar.',
        ],
      },
      {
        title: 'Componentes de código aberto',
        body: [
          'O Software contém componentes de código aberto que lhe são licenciados sob as suas próprias licenças, indicadas em «Credits». Nada neste Contrato limita os direitos que essas licenças lhe conferem.',
        ],
      },
      {
        title: 'Sem garantia',
        body: [
          'O Software é fornecido «tal como está», sem garantia de qualquer tipo, expressa ou implícita, incluindo as garantias de comercialização, adequação a um fim específico e não violação. É responsável por testar o Software na sua própria instalação antes de confiar nele no ar.',
        ],
      },
      {
        title: 'Limitação de responsabilidade',
        body: [
          'Na medida permitida por lei, o Fabricante não é responsável por danos indiretos, acidentais ou consequenciais, incluindo perda de dados, de tempo de emissão ou de receitas, decorrentes da utilização ou da impossibilidade de utilizar o Software.',
        ],
      },
      {
        title: 'Cessação',
        body: [
          'Este Contrato cessa automaticamente se violar qualquer uma das suas condições. Com a cessação, deve deixar de utilizar o Software e remover todas as cópias.',
        ],
      },
    ],
    copyright: `${COPYRIGHT}. Todos os direitos reservados.`,
  },
};
