// Tests take every language at once, as a page does once it has loaded it.
import { kCatalogLoaders, loadCatalog, type Language } from './index';

await Promise.all(Object.keys(kCatalogLoaders).map((lang) => loadCatalog(lang as Language)));
