// The reader's own styles inside a book's pages: the theme's text colour
// over the book's, and calm typography where the book sets none.
import { themeBaseCss, typographyDefaultsCss, wrapInDefaultsLayer } from './font_policy';

export function readerStyles(theme: 'light' | 'dark'): string {
  const textColor = theme === 'dark' ? '#e3e3e3' : '#1f1f1f';
  return `${wrapInDefaultsLayer(typographyDefaultsCss(), true)}${themeBaseCss({ textColor, colorScheme: theme })}a:any-link{color:inherit;text-decoration-color:color-mix(in srgb,currentColor 45%,transparent);}`;
}
