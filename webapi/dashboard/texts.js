// The page's texts. They are written here in English, each with the context the window's
// translations file them under (the window's class, or QObject for the shared ones), so that
// a browser that prefers Chinese reads the window's own translations: the program ships its
// translation file in the page's resources, beside one for the texts only this page has.

const translationFiles = ['texts/velloran_zh_CN.ts', 'texts/dashboard_zh_CN.ts'];

const table = new Map();
let pageLanguage = 'en';

const key = (context, source) => `${context}\u0004${source}`;

// 'zh-CN' when the first language of the browser's list that the page has is Chinese (any
// Chinese: there is one translation), else 'en'.
export function chooseLanguage(languages) {
  for (const language of languages || []) {
    const primary = String(language).toLowerCase().split('-')[0];
    if (primary === 'zh')
      return 'zh-CN';
    if (primary === 'en')
      return 'en';
  }
  return 'en';
}

// Reads the translations the language needs. A file that cannot be read leaves its texts in
// English rather than the page without texts.
export async function loadTexts(language) {
  pageLanguage = language;
  document.documentElement.lang = language;
  if (language === 'en')
    return;
  await Promise.all(translationFiles.map(async (file) => {
    try {
      const answer = await fetch(file, {cache: 'no-cache'});
      if (answer.ok)
        readTranslations(await answer.text());
    } catch (error) {
      console.warn(`The translations in ${file} could not be read:`, error);
    }
  }));
}

// Qt Linguist's format: <context><name>…</name><message><source>…</source>
// <translation>…</translation></message>…</context>. Unfinished and dropped messages are
// left out, as the window's release of the file leaves them out.
function readTranslations(text) {
  const document = new DOMParser().parseFromString(text, 'application/xml');
  for (const context of document.querySelectorAll('context')) {
    const name = context.querySelector(':scope > name')?.textContent ?? '';
    for (const message of context.querySelectorAll(':scope > message')) {
      const source = message.querySelector(':scope > source')?.textContent;
      const translation = message.querySelector(':scope > translation');
      const type = translation?.getAttribute('type') ?? '';
      if (source && translation && translation.textContent && !['unfinished', 'vanished', 'obsolete'].includes(type))
        table.set(key(name, source), translation.textContent);
    }
  }
}

export function language() {
  return pageLanguage;
}

const missing = new Set();

// The text in the page's language, its %1, %2 … filled with the arguments in one pass, so
// that an argument holding "%2" is not filled again. A text the translations lack is said
// once on the console, for whoever adds one.
export function tr(context, source, ...args) {
  const id = key(context, source);
  if (pageLanguage !== 'en' && !table.has(id) && !missing.has(id)) {
    missing.add(id);
    console.warn(`No ${pageLanguage} translation of "${source}" in the context ${context}`);
  }
  return fill(table.get(id) ?? source, args);
}

// A text from elsewhere (an answer of the server) in the page's language when it is one of
// the window's texts, else as it came.
export function translated(context, text) {
  return table.get(key(context, text)) ?? text;
}

function fill(text, args) {
  return text.replace(/%(\d+)/g, (placeholder, number) => {
    const value = args[Number(number) - 1];
    return value === undefined ? placeholder : String(value);
  });
}
