// The Contents, page list and landmarks of an EPUB: from its navigation
// document (the nav elements of the types toc, page-list and landmarks),
// else from its NCX (navMap, pageList) and its package's guide. Each entry's
// address is resolved to a book path with its fragment.
//
// Lists nested deeper than a reader can show, and more entries than any
// book has, are cut off: a hostile navigation document costs a bounded
// walk.
import { resolveInBook } from './epub_resources';
import { navLabel } from './nav_labels';
import type { GuideReference } from './epub_package';

export const MAX_NAV_ENTRIES = 50_000;
export const MAX_NAV_DEPTH = 64;

const OPS_NS = 'http://www.idpf.org/2007/ops';

export interface NavItem {
  label: string;
  href?: string;
  subitems?: NavItem[];
}

export interface Landmark {
  label: string;
  type: string[];
  href: string;
}

export interface Navigation {
  toc: NavItem[];
  pageList: NavItem[];
  landmarks: Landmark[];
}

const childrenNamed = (el: Element, name: string) => {
  const out: Element[] = [];
  for (let c = el.firstElementChild; c; c = c.nextElementSibling) if (c.localName === name) out.push(c);
  return out;
};

const typesOf = (el: Element) => (el.getAttributeNS(OPS_NS, 'type') ?? el.getAttribute('epub:type') ?? '').split(/\s+/).filter((t) => t);

function hrefIn(from: string, href: string | null): string | undefined {
  if (href === null) return undefined;
  const at = resolveInBook(from, href);
  if (!at) return /^[a-z][a-z0-9+.-]*:/i.test(href.trim()) ? href.trim() : undefined;
  return at.path + at.hash;
}

class Budget {
  left = MAX_NAV_ENTRIES;
  take(): boolean {
    return this.left-- > 0;
  }
}

// The entries of a nav element's list.
function navList(ol: Element | undefined, from: string, budget: Budget, depth: number): NavItem[] {
  const items: NavItem[] = [];
  if (!ol || depth > MAX_NAV_DEPTH) return items;
  for (const li of childrenNamed(ol, 'li')) {
    if (!budget.take()) break;
    const link = childrenNamed(li, 'a')[0] ?? childrenNamed(li, 'span')[0] ?? null;
    const item: NavItem = { label: navLabel(link) };
    const href = link?.localName === 'a' ? hrefIn(from, link.getAttribute('href')) : undefined;
    if (href !== undefined) item.href = href;
    const sub = navList(childrenNamed(li, 'ol')[0], from, budget, depth + 1);
    if (sub.length) item.subitems = sub;
    items.push(item);
  }
  return items;
}

// The nav elements of the navigation document `doc` at `path`.
export function readNavDocument(doc: Document, path: string): Navigation {
  const navs = Array.from(doc.getElementsByTagName('*')).filter((el) => el.localName === 'nav');
  const nav = (type: string) => navs.find((el) => typesOf(el).includes(type));
  const budget = new Budget();
  const list = (el: Element | undefined) => (el ? navList(childrenNamed(el, 'ol')[0], path, budget, 0) : []);
  const landmarks: Landmark[] = [];
  const marks = nav('landmarks');
  for (const a of marks ? Array.from(marks.getElementsByTagName('*')) : []) {
    if (a.localName !== 'a' || !budget.take()) continue;
    const href = hrefIn(path, a.getAttribute('href'));
    if (href !== undefined) landmarks.push({ label: navLabel(a), type: typesOf(a), href });
  }
  return { toc: list(nav('toc')), pageList: flatten(list(nav('page-list'))), landmarks };
}

function flatten(items: NavItem[], out: NavItem[] = [], depth = 0): NavItem[] {
  for (const item of items) {
    out.push({ label: item.label, ...(item.href !== undefined ? { href: item.href } : {}) });
    if (item.subitems && depth < MAX_NAV_DEPTH) flatten(item.subitems, out, depth + 1);
  }
  return out;
}

const ncxLabel = (el: Element) => {
  const label = childrenNamed(el, 'navLabel')[0];
  const text = label ? childrenNamed(label, 'text')[0] : undefined;
  return (text?.textContent ?? label?.textContent ?? '').replace(/\s+/g, ' ').trim();
};

function ncxPoints(parent: Element, name: string, from: string, budget: Budget, depth: number): NavItem[] {
  const items: NavItem[] = [];
  if (depth > MAX_NAV_DEPTH) return items;
  for (const point of childrenNamed(parent, name)) {
    if (!budget.take()) break;
    const item: NavItem = { label: ncxLabel(point) };
    const content = childrenNamed(point, 'content')[0];
    const href = hrefIn(from, content?.getAttribute('src') ?? null);
    if (href !== undefined) item.href = href;
    const sub = ncxPoints(point, name, from, budget, depth + 1);
    if (sub.length) item.subitems = sub;
    items.push(item);
  }
  return items;
}

// The NCX `doc` at `path`, with the package's guide for landmarks.
export function readNCX(doc: Document, path: string): Omit<Navigation, 'landmarks'> {
  const root = doc.documentElement;
  const budget = new Budget();
  const navMap = root ? childrenNamed(root, 'navMap')[0] : undefined;
  const pageList = root ? childrenNamed(root, 'pageList')[0] : undefined;
  return {
    toc: navMap ? ncxPoints(navMap, 'navPoint', path, budget, 0) : [],
    pageList: pageList ? ncxPoints(pageList, 'pageTarget', path, budget, 0) : [],
  };
}

// Landmarks from the package's guide, named by its reference types.
const GUIDE_TYPES: Record<string, string> = { text: 'bodymatter', toc: 'toc', cover: 'cover', 'title-page': 'titlepage', preface: 'preface', index: 'index', glossary: 'glossary', copyright: 'copyright-page' };

export function guideLandmarks(guide: readonly GuideReference[]): Landmark[] {
  return guide.map((ref) => ({ label: ref.title, type: [GUIDE_TYPES[ref.type] ?? ref.type], href: ref.href }));
}
