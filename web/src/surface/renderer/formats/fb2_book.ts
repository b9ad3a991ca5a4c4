// An FB2 or FBZ book from its converted publication: sections are XHTML
// documents whose stylesheet link and images name the publication's style
// and resources, which are pointed at their addresses on loading.
import * as CFI from '../epub_cfi';
import { parseFB2Manifest, type FB2Manifest, type FileRef } from '../source/manifests';
import { resourceURL, type NativeArchiveSource } from '../source/native_source';
import { RANGE_SIZE, type RangedReader } from '../source/ranged_fetch';
import { browserURLs, type BlobURLs } from './blob_urls';
import { PICTURE_HEAD_BYTES, pictureSize, tooLargeToDraw } from './picture_size';
import { unhyphenateLongWords } from '../document/long_words';
import type { BookModel } from '../book_model';
export type { BlobURLs } from './blob_urls';

export const FB2_SPINE_BASE = 1_000_000_000;

// The section a CFI names: its spine step counts from FB2_SPINE_BASE, or is
// a legacy index of an older publication.
export function fb2SectionOfCFI(manifest: FB2Manifest, cfi: string): number {
  const parts = CFI.parse(cfi);
  const step = CFI.fake.toIndex((parts.parent ?? parts).shift());
  const index = step >= FB2_SPINE_BASE ? step - FB2_SPINE_BASE : manifest.sections.findIndex((s) => s.legacyIndex === step);
  if (!Number.isInteger(index) || index < 0 || index >= manifest.sections.length) throw new Error('FB2 CFI section is invalid');
  return index;
}

const isExternal = (href: string) => /^[A-Za-z0-9_]+:/.test(href);

// The address the back end's text of the book gives a section, which its
// search hits carry: "fb2-section:N", N counting the parts of the book's
// text as the legacy index counts them.
const TEXT_SECTION = /^fb2-section:(\d+)$/;

export async function openFB2Book(source: NativeArchiveSource, reader: RangedReader, urls: BlobURLs = browserURLs) {
  const manifest = parseFB2Manifest(await reader.text(source.manifestURL, source.manifestSize), source.format);
  const byKey = new Map(manifest.resources.map((r) => [r.key, r]));
  const sectionURLs = new Map<number, string>();
  const madeFor = new Map<number, string[]>();
  let styleURL: Promise<string> | null = null;
  const bookURLs: string[] = [];

  const addressOf = async (file: FileRef, type: string, owned: string[]): Promise<string> => {
    const url = resourceURL(source, file.resourceId);
    if (source.supportsLargeDirectResourceURLs || file.size <= RANGE_SIZE) return url;
    const made = urls.create(await reader.blob(url, file.size, type));
    owned.push(made);
    return made;
  };
  // A picture larger than the web view can draw, read from its header: it
  // is shown missing, its alternate text in its place.
  const tooLarge = async (file: FileRef): Promise<boolean> => {
    if (file.size === 0) return false;
    const head = await reader.part(resourceURL(source, file.resourceId), 0, Math.min(file.size, PICTURE_HEAD_BYTES) - 1, file.size).catch(() => null);
    return tooLargeToDraw(head && pictureSize(head));
  };
  const text = (file: FileRef) => reader.text(resourceURL(source, file.resourceId), file.size);
  const parse = (markup: string) => new DOMParser().parseFromString(markup, 'application/xhtml+xml');
  const parseSection = async (index: number) => parse(await text(manifest.sections[index]));
  // A section as it is laid out: parsed, with hyphens turned off around
  // runs too long to hyphenate.
  const layoutSection = async (index: number) => {
    const markup = await text(manifest.sections[index]);
    const doc = parse(markup);
    unhyphenateLongWords(doc, markup);
    return doc;
  };

  const load = async (index: number): Promise<string> => {
    const made = sectionURLs.get(index);
    if (made) return made;
    const owned: string[] = [];
    try {
      styleURL ??= addressOf(manifest.style, 'text/css', bookURLs).catch((error) => {
        styleURL = null;
        throw error;
      });
      const doc = await layoutSection(index);
      const style = await styleURL;
      for (const link of Array.from(doc.querySelectorAll('link[data-fb2-style]'))) link.setAttribute('href', style);
      for (const img of Array.from(doc.querySelectorAll('img[data-fb2-resource]'))) {
        const resource = byKey.get(img.getAttribute('data-fb2-resource') ?? '');
        if (!resource) continue;
        img.setAttribute('src', (await tooLarge(resource)) ? 'data:,' : await addressOf(resource, resource.mediaType, owned));
        img.setAttribute('crossorigin', 'anonymous');
      }
      const url = urls.create(new Blob([new XMLSerializer().serializeToString(doc)], { type: 'application/xhtml+xml' }));
      owned.push(url);
      sectionURLs.set(index, url);
      madeFor.set(index, owned);
      return url;
    } catch (error) {
      for (const url of owned) urls.revoke(url);
      throw error;
    }
  };
  const unload = (index: number) => {
    for (const url of madeFor.get(index) ?? []) urls.revoke(url);
    madeFor.delete(index);
    sectionURLs.delete(index);
  };

  const sections = manifest.sections.map((section, index) => ({
    id: section.id,
    load: () => load(index),
    unload: () => unload(index),
    createDocument: () => parseSection(index),
    size: section.size,
    cfi: CFI.fake.fromIndex(FB2_SPINE_BASE + index),
    linear: section.linear,
  }));

  const anchorOf = (selector: (doc: Document) => Element | null) => (doc: Document) => selector(doc) ?? 0;
  return {
    metadata: manifest.metadata,
    sections,
    toc: manifest.sections.map((section, index) => ({
      label: section.title,
      href: `${index}`,
      subitems: section.subitems.length ? section.subitems.map((item) => ({ label: item.label, href: `${index}#${item.anchor}` })) : undefined,
    })),
    resolveHref(href: string) {
      const [path, anchor] = href.split('#');
      const text = TEXT_SECTION.exec(path);
      if (text) {
        const index = manifest.sections.findIndex((s) => s.legacyIndex === Number(text[1]));
        return index < 0 ? null : { index, anchor: () => 0 };
      }
      if (path === '' && anchor) {
        const index = manifest.sections.findIndex((s) => s.ids.includes(anchor));
        if (index < 0) return null;
        return { index, anchor: anchorOf((doc) => doc.getElementById(anchor)) };
      }
      const index = Number(path);
      if (!Number.isInteger(index) || index < 0 || index >= sections.length) return null;
      return { index, anchor: anchor ? anchorOf((doc) => doc.querySelector(`[data-foliate-id="${CSS.escape(anchor)}"]`)) : () => 0 };
    },
    resolveCFI(cfi: string) {
      const index = fb2SectionOfCFI(manifest, cfi);
      // The place within the section is the path after the spine step.
      const parts = CFI.parse(cfi);
      (parts.parent ?? parts).shift();
      return { index, anchor: (doc: Document) => CFI.toRange(doc, parts) };
    },
    splitTOCHref(href: string) {
      const [path, anchor] = href.split('#');
      return [manifest.sections[Number(path)]?.id ?? path, anchor ?? null];
    },
    getTOCFragment(doc: Document, anchor: string) {
      return doc.querySelector(`[data-foliate-id="${CSS.escape(anchor)}"]`);
    },
    isExternal,
    async getCover() {
      const cover = manifest.resources.find((r) => r.resourceId === manifest.coverResourceId);
      return cover ? reader.blob(resourceURL(source, cover.resourceId), cover.size, cover.mediaType) : null;
    },
    destroy() {
      for (const index of Array.from(madeFor.keys())) unload(index);
      for (const url of bookURLs.splice(0)) urls.revoke(url);
    },
  } satisfies BookModel;
}
