// Tests take every language at once, as a page does once it has loaded it.
import { loadCatalog } from './index';

await loadCatalog('zh-Hans');
