// @vitest-environment happy-dom
// The search field's own clear button: shown while the field holds text,
// named in the interface's language, out of the Tab order, and clearing the
// field with the focus left in it.
import { h } from 'preact';
import { useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { kCatalogLoaders, loadCatalog, setLanguage, type Language } from './i18n';
import { SearchInput } from './search_input';
import { mountPage, unmountPagesAfterEach } from './view_test_support';

unmountPagesAfterEach();
afterEach(() => setLanguage('en'));

const values: string[] = [];
function Field({ initial }: { initial: string }) {
  const [value, setValue] = useState(initial);
  return h(SearchInput, { value, onValue: (v: string) => (values.push(v), setValue(v)), 'aria-label': 'Search' });
}

describe('the search field', () => {
  it('shows no clear button while it is empty', async () => {
    const page = await mountPage(Field, { initial: '' });
    expect(page.querySelector('button')).toBeNull();
  });

  it.each(Object.keys(kCatalogLoaders) as Language[])('names its clear button in %s and clears itself with it', async (lang) => {
    await loadCatalog(lang);
    const catalog = await kCatalogLoaders[lang]!();
    setLanguage(lang);
    values.length = 0;
    const page = await mountPage(Field, { initial: 'quay' });
    const field = page.querySelector('input')!;
    const clear = page.querySelector('button')!;
    expect(clear.getAttribute('aria-label')).toBe(catalog['search.clear']);
    expect(clear.tabIndex).toBe(-1);
    field.focus();
    await act(async () => clear.click());
    expect(values).toEqual(['']);
    expect(field.value).toBe('');
    expect(document.activeElement).toBe(field);
    expect(page.querySelector('button')).toBeNull();
  });
});
