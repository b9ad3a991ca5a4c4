// The reader's own styles inside a book's pages: the theme's text colour
// over the book's, and calm typography where the book sets none.
export function themeBaseCss({ textColor, colorScheme }: { textColor: string; colorScheme: string }): string {
  return `html,body{background-color:transparent!important;color:${textColor}!important;color-scheme:${colorScheme};}`;
}

export function typographyDefaultsCss(): string {
  return ':root{line-height:1.5;letter-spacing:0em;text-align:start;text-indent:0em;}:where(p){margin-block:1em;}:where(h1,h2,h3,h4,h5,h6){line-height:1.25;margin-block-start:1.1em;margin-block-end:0.65em;}';
}

export function readerStyles(theme: 'light' | 'dark'): string {
  const textColor = theme === 'dark' ? '#e3e3e3' : '#1f1f1f';
  return `@layer brindlequay-defaults{${typographyDefaultsCss()}}${themeBaseCss({ textColor, colorScheme: theme })}a:any-link{color:inherit;text-decoration-color:color-mix(in srgb,currentColor 45%,transparent);}`;
}
