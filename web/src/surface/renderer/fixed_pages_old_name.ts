// The fixed pages under the name the book view still creates them by.
import { FixedPages } from './fixed_pages';

customElements.define('foliate-fxl', class extends FixedPages {});
